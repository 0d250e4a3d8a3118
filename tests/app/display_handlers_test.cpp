#include "tests/app/app_test_fixture.hpp"

namespace vz::testing {
namespace {

class DisplayHandlersTest : public AppTest {};

TEST_F(DisplayHandlersTest, DisplayListRepliesEveryDisplayInTheComponentsOrder) {
  // The page gets other key names than the component uses: displayId becomes id and flags becomes
  // flag. The second display has neither flags nor rotation, and both are sent as null rather than
  // left out.
  displays_.listAnswer =
      R"([{"displayId":0,"flags":3,"rotation":0,"name":"Built-in"},{"displayId":7,"name":"Customer"}])";
  showApp();
  auto outcome = call("display_list", "[]");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.json,
            R"({"status":200,"displays":[{"name":"Built-in","id":0,"rotation":0,"flag":3},)"
            R"({"name":"Customer","id":7,"rotation":null,"flag":null}]})");
}

TEST_F(DisplayHandlersTest, DisplayListOfJsonNullIsEmpty) {
  // This is the text "null", which counts as an empty list. A null value that is not text fails,
  // as the next test shows.
  displays_.listAnswer = "null";
  showApp();
  auto outcome = call("display_list", "[]");
  EXPECT_EQ(outcome.json, R"({"status":200,"displays":[]})");
}

TEST_F(DisplayHandlersTest, AMalformedDisplayListFailsTheCall) {
  // The first two answers are not text, the third is not JSON and the fourth is not an array. In
  // the others an entry is not an object or has a field of the wrong type.
  const Value answers[] = {
      Value(5),
      Value(nullptr),
      Value("not json"),
      Value(R"({"displayId":1})"),
      Value("[1]"),
      Value(R"([{"displayId":"1"}])"),
      Value(R"([{"displayId":1.5}])"),
      Value(R"([{"displayId":1,"name":5}])"),
      Value(R"([{"displayId":1,"rotation":true}])"),
  };
  showApp();
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.dump());
    displays_.listAnswer = answer;
    auto outcome = call("display_list", "[]");
    EXPECT_FALSE(outcome.ok) << outcome.json;
    EXPECT_FALSE(outcome.error.empty());
  }
}

TEST_F(DisplayHandlersTest, WithoutTheComponentTheDisplayCallsFailAsMissing) {
  showApp();
  // An empty handler takes the component off the channel, so calls made from here on find no
  // implementation.
  channels().setMethodHandler("presentation_displays_plugin", {});
  auto list = call("display_list", "[]");
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.error,
            "MissingImplementation(No implementation found for method listDisplay on channel "
            "presentation_displays_plugin)");
  auto cart = call("cart_items", R"(["{}"])");
  EXPECT_FALSE(cart.ok);
  EXPECT_EQ(cart.error,
            "MissingImplementation(No implementation found for method transferDataToPresentation on "
            "channel presentation_displays_plugin)");
}

TEST_F(DisplayHandlersTest, CartItemsHandsTheTextOverUnchangedAndLogsIt) {
  showApp();
  // The odd spacing and the 2.50 would be lost if the text were parsed and written again, so
  // equality proves it passes through untouched.
  const std::string cart = R"({"items":[{"name":"Kaffee","price":2.5}],"total": 2.50 })";
  auto outcome = call("cart_items", Value::array({cart}).dump());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.json, R"({"status":200})");
  ASSERT_EQ(displays_.transferred.size(), 1u);
  EXPECT_EQ(displays_.transferred[0], cart);
  auto lines = logLines();
  auto at = std::find(lines.begin(), lines.end(), "Cart update");
  ASSERT_NE(at, lines.end());
  // Without this check, a log ending at "Cart update" would make the next line read past the end.
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), cart);
}

TEST_F(DisplayHandlersTest, CartItemsOfOtherKindsGoOverAsTheirJsonText) {
  showApp();
  ASSERT_TRUE(call("cart_items", R"([{"total":2.5}])").ok);
  ASSERT_TRUE(call("cart_items", R"([12])").ok);
  ASSERT_EQ(displays_.transferred.size(), 2u);
  EXPECT_EQ(displays_.transferred[0], R"({"total":2.5})");
  EXPECT_EQ(displays_.transferred[1], "12");
}

TEST_F(DisplayHandlersTest, CartItemsFailsWithoutDataOrWhenTheDisplayRefuses) {
  showApp();
  EXPECT_FALSE(call("cart_items", "[]").ok);
  displays_.failTransfer = true;
  auto refused = call("cart_items", R"(["{}"])");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "PlatformException(DISPLAY_ERROR, nothing shown, null, null)");
}

TEST_F(DisplayHandlersTest, PriceAlwaysAnswers404AndOnlyLogs) {
  showApp();
  for (const char* arguments : {R"(["12.50"])", R"([12.5])", R"([null])", R"([{"price":1}, 2])"}) {
    SCOPED_TRACE(arguments);
    auto outcome = call("price", arguments);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.json, R"({"status":404})");
  }
  EXPECT_TRUE(displays_.transferred.empty());
  auto lines = logLines();
  auto at = std::find(lines.begin(), lines.end(), "Price update");
  ASSERT_NE(at, lines.end());
  // The search stops at the first "Price update", so the line after it belongs to the first of the
  // four calls.
  EXPECT_EQ(*(at + 1), "12.50");
  EXPECT_FALSE(call("price", "[]").ok);
}

TEST_F(DisplayHandlersTest, DisplayAuthSwitchesEverySecondaryDisplayAndKeepsTheAddress) {
  displays_.listAnswer = R"([{"displayId":0},{"displayId":1},{"displayId":2}])";
  showApp();
  // Starting the app already shows something on displays 1 and 2. Both entries must arrive before
  // the list is cleared, or they would be mistaken for the result of display_auth.
  ASSERT_TRUE(runUntil([&] { return displays_.shown.size() == 2; }));
  displays_.shown.clear();

  auto outcome = call("display_auth", R"(["https://shop.example/external-display?token=abc"])");
  EXPECT_EQ(outcome.json, R"({"status":200})");
  ASSERT_TRUE(runUntil([&] { return displays_.shown.size() == 2; }));
  EXPECT_EQ(displays_.shown[0], (Value{{"displayId", 1}, {"url", "https://shop.example/external-display?token=abc"}}));
  EXPECT_EQ(displays_.shown[1], (Value{{"displayId", 2}, {"url", "https://shop.example/external-display?token=abc"}}));

  // A display plugged in later shows the same address.
  displays_.shown.clear();
  // The list still holds the same three displays, so the change shows the address on both
  // secondary ones again.
  displays_.fireChange();
  ASSERT_TRUE(runUntil([&] { return displays_.shown.size() == 2; }));
  EXPECT_EQ(displays_.shown[0]["url"], "https://shop.example/external-display?token=abc");
}

TEST_F(DisplayHandlersTest, DisplayAuthNeedsATextAddress) {
  showApp();
  EXPECT_FALSE(call("display_auth", "[]").ok);
  EXPECT_FALSE(call("display_auth", R"([{"url":"https://shop.example"}])").ok);
}

}  // namespace
}  // namespace vz::testing
