// The embedded browser on Windows: WebView2 environments (one browser process with its data in a
// user-data folder, shared by every view created with it) and views hosted in a window of ours,
// each with its controller and the JavaScript bridge.
#pragma once

#include "engine/browser.hpp"
#include "engine/win32/webview2_com.hpp"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vz::win32 {

class WebView2Environment final : public BrowserEnvironment {
 public:
  WebView2Environment(std::filesystem::path folder, wv2::ComRef<wv2::ICoreWebView2Environment> environment)
      : folder_(std::move(folder)), environment_(std::move(environment)) {}

  const std::filesystem::path& userDataFolder() const override { return folder_; }
  wv2::ICoreWebView2Environment* get() const { return environment_.get(); }

 private:
  std::filesystem::path folder_;
  wv2::ComRef<wv2::ICoreWebView2Environment> environment_;
};

// Starts the installed runtime's browser process for `folder` (absolute, existing); fails with
// the runtime's reason when there is no runtime or it cannot start.
asio::awaitable<std::shared_ptr<WebView2Environment>> startWebView2Environment(
    std::filesystem::path folder, BrowserSettings settings);

class WebView2BrowserView final : public BrowserView {
 public:
  // The browser comes up inside `parent` on a later turn of the loop; its controller then
  // reaches `callbacks.onCreated`, and the initial address starts loading. The view stays hidden
  // until it is shown (setShown) and its page has painted its first frame.
  WebView2BrowserView(std::shared_ptr<WebView2Environment> environment, HWND parent,
                      const std::string& initialUrl, const BrowserSettings& settings,
                      BrowserCallbacks callbacks);
  ~WebView2BrowserView() override;
  WebView2BrowserView(const WebView2BrowserView&) = delete;
  WebView2BrowserView& operator=(const WebView2BrowserView&) = delete;

  // Places the view in `parent` over `bounds` (client coordinates, physical pixels).
  void place(HWND parent, RECT bounds);
  void setShown(bool shown);
  // Gives the page the keyboard focus.
  void focus();
  std::shared_ptr<BrowserController> controller() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vz::win32
