// The origin of an address as WebKit reads it: the origin the page WebKit loaded really has, so
// the bridge and the permission requests trust what the browser loads, not our reading of it.
#pragma once

#include "engine/url.hpp"

#include <optional>
#include <string>

namespace vz::gtk {

// Scheme, host and port of `uri` by WebKit's parser; none for an address without a host (about:,
// data:, an opaque origin) or one WebKit cannot read.
std::optional<Origin> webkitOriginOf(const char* uri);
// Its text ("https://shop.example", the default port left out), or "null" when there is none.
std::string webkitOriginText(const char* uri);

}  // namespace vz::gtk
