// What every customer display window has in common, whatever draws it: the browser settings and
// callbacks of its page (navigation rules, console lines, a failed load retried after 5 seconds)
// and the script that hands the main page's cart text to it.
#pragma once

#include "engine/browser.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace vz::components {

// A customer display that could not load its page tries again after this long.
inline constexpr auto kPresentationReloadDelay = std::chrono::seconds(5);

BrowserSettings presentationBrowserSettings();

// The page's callbacks: `loaded` after each finished load, `failed` with the address of a load
// that failed (already written to the console).
BrowserCallbacks presentationCallbacks(std::function<void()> loaded,
                                       std::function<void(const std::string& url)> failed);

// The script that hands `data` to the page: the event "vavederezoPresentationData" and
// window.vavederezoPresentationData.
std::string presentationDeliveryScript(const std::string& data);

}  // namespace vz::components
