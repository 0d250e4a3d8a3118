// A main-window surface for tests: remembers what the application last asked it to show.
#pragma once

#include "engine/view.hpp"

#include <optional>

namespace vz::testing {

class RecordingSurface : public Surface {
 public:
  void setBackground(Color color) override { background = color; }
  void setLoadingIndicator(const LoadingIndicator* indicator) override {
    loadingIndicator = indicator ? std::optional<LoadingIndicator>(*indicator) : std::nullopt;
  }
  void setWebView(BrowserView* view) override { webView = view; }

  std::optional<Color> background;
  std::optional<LoadingIndicator> loadingIndicator;
  BrowserView* webView = nullptr;
};

}  // namespace vz::testing
