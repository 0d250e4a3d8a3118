/*
 * Turns the spooler channel's untyped answers into C++ values: the printer list is checked entry
 * by entry, the print answer is reduced to a bool.
 */
#include "channels/spooler.hpp"

#include <stdexcept>

namespace vz {

asio::awaitable<std::vector<std::string>> Spooler::listPrinters() const {
  Value answer = co_await MethodChannel(spooler_channel::kName).invoke(spooler_channel::kListPrinters);
  if (!answer.is_array()) throw std::runtime_error("The spooler's printer list is not a list");
  std::vector<std::string> names;
  for (const Value& name : answer) {
    // One entry that is not text fails the whole call, so the caller gets the complete list or an
    // exception.
    if (!name.is_string()) throw std::runtime_error("The spooler's printer list holds a name that is not text");
    names.push_back(name.get<std::string>());
  }
  co_return names;
}

asio::awaitable<bool> Spooler::printRaw(std::string printerName, std::vector<std::uint8_t> data,
                                        std::string documentName) const {
  Value arguments{{"printerName", std::move(printerName)},
                  {"data", Value::binary(std::move(data))},
                  {"documentName", std::move(documentName)}};
  Value answer = co_await MethodChannel(spooler_channel::kName).invoke(spooler_channel::kPrintRaw, std::move(arguments));
  // Anything but a boolean, null included, counts as a refused job instead of throwing.
  co_return answer.is_boolean() && answer.get<bool>();
}

}  // namespace vz
