/*
 * Checks how a named call with JSON argument text becomes an answer, either `ok` with JSON or not
 * `ok` with an error text. Both handlers add to the caller's counter, which shows whether a call
 * got as far as a handler.
 */
#include "engine/bridge_dispatcher.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <gtest/gtest.h>

using vz::testing::runTask;

namespace {

// The handlers keep a reference to `calls`, so it must outlive the returned dispatcher.
vz::BridgeDispatcher dispatcherWithHandlers(int& calls) {
  vz::BridgeDispatcher d;
  d.addHandler("echo", [&calls](vz::Value args) -> asio::awaitable<vz::Value> {
    ++calls;
    co_return vz::Value{{"status", 200}, {"args", args}};
  });
  d.addHandler("fails", [&calls](vz::Value) -> asio::awaitable<vz::Value> {
    ++calls;
    throw std::runtime_error("FormatException: Unsupported kiosk mode payload");
    // Not reached, but it makes the lambda a coroutine, so the exception comes out of the awaited
    // task instead of the call that creates it.
    co_return nullptr;
  });
  d.setPolicy([](const std::string& origin) { return origin == "https://shop.example"; });
  return d;
}

}  // namespace

TEST(BridgeDispatcher, RepliesFailuresUnknownNamesAndRefusedOrigins) {
  int calls = 0;
  auto d = dispatcherWithHandlers(calls);
  const std::string trusted = "https://shop.example";

  auto ok = runTask(d.call("echo", std::string(R"([1, 2.5, "x", null, {"k": true}])"), trusted));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, R"({"status":200,"args":[1,2.5,"x",null,{"k":true}]})");

  auto failed = runTask(d.call("fails", std::string("[]"), trusted));
  EXPECT_FALSE(failed.ok);
  // "Exception: " is cut out of the middle of "FormatException: Unsupported", which leaves
  // "FormatUnsupported".
  EXPECT_EQ(failed.error, "FormatUnsupported kiosk mode payload");

  auto unknown = runTask(d.call("nope", std::string("[]"), trusted));
  // An unknown name is not a failure: the caller gets null.
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.json, "null");

  auto refused = runTask(d.call("echo", std::string("[]"), "https://evil.example"));
  EXPECT_FALSE(refused.ok);
  // One run each of "echo" and "fails"; the refused origin added none.
  EXPECT_EQ(calls, 2);

  auto malformed = runTask(d.call("echo", std::string("{not json"), trusted));
  EXPECT_FALSE(malformed.ok);
  EXPECT_EQ(calls, 2);
}

TEST(BridgeDispatcher, RejectionRemovesOnlyTheFirstExceptionPrefix) {
  EXPECT_EQ(vz::rejectionText("Exception: a Exception: b"), "a Exception: b");
  EXPECT_EQ(vz::rejectionText("plain"), "plain");
}
