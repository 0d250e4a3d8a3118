// Hostile input from the page through the bridge as the browser hands it over: deeply nested
// values are refused and the shell keeps answering; outside text stays one log line per entry.
#include "tests/app/app_test_fixture.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vz::testing {
namespace {

class HostileInputTest : public AppTest {};

std::string deepArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(HostileInputTest, DeepValuesAreRefusedAndTheShellAnswersAfterwards) {
  showApp();
  const std::string deep = deepArrays(200000);
  struct Case {
    const char* handler;
    std::string arguments;  // as the page's script encodes them
    std::string error;
  };
  const std::vector<Case> cases = {
      // The value itself nested: refused before any handler sees it.
      {"price", "[" + deep + "]", "Bridge call with malformed arguments: JSON nested deeper than 128 levels"},
      {"cart_items", "[" + deep + "]", "Bridge call with malformed arguments: JSON nested deeper than 128 levels"},
      {"card_payment", "[" + deep + "]", "Bridge call with malformed arguments: JSON nested deeper than 128 levels"},
      {"kiosk_mode", "[{\"url\": " + deep + "}]",
       "Bridge call with malformed arguments: JSON nested deeper than 128 levels"},
      // A number beyond the range of a double: the same kind of error, never quoting the number.
      {"price", "[1e400]", "Bridge call with malformed arguments: Invalid JSON (number out of range) at line 1, column 2"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.handler, c.arguments);
    EXPECT_FALSE(outcome.ok) << c.handler;
    EXPECT_EQ(outcome.error, c.error) << c.handler;
  }
  // The same depth inside the JSON text the handlers decode themselves.
  const std::string deepText = "[\"{\\\"a\\\":" + std::string(200000, '[') + "\"]";
  auto payment = call("card_payment", deepText);
  ASSERT_TRUE(payment.ok) << payment.error;
  EXPECT_EQ(Value::parse(payment.json)["message"], "FormatException: JSON nested deeper than 128 levels");
  auto kiosk = call("kiosk_mode", deepText);
  ASSERT_TRUE(kiosk.ok) << kiosk.error;
  EXPECT_EQ(Value::parse(kiosk.json)["status"], 500);
  EXPECT_EQ(Value::parse(kiosk.json)["message"], "FormatException: JSON nested deeper than 128 levels");

  // A number beyond the range of a double inside such a text.
  auto overflowing = call("card_payment", "[\"{\\\"amount\\\":1e400}\"]");
  ASSERT_TRUE(overflowing.ok) << overflowing.error;
  EXPECT_EQ(Value::parse(overflowing.json)["message"],
            "FormatException: Invalid JSON (number out of range) at line 1, column 11");

  auto device = call("device_identifier", "[]");
  ASSERT_TRUE(device.ok) << device.error;
  EXPECT_EQ(Value::parse(device.json)["status"], 200);
}

TEST_F(HostileInputTest, PageTextWithLineBreaksAndEscapesStaysOneLogLine) {
  showApp();
  call("cart_items", R"(["one\n2024-01-01 forged entry\u001b[2K"])");
  view().callbacks.onConsoleMessage(ConsoleMessage{"LOG", "two\r\nforged\u0085"});
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "one\\n2024-01-01 forged entry\\x1B[2K"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WebView console: LOG: two\\r\\nforged\\u0085"), lines.end());
  for (const auto& line : lines) EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
}

}  // namespace
}  // namespace vz::testing
