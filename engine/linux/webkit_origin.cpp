/*
 * Reads an address with WebKit's parser and turns the result into an optional origin, from which
 * the text form is made.
 */
#include "engine/linux/webkit_origin.hpp"

#include <webkit2/webkit2.h>

namespace vz::gtk {

std::optional<Origin> webkitOriginOf(const char* uri) {
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  WebKitSecurityOrigin* parsed = webkit_security_origin_new_for_uri(uri);
  if (parsed == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  const char* scheme = webkit_security_origin_get_protocol(parsed);
  const char* host = webkit_security_origin_get_host(parsed);
  if (scheme != nullptr && *scheme != '\0' && host != nullptr && *host != '\0') {
    Origin o;
    o.scheme = scheme;
    o.host = host;
    // WebKit leaves a scheme's default port out (0); ours spells it.
    const guint16 port = webkit_security_origin_get_port(parsed);
    o.port = port != 0 ? port : defaultPortOf(o.scheme);
    origin = std::move(o);
  }
  // Reached with or without a usable scheme and host, so both outcomes release the parsed origin.
  webkit_security_origin_unref(parsed);
  return origin;
}

std::string webkitOriginText(const char* uri) {
  auto origin = webkitOriginOf(uri);
  return origin ? origin->text() : "null";
}

}  // namespace vz::gtk
