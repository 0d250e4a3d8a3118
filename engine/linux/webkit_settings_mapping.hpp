// How the browser settings the application asks for map onto WebKitGTK's settings.
#pragma once

#include "engine/browser.hpp"

#include <webkit2/webkit2.h>

namespace vz::gtk {

// The installation's "browserHardwareAcceleration" ("never", the default; "onDemand"; "always").
WebKitHardwareAccelerationPolicy hardwareAccelerationPolicy();
// A new WebKitSettings object (owned by the caller) with every setting WebKitGTK has.
WebKitSettings* newWebKitSettings(const BrowserSettings& settings);
// A new website-policies object (owned by the caller): autoplay follows the gesture setting.
WebKitWebsitePolicies* newWebsitePolicies(const BrowserSettings& settings);

}  // namespace vz::gtk
