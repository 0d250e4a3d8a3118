/*
 * Asks the platform channel for the printers and converts its answer entry by entry. A missing
 * component or a null answer gives an empty list, while one bad entry rejects the whole answer.
 */
#include "channels/built_in_printers.hpp"

#include <stdexcept>

namespace vz {

asio::awaitable<std::vector<BuiltInPrinter>> BuiltInPrinters::list() {
  Value answer;
  try {
    answer = co_await MethodChannel(built_in_printers_channel::kName).invoke(built_in_printers_channel::kListPrinters);
  } catch (const MissingImplementation&) {
    co_return std::vector<BuiltInPrinter>{};
  }
  auto malformed = [] {
    return std::runtime_error("The built-in printer list is malformed: expected entries with id, name and type");
  };
  if (answer.is_null()) co_return std::vector<BuiltInPrinter>{};
  if (!answer.is_array()) throw malformed();
  std::vector<BuiltInPrinter> printers;
  for (const Value& entry : answer) {
    if (!entry.is_object()) throw malformed();
    // Throws when the key is absent or its value is not a string; the content of the text is
    // passed on as sent.
    auto text = [&](const char* key) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) throw malformed();
      return it->get<std::string>();
    };
    printers.push_back({text("id"), text("name"), text("type")});
  }
  co_return printers;
}

}  // namespace vz
