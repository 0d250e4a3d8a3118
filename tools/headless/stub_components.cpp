/*
 * Answers the window, permission and display channels without a desktop, so the application can
 * run unchanged. Each install function sets a channel's handler, and those for displays also print
 * what a presentation is asked to show. main() installs them before the module runs.
 */
#include "tools/headless/stub_components.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"
#include "tools/headless/pipe_output.hpp"

#include <set>
#include <string>

namespace vz::headless {

void installWindowShellStub() {
  channels().setMethodHandler(channel_names::kWindowShell,
                              [](const std::string& method, const Value&) -> asio::awaitable<Value> {
    // Known methods succeed with null and do nothing; an unknown name throws, so a misspelt or new
    // method does not pass unnoticed.
    static const std::set<std::string> kMethods{"setMinimumSize", "setSize",  "center", "show",
                                                "hide",           "maximize", "maximizeOrRestore",
                                                "restore",        "minimize", "close"};
    if (method == "isMaximized") co_return false;
    if (kMethods.count(method) == 0) throw PlatformException("Unimplemented", "no window method " + method);
    co_return nullptr;
  });
}

void installPermissionsStub() {
  channels().setMethodHandler(channel_names::kPermissions,
                              [](const std::string&, const Value&) -> asio::awaitable<Value> {
                                // The same answer for every method and permission, so no call
                                // waits for a prompt.
                                co_return "granted";
                              });
}

void installSimulatedDisplays(int count) {
  // Starts as an array so that a count of 0 gives "[]" and not null.
  Value list = Value::array();
  for (int id = 0; id < count; ++id) {
    list.push_back(Value{{"displayId", id},
                         {"flags", 0},
                         {"rotation", 0},
                         {"name", id == 0 ? std::string("Built-in display")
                                          : "Simulated display " + std::to_string(id)}});
  }
  // Encoded once: listDisplay answers JSON text, not an array. The handler keeps its own copy, as
  // it outlives this function.
  std::string listText = list.dump();
  channels().setMethodHandler(
      channel_names::kPresentationDisplays,
      [listText](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
        if (method == "listDisplay") co_return listText;
        if (method == "showPresentation") {
          // Prints the arguments as they came, so whoever reads the output sees what would be
          // shown.
          writeLine(Value{{"showPresentation", arguments}});
          co_return true;
        }
        if (method == "transferDataToPresentation") {
          writeLine(Value{{"transferDataToPresentation", arguments}});
          co_return true;
        }
        throw PlatformException("Unimplemented", "no display method " + method);
      });
  // The set of displays never changes here.
  channels().setStreamHandler(channel_names::kPresentationDisplayEvents,
                              [](EventSink) { return std::function<void()>([] {}); });
}

}  // namespace vz::headless
