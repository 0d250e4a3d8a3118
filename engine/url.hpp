// Reading addresses the way the shell needs them: scheme, host, port, and the origin built of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // explicit or the scheme's default; 0 when the scheme has none

  bool operator==(const Origin&) const = default;
  auto operator<=>(const Origin&) const = default;
  std::string text() const;  // "https://host:port", the port left out when it is the default
};

struct Url {
  std::string scheme;  // lower case, empty when the text has none
  std::string authority;
  std::string host;
  std::optional<int> port;
  std::string pathAndRest;

  // Parses an absolute or relative address in the RFC 3986 generic form; none when it is not
  // well-formed (spaces, bad port, characters that cannot appear).
  static std::optional<Url> parse(std::string_view text);
  // The origin of an address with a host ("https", "http", "wss", ...); none for others, and
  // none for a host that a browser would read differently (see url.cpp).
  std::optional<Origin> origin() const;
};

std::optional<Origin> originOf(std::string_view url);

// The port a scheme uses when an address names none (443 for "https"); 0 when it has none.
int defaultPortOf(std::string_view scheme);

// The scheme of an address (the text before its first ':') in lower case, or empty when the
// address has no well-formed one ("about:blank" gives "about", "example.com/x" and "1http:" none).
std::string schemeOf(std::string_view url);

}  // namespace vz
