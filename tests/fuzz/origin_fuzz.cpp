// Any text through the address parser: an origin's text reads back as the same origin and the
// same text, the scheme and host are lower case, the port is a port.
#include "engine/url.hpp"
#include "tests/fuzz/fuzz_check.hpp"

#include <algorithm>
#include <cctype>

namespace {

bool hasUpperCase(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vz::fuzz::textOf(data, size);
  const std::string scheme = vz::schemeOf(text);
  FUZZ_CHECK(!hasUpperCase(scheme));

  const auto url = vz::Url::parse(text);
  const auto origin = vz::originOf(text);
  FUZZ_CHECK(origin == (url ? url->origin() : std::nullopt));
  if (url) {
    FUZZ_CHECK(!hasUpperCase(url->scheme));
    if (url->port) FUZZ_CHECK(*url->port >= 0 && *url->port <= 65535);
  }
  if (!origin) return 0;
  FUZZ_CHECK(origin->scheme == url->scheme && !origin->host.empty() && !hasUpperCase(origin->host));
  FUZZ_CHECK(origin->port >= 0 && origin->port <= 65535);
  FUZZ_CHECK(origin->port == url->port.value_or(vz::defaultPortOf(origin->scheme)));
  const std::string written = origin->text();
  const auto again = vz::originOf(written);
  FUZZ_CHECK(again == origin);
  FUZZ_CHECK(again->text() == written);
  return 0;
}
