/*
 * Registers a coroutine that grants each well-formed "request" without asking the system, and
 * throws for other methods.
 */
#include "components/permissions/linux/desktop_permissions.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

namespace vz::components {
namespace {

asio::awaitable<Value> answer(std::string method, Value arguments) {
  if (method != "request") throw MissingImplementation(method, channel_names::kPermissions);
  // Called only for its check: the text is dropped, but a request without a text "permission"
  // fails instead of being granted.
  textArgument(arguments, method, "permission");
  co_return "granted";
}

}  // namespace

void DesktopPermissions::registerComponent() {
  channels().setMethodHandler(channel_names::kPermissions,
                              [](const std::string& method, const Value& arguments) {
                                return answer(method, arguments);
                              });
}

}  // namespace vz::components
