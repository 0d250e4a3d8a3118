/*
 * Sends raw bytes to a spooler queue by name and reports failure in two ways. A receipt job turns
 * a refusal or an exception into a log line and false. The drawer pulse throws instead, as its
 * method returns nothing a caller could check.
 */
#include "app/services/printer_service/windows_printer_handler.hpp"

#include "channels/spooler.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

#include <stdexcept>

namespace vz::app {

asio::awaitable<bool> WindowsPrinterHandler::printEscPos(Bytes bytes, std::optional<std::string> printerName) {
  std::string name = printerName.value_or("");
  try {
    bool accepted = co_await Spooler().printRaw(name, std::move(bytes), "vavederezo receipt");
    if (!accepted) debugLog("The spooler refused the job for printer \"" + name + "\"");
    co_return accepted;
  } catch (...) {
    debugLog("Printing to spooler printer \"" + name + "\" failed: " + errorText(std::current_exception()));
    // The caller gets the same false as for a refusal; only the log tells the two apart.
    co_return false;
  }
}

asio::awaitable<void> WindowsPrinterHandler::openCashDrawer(std::optional<std::string> printerName) {
  // Built before the spooler is called, so a profile that fails to load sends nothing.
  Bytes pulse = EscPosGenerator(CapabilityProfile::loadDefault()).drawerPulse();
  std::string name = printerName.value_or("");
  bool accepted = co_await Spooler().printRaw(name, std::move(pulse), "vavederezo cash drawer");
  if (!accepted) {
    // The drawer stays shut: the page must not tell the cashier it opened.
    throw std::runtime_error("The cash drawer did not open: the spooler refused the pulse for printer \"" + name + "\"");
  }
}

}  // namespace vz::app
