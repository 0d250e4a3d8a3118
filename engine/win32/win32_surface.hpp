// The engine's view on Windows: a child window that draws the main window's surface (the
// background colour and, while set, the three-dot loading indicator) with GDI, and later holds
// the browser's view above it. Frames are drawn into a buffer, also while the window is still
// hidden, so the host can show the window once the first frame is ready.
#pragma once

#include "engine/loading_indicator_wave.hpp"
#include "engine/view.hpp"

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vz::win32 {

class Win32Surface final : public Surface, public std::enable_shared_from_this<Win32Surface> {
 public:
  // Creates the view window, width × height physical pixels, not yet inside any window.
  Win32Surface(int width, int height);
  ~Win32Surface() override;
  // Destroys the view window; a frame still scheduled then draws nothing.
  void close();
  Win32Surface(const Win32Surface&) = delete;
  Win32Surface& operator=(const Win32Surface&) = delete;

  HWND window() const { return window_; }

  void setBackground(Color color) override;
  void setLoadingIndicator(const LoadingIndicator* indicator) override;
  void setWebView(BrowserView* view) override;
  BrowserView* webView() const { return webView_; }
  // A view that is going away: the surface drops it if it is the one shown.
  void forgetWebView(const BrowserView* view) {
    if (webView_ == view) webView_ = nullptr;
  }

  // Runs `callback` once the next frame with content has been drawn: a frame after the module
  // first described what the window shows.
  void afterNextFrame(std::function<void()> callback);
  // Draws a frame now (for example after the system's fonts or colours changed).
  void drawFrame();
  // How long the indicator moves after it appears or the window is touched before it rests
  // (zero: it never rests).
  void setIndicatorMovesFor(std::chrono::milliseconds movesFor) { motion_.setMovesFor(movesFor); }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void scheduleFrame();
  void placeWebView();
  // Draws the part `area` of a frame of width × height into `target`.
  void render(HDC target, int width, int height, const RECT& area);
  // The client area's size, at least 1 × 1.
  SIZE clientSize() const;
  // The square the indicator's bars move in, with a margin for rounding, centred in width ×
  // height. Only while an indicator is shown.
  RECT indicatorBounds(int width, int height) const;
  // The next frame of the indicator's animation: only its square is drawn and repainted.
  void drawAnimationFrame();
  // Starts or stops the animation's timer for what the window shows now.
  void updateAnimation();
  // Input on the window: a resting indicator moves again.
  void touched();

  HWND window_ = nullptr;
  Color background_{0x000000};
  std::optional<LoadingIndicator> indicator_;
  BrowserView* webView_ = nullptr;
  HDC buffer_ = nullptr;
  HBITMAP bufferBitmap_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  SIZE bufferSize_{0, 0};
  bool frameScheduled_ = false;
  bool animating_ = false;  // the animation's timer runs
  IndicatorMotion motion_;
  LPARAM lastPointer_ = -1;  // the pointer's last position in the window
  bool hasContent_ = false;  // the module described the surface at least once
  std::vector<std::function<void()>> afterFrame_;
};

}  // namespace vz::win32
