/*
 * Covers named channels: method calls with one reply, and event streams. Handlers are registered
 * in the object behind vz::channels(), which outlasts a test, so each test that registers one
 * removes it with nullptr at the end. With no handler, `invoke` throws, while `listen` reports to
 * its error callback.
 */
#include "engine/channels.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <gtest/gtest.h>

using vz::testing::runTask;

TEST(MethodChannel, UnregisteredChannelNamesMethodAndChannel) {
  try {
    runTask(vz::MethodChannel("nobody/here").invoke("listDisplay"));
    FAIL();
  } catch (const vz::MissingImplementation& e) {
    EXPECT_STREQ(e.what(),
                 "MissingImplementation(No implementation found for method listDisplay on channel "
                 "nobody/here)");
  }
}

TEST(MethodChannel, RegisteredHandlerAnswersAndFailsWithPlatformException) {
  vz::channels().setMethodHandler("t/echo", [](const std::string& method, const vz::Value& args)
                                                -> asio::awaitable<vz::Value> {
    // Thrown inside the handler's coroutine, so it reaches the caller through the awaited reply.
    if (method == "fail") throw vz::PlatformException("E1", "went wrong");
    co_return vz::Value{{"method", method}, {"args", args}};
  });
  auto reply = runTask(vz::MethodChannel("t/echo").invoke("hello", {{"a", 1}}));
  EXPECT_EQ(reply, (vz::Value{{"method", "hello"}, {"args", {{"a", 1}}}}));
  try {
    runTask(vz::MethodChannel("t/echo").invoke("fail"));
    FAIL();
  } catch (const vz::PlatformException& e) {
    EXPECT_EQ(e.code(), "E1");
    EXPECT_EQ(e.message(), "went wrong");
    // The two nulls fill the places after code and message, which the handler did not give.
    EXPECT_STREQ(e.what(), "PlatformException(E1, went wrong, null, null)");
  }
  vz::channels().setMethodHandler("t/echo", nullptr);
}

TEST(EventChannel, EventsStopAfterCancel) {
  vz::EventSink component;
  int cancelled = 0;
  vz::channels().setStreamHandler("t/events", [&](vz::EventSink sink) {
    // The sink is kept outside the handler so that the test can send events as the component
    // would. The function returned next is what runs on cancellation.
    component = sink;
    return std::function<void()>([&] { ++cancelled; });
  });
  std::vector<vz::Value> seen;
  auto subscription = vz::EventChannel("t/events").listen([&](const vz::Value& v) { seen.push_back(v); });
  // The loop is not run in this test, so the event has to reach the listener within this call.
  component.event(1);
  subscription.cancel();
  // A second cancel must not run the component's callback again; the count stays at 1.
  subscription.cancel();
  component.event(2);
  EXPECT_EQ(seen, std::vector<vz::Value>{1});
  EXPECT_EQ(cancelled, 1);
  vz::channels().setStreamHandler("t/events", nullptr);
}

TEST(EventChannel, ListeningToAMissingChannelReportsMissingImplementation) {
  std::string error;
  auto subscription = vz::EventChannel("t/none").listen([](const vz::Value&) {},
                                                        [&](std::exception_ptr e) {
                                                          // An exception_ptr can only be read by rethrowing
                                                          // it.
                                                          try {
                                                            std::rethrow_exception(e);
                                                          } catch (const std::exception& x) {
                                                            error = x.what();
                                                          }
                                                        });
  // Runs the loop until the callback has stored a text, so the error may also arrive after
  // `listen` has returned.
  vz::runLoopUntil([&] { return !error.empty(); });
  EXPECT_NE(error.find("method listen on channel t/none"), std::string::npos);
}
