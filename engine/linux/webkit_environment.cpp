/*
 * Keeps website data, cache and the cookie database under one folder and hands out a single web
 * context built on them. The constructor ties folders and cookie file to a data manager before the
 * context exists; applySettings later reaches the same manager through the context. Cache model
 * and cookie policy belong to that shared context, so the latest call decides for all its views.
 */
#include "engine/linux/webkit_environment.hpp"

namespace vz::gtk {

WebKitEnvironment::WebKitEnvironment(std::filesystem::path folder) : folder_(std::move(folder)) {
  auto data = folder_ / "data";
  auto cache = folder_ / "cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Cookies stay in memory unless given a file; a shop's login must survive a restart.
  auto cookies = data / "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the destructor has only the context to
  // release.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
}

WebKitEnvironment::~WebKitEnvironment() { g_object_unref(context_); }

void WebKitEnvironment::applySettings(const BrowserSettings& settings) {
  webkit_web_context_set_cache_model(context_, settings.cacheEnabled
                                                   ? WEBKIT_CACHE_MODEL_WEB_BROWSER
                                                   : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context_);
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(manager),
                                          settings.thirdPartyCookiesEnabled
                                              ? WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS
                                              : WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  // The flag limits clearing to once per environment, so a later view does not empty the cache
  // that earlier ones are using. The time span 0 covers entries of any age, and without a callback
  // nothing waits for the clearing to finish.
  if (settings.clearCacheAtStart && !cacheCleared_) {
    cacheCleared_ = true;
    webkit_website_data_manager_clear(
        manager,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                            WEBKIT_WEBSITE_DATA_DISK_CACHE),
        0, nullptr, nullptr, nullptr);
  }
}

}  // namespace vz::gtk
