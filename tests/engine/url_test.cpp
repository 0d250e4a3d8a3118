/*
 * Checks how addresses are split: originOf reduces one to lower-case scheme, host and any port
 * that is not the default, or gives nothing, while Url::parse and schemeOf separate the scheme
 * from the rest.
 */
#include "engine/url.hpp"

#include <gtest/gtest.h>

TEST(Url, OriginsOfAddresses) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: none
  } cases[] = {
      {"https://shop.example/path?q=1", "https://shop.example"},
      {"HTTPS://Shop.Example:443/", "https://shop.example"},
      {"https://localhost:8443/x", "https://localhost:8443"},
      {"http://10.0.0.5", "http://10.0.0.5"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      // An explicit port that is not the scheme's default stays, 0 included.
      {"http://x:0", "http://x:0"},
      {"https://x:0/", "https://x:0"},
      {"http://x:80", "http://x"},
      {"wss://x:443", "wss://x"},
      {"ftp://x:0", "ftp://x:0"},
      {"about:blank", nullptr},
      {"data:text/html,hi", nullptr},
      {"example.com", nullptr},
      {"https://bad port:80", nullptr},
      {"https://host:99999/", nullptr},
      {"https://host:8a/", nullptr},
  };
  for (const auto& c : cases) {
    auto origin = vz::originOf(c.url);
    if (c.origin == nullptr) {
      EXPECT_FALSE(origin.has_value()) << c.url;
    } else {
      ASSERT_TRUE(origin.has_value()) << c.url;
      EXPECT_EQ(origin->text(), c.origin) << c.url;
      EXPECT_EQ(vz::originOf(origin->text()), origin) << c.url;
    }
  }
}

TEST(Url, SchemesAndRelativeAddresses) {
  EXPECT_EQ(vz::Url::parse("mailto:a@b.c")->scheme, "mailto");
  EXPECT_EQ(vz::Url::parse("cb:?status=success&amount=250")->pathAndRest, "?status=success&amount=250");
  // An address without a scheme still parses, with an empty scheme; a malformed scheme or a line
  // break in the host, as below, gives no Url.
  EXPECT_EQ(vz::Url::parse("example.com/x")->scheme, "");
  EXPECT_FALSE(vz::Url::parse("1http://x").has_value());
  EXPECT_FALSE(vz::Url::parse("https://a\n.b").has_value());
  EXPECT_EQ(vz::schemeOf("JavaScript:void(0)"), "javascript");
  EXPECT_EQ(vz::schemeOf("vavederezo-test://open"), "vavederezo-test");
  // A colon after the first slash belongs to the path and does not end a scheme.
  EXPECT_EQ(vz::schemeOf("example.com/x:y"), "");
  EXPECT_EQ(vz::schemeOf(":nothing"), "");
}
