/*
 * Prints four sample lines in differing styles, cuts the paper, then collects the display names
 * for the reply. The steps are awaited one by one, so the printer gets them in this order, and an
 * exception from any of them ends the test without a reply.
 */
#include "app/services/js_handlers/hardware_test_handler.hpp"

#include "channels/sunmi_printer.hpp"

#include <stdexcept>

namespace vz::app {

void HardwareTestHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                     std::shared_ptr<DisplayManager> displayManager) {
  controller->addJavaScriptHandler("hardware_test", [displayManager](Value) { return _handle(displayManager); });
}

asio::awaitable<Value> HardwareTestHandler::_handle(std::shared_ptr<DisplayManager> displayManager) {
  // Each text ends its line and resets the printer, so every line keeps its own alignment. The
  // paper is cut after the buffer is left.
  co_await SunmiPrinter::initPrinter();
  co_await SunmiPrinter::enterTransactionBuffer();
  co_await SunmiPrinter::setAlignment(SunmiAlignment::left);
  co_await SunmiPrinter::printText("Hardware Test");
  co_await SunmiPrinter::setAlignment(SunmiAlignment::center);
  co_await SunmiPrinter::printText("Mitte");
  co_await SunmiPrinter::setAlignment(SunmiAlignment::right);
  co_await SunmiPrinter::printText("Rechts");
  // The reset after "Rechts" has also dropped the right alignment, so this line is printed with
  // bold alone.
  co_await SunmiPrinter::setBold(true);
  co_await SunmiPrinter::printText("Fett geschrieben");
  co_await SunmiPrinter::lineWrap(2);
  co_await SunmiPrinter::exitTransactionBuffer();
  co_await SunmiPrinter::cutPaper();

  Value names = Value::array();
  for (const auto& display : co_await displayManager->getDisplays()) {
    // Names are sent as plain texts, with no null entries as in "display_list". One nameless
    // display therefore fails the whole call, though the printout is already done by then.
    if (!display.name) throw std::runtime_error("A connected display has no name");
    names.push_back(*display.name);
  }
  co_return Value{{"status", 200}, {"displays", std::move(names)}};
}

}  // namespace vz::app
