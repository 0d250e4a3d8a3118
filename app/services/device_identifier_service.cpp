#include "app/services/device_identifier_service.hpp"

#include "app/services/uuid_v4.hpp"
#include "engine/async/completion.hpp"
#include "engine/preferences.hpp"

#include <optional>

namespace vz::app {
namespace {

// The identifier being made and stored right now, so that a call arriving while the store writes
// waits for it instead of making a second one.
std::optional<Completion<std::string>>& creationInFlight() {
  static std::optional<Completion<std::string>> creation;
  return creation;
}

}  // namespace

asio::awaitable<std::string> DeviceIdentifierService::getDeviceIdentifier() {
  auto& preferences = Preferences::instance();
  if (auto stored = preferences.getString("device_uuid")) co_return *stored;
  if (auto creation = creationInFlight()) co_return co_await creation->wait();

  Completion<std::string> creation;
  creationInFlight() = creation;
  std::string identifier;
  std::exception_ptr failure;
  try {
    identifier = newUuidV4();
    co_await preferences.setString("device_uuid", identifier);
  } catch (...) {
    failure = std::current_exception();
  }
  creationInFlight().reset();
  if (failure) {
    creation.fail(failure);
    std::rethrow_exception(failure);
  }
  creation.complete(identifier);
  co_return identifier;
}

}  // namespace vz::app
