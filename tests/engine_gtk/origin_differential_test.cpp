// Our address parser against WebKit's, over addresses that parsers are known to read differently.
// The browser decides what page is loaded; the shell decides whom to trust from the origin. The
// two must agree, or ours must refuse (no origin means never trusted).
#include "engine/linux/webkit_origin.hpp"
#include "engine/url.hpp"

#include <gtest/gtest.h>

namespace vz::gtk {
namespace {

struct Case {
  const char* url;
  const char* webkit;  // WebKit's origin text, or "null"
};

// What WebKit reads is written down too, so a change in WebKit's parsing shows here first.
const Case kAwkwardAddresses[] = {
    {"https://shop.example/", "https://shop.example"},
    {"HTTPS://SHOP.Example/Kasse", "https://shop.example"},
    {"https://shop.example:443/", "https://shop.example"},
    {"https://shop.example:8443/", "https://shop.example:8443"},
    {"http://shop.example:80/", "http://shop.example"},
    {"http://shop.example:443/", "http://shop.example:443"},
    {"https://shop.example:0443/", "https://shop.example"},
    {"https://shop.example:/", "https://shop.example"},
    {"https://user:secret@shop.example/", "https://shop.example"},
    {"https://shop.example@evil.example/", "https://evil.example"},
    {"https://shop.example:443@evil.example/", "https://evil.example"},
    {"https://shop.example\\@evil.example/", "https://shop.example"},
    {"https://shop.example\\kasse", "https://shop.example"},
    {"https:\\\\shop.example/", "https://shop.example"},
    {"https:shop.example/", "https://shop.example"},
    {"https:///shop.example/", "https://shop.example"},
    {"https://shop%2Eexample/", "https://shop.example"},
    {"https://%73hop.example/", "https://shop.example"},
    {"https://shop.example%2F@evil.example/", "https://evil.example"},
    {"https://shop.example./", "https://shop.example."},
    {"https://shop..example/", "https://shop..example"},
    {"https://bücher.example/", "https://xn--bcher-kva.example"},
    {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example"},
    {"https://SHOP.EXAMPLE./", "https://shop.example."},
    {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
    {"https://127.1/", "https://127.0.0.1"},
    {"https://0x7f.0.0.1/", "https://127.0.0.1"},
    {"https://2130706433/", "https://127.0.0.1"},
    {"https://127.0.0.1./", "https://127.0.0.1"},
    {"https://[::1]:8443/", "https://[::1]:8443"},
    {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]"},
    {"https://[::FFFF:127.0.0.1]/", "https://[::ffff:7f00:1]"},
    {"https://[fe80::1%25eth0]/", "null"},
    {"https://shop example/", "null"},
    {"https://shop.example:99999/", "null"},
    {"https://shop.example:-1/", "null"},
    {"https://[::1/", "null"},
    {"about:blank", "null"},
    {"about:srcdoc", "null"},
    {"data:text/html,<p>Kasse</p>", "null"},
    {"blob:https://shop.example/5f8c0e2a-1111-4222-8333-944445555666", "null"},
    {"javascript:alert(1)", "null"},
    {"file:///etc/passwd", "null"},
    {"wss://shop.example/socket", "wss://shop.example"},
    {"vavederezo-test://open", "vavederezo-test://open"},
};

TEST(OriginDifferential, OurParserAgreesWithWebKitOrRefuses) {
  for (const auto& c : kAwkwardAddresses) {
    SCOPED_TRACE(c.url);
    const std::string webkit = webkitOriginText(c.url);
    EXPECT_EQ(webkit, c.webkit);
    if (auto ours = originOf(c.url)) {
      EXPECT_EQ(ours->text(), webkit) << "ours reads it differently";
    }
  }
}

TEST(OriginDifferential, OrdinaryAddressesAreReadAlikeAndNotRefused) {
  for (const char* url : {"https://shop.example/", "https://localhost:8443/index.html",
                          "http://10.0.0.5:9100/", "https://[::1]:8443/", "https://kasse-1.shop.example/"}) {
    SCOPED_TRACE(url);
    auto ours = originOf(url);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->text(), webkitOriginText(url));
  }
}

}  // namespace
}  // namespace vz::gtk
