// What each ESC/POS printer said about its paper and cover in its last job, for printer_list. A
// printer that said nothing usable in its last job is not listed here.
#pragma once

#include "app/services/printer_service/printer_entry.hpp"
#include "app/services/printer_service/printer_status.hpp"

#include <map>
#include <string>
#include <utility>

namespace vz::app {

class PrinterConditions {
 public:
  void record(PrinterKind kind, const std::string& name, PrinterCondition condition) {
    if (condition == PrinterCondition::unknown) {
      last_.erase({kind, name});
    } else {
      last_[{kind, name}] = condition;
    }
  }
  // "ready", "paper near end", "paper out", "cover open"; empty when nothing is known.
  std::string statusOf(const PrinterEntry& printer) const {
    auto it = last_.find({printer.type, printer.name});
    return it == last_.end() ? std::string() : printerConditionText(it->second);
  }

 private:
  std::map<std::pair<PrinterKind, std::string>, PrinterCondition> last_;
};

}  // namespace vz::app
