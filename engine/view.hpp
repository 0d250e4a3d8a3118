// What the main window shows, as the application module describes it: a background colour, the
// three-dot loading indicator, and the web view layer above it. Each backend draws it natively.
#pragma once

#include <cstdint>
#include <functional>

namespace vz {

class BrowserView;

struct Color {
  std::uint32_t rgb = 0;  // 0xRRGGBB
  static constexpr Color fromHex(std::uint32_t rgb) { return Color{rgb}; }
  bool operator==(const Color&) const = default;
};

struct LoadingIndicator {
  double size = 50;  // logical pixels
  Color color;
  bool operator==(const LoadingIndicator&) const = default;
};

class Surface {
 public:
  virtual ~Surface() = default;
  virtual void setBackground(Color color) = 0;
  // Shown centred under the web view layer while set; hidden when cleared.
  virtual void setLoadingIndicator(const LoadingIndicator* indicator) = 0;
  // The web view layer above the indicator; nullptr removes it.
  virtual void setWebView(BrowserView* view) = 0;
};

// The main window's surface, installed by the host (a recording one in headless mode and tests).
Surface& mainSurface();
void setMainSurface(Surface* surface);

// Runs the callback once after the next frame of the main window has been drawn.
void onFirstFrame(std::function<void()> callback);
using FirstFrameScheduler = std::function<void(std::function<void()>)>;
void setFirstFrameScheduler(FirstFrameScheduler scheduler);

// Back navigation asked for by the user (a mouse's back button, Alt+Left, a system back gesture).
// The host calls requestBack(); the application decides what going back means.
void setBackRequestHandler(std::function<void()> handler);
void requestBack();

}  // namespace vz
