// A browser environment: one WebKit web context whose website data (cookies, storage, cache) live
// in the user-data folder. Views created with the same folder share it.
#pragma once

#include "engine/browser.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>

namespace vz::gtk {

class WebKitEnvironment final : public BrowserEnvironment {
 public:
  // `folder` is absolute and exists.
  explicit WebKitEnvironment(std::filesystem::path folder);
  ~WebKitEnvironment() override;
  WebKitEnvironment(const WebKitEnvironment&) = delete;
  WebKitEnvironment& operator=(const WebKitEnvironment&) = delete;

  const std::filesystem::path& userDataFolder() const override { return folder_; }
  WebKitWebContext* context() const { return context_; }
  // The settings that WebKit keeps per context rather than per view: cache and cookies.
  void applySettings(const BrowserSettings& settings);

 private:
  std::filesystem::path folder_;
  WebKitWebContext* context_;
  bool cacheCleared_ = false;
};

}  // namespace vz::gtk
