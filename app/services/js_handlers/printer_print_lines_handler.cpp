/*
 * Prints a receipt from a list of line objects through the device's printer service. The handler
 * looks up the uuid, checks the device's status, opens a transaction buffer, then reads and sends
 * one line at a time before cutting the paper and leaving the buffer. An unknown printer or a
 * device that is not ready gives a reply map, while a malformed argument or field throws and fails
 * the call.
 */
#include "app/services/js_handlers/printer_print_lines_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/printer_service/printer_service.hpp"
#include "app/services/printer_service/network_asset_loader.hpp"
#include "channels/sunmi_printer.hpp"

#include <charconv>
#include <stdexcept>

namespace vz::app {
namespace {

// The defaults stand for what the page leaves out: not bold, size 1, and an empty align, which
// prints left.
struct Line {
  std::string type;
  std::string align;
  std::string content;
  bool bold = false;
  std::int64_t size = 1;
};

std::invalid_argument lineError(std::size_t index, const std::string& problem) {
  return std::invalid_argument("Line " + std::to_string(index + 1) + ": " + problem);
}

// A text field; missing or null gives the default, anything but text fails.
std::optional<std::string> textField(const Value& line, const char* key, std::size_t index) {
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw lineError(index, std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// Takes the texts "true" and "false" only; a JSON boolean throws, and missing or null means not
// bold.
bool boldField(const Value& line) {
  auto it = line.find("bold");
  if (it == line.end() || it->is_null()) return false;
  if (it->is_string() && it->get<std::string>() == "true") return true;
  if (it->is_string() && it->get<std::string>() == "false") return false;
  throw std::invalid_argument("Invalid boolean: " + encodeJson(*it));
}

std::int64_t sizeField(const Value& line, std::size_t index) {
  auto it = line.find("size");
  if (it == line.end() || it->is_null()) return 1;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts a minus but no plus, so the plus is skipped here: "+3" gives 3.
    if (begin != end && *begin == '+') ++begin;
    std::int64_t value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value);
    // The whole text must be consumed: "12px" stops at the p and fails, as do "", "+" and values
    // beyond 64 bits.
    if (ec == std::errc() && stop == end && begin != end) return value;
  }
  throw lineError(index, "\"size\" is not a whole number: " + encodeJson(*it));
}

Line readLine(const Value& value, std::size_t index) {
  if (!value.is_object()) throw lineError(index, "not an object");
  Line line;
  auto type = textField(value, "type", index);
  if (!type) throw lineError(index, "\"type\" is missing");
  line.type = *type;
  line.align = textField(value, "align", index).value_or("");
  line.content = textField(value, "content", index).value_or("");
  line.bold = boldField(value);
  line.size = sizeField(value, index);
  return line;
}

}  // namespace

void PrinterPrintLinesHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                          std::shared_ptr<PrinterService> printers) {
  controller->addJavaScriptHandler("printer_print_lines", [printers](Value arguments) {
    return _handle(printers, std::move(arguments));
  });
}

asio::awaitable<Value> PrinterPrintLinesHandler::_handle(std::shared_ptr<PrinterService> printers, Value arguments) {
  // The lines go to the device's printer service: a network printer is selected, not connected to.
  auto printer = co_await printers->findAndBindPrinterByUuid(textArgumentAt(arguments, 0),
                                                             PrinterService::NetworkConnection::none);
  if (!printer) co_return Value{{"status", 404}, {"message", "Printer not found"}};
  // Only the lookup's result was needed; the printing below goes through SunmiPrinter.
  printer.reset();
  auto status = co_await SunmiPrinter::getStatus();
  // An absent status also differs from "READY", so it answers 500 with a null code.
  if (status != "READY") co_return Value{{"status", 500}, {"code", status ? Value(*status) : Value(nullptr)}};
  const Value& lines = argumentAt(arguments, 1);
  if (!lines.is_array()) throw std::invalid_argument("Argument 1 is not a list of lines");

  co_await SunmiPrinter::initPrinter();
  co_await SunmiPrinter::enterTransactionBuffer();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line line = readLine(lines[i], i);
    co_await SunmiPrinter::setBold(line.bold);
    // Goes back to left for each line, so an earlier "center" does not carry over; an unrecognised
    // align stays left.
    co_await SunmiPrinter::setAlignment(SunmiAlignment::left);
    if (line.align == "center") {
      co_await SunmiPrinter::setAlignment(SunmiAlignment::center);
    } else if (line.align == "right") {
      co_await SunmiPrinter::setAlignment(SunmiAlignment::right);
    }
    // A type matching no branch prints nothing, though its bold and alignment were already sent.
    if (line.type == "text") {
      co_await SunmiPrinter::setFontSize(line.size);
      co_await SunmiPrinter::printText(line.content);
    } else if (line.type == "space") {
      co_await SunmiPrinter::lineWrap(1);
    } else if (line.type == "divider") {
      co_await SunmiPrinter::printDivider();
    } else if (line.type == "qr_code") {
      // The size that sets the font for text is passed here as the QR code's size.
      co_await SunmiPrinter::printQrCode(line.content, line.size);
    } else if (line.type == "image") {
      // For an image, content says what to load; the loop waits for it, which keeps the receipt in
      // order.
      auto bytes = co_await NetworkAssetLoader::load(line.content);
      co_await SunmiPrinter::printImage(std::move(bytes));
    }
  }
  co_await SunmiPrinter::cutPaper();
  co_await SunmiPrinter::exitTransactionBuffer();
  // Success answers null, unlike the status maps above.
  co_return nullptr;
}

}  // namespace vz::app
