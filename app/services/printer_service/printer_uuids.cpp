/*
 * Looks a printer's uuid up in the preferences or creates it once, with overlapping callers
 * waiting on the same Completion.
 */
#include "app/services/printer_service/printer_uuids.hpp"

#include "app/services/uuid_v4.hpp"
#include "engine/preferences.hpp"

namespace vz::app {
namespace {

const std::string kUuidKeyPrefix = "hardware_printer_";

}  // namespace

asio::awaitable<std::string> PrinterUuids::findUuid(PrinterEntry printer) {
  auto self = shared_from_this();
  const std::string key = kUuidKeyPrefix + printer.id;
  auto& preferences = Preferences::instance();
  if (auto stored = preferences.getString(key)) co_return *stored;
  auto& inFlight = uuidsInFlight_;
  if (auto it = inFlight.find(printer.id); it != inFlight.end()) {
    // Copied because the creating call erases the map entry before it completes; a reference would
    // dangle during the wait.
    auto pending = it->second;
    co_return co_await pending.wait();
  }

  Completion<std::string> creation;
  inFlight.emplace(printer.id, creation);
  std::string uuid;
  std::exception_ptr failure;
  try {
    uuid = newUuidV4();
    co_await preferences.setString(key, uuid);
  } catch (...) {
    failure = std::current_exception();
  }
  // Erased on failure too, so a later call tries again instead of joining a failed creation.
  uuidsInFlight_.erase(printer.id);
  if (failure) {
    creation.fail(failure);
    std::rethrow_exception(failure);
  }
  creation.complete(uuid);
  co_return uuid;
}

}  // namespace vz::app
