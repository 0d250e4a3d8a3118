// The application's loading indicator: the main screen and the web view host show the same one.
#pragma once

#include "engine/view.hpp"

namespace vz::app {

inline constexpr LoadingIndicator kLoadingIndicator{50, Color::fromHex(0x3A6D7A)};

}  // namespace vz::app
