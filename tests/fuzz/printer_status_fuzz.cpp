// Fuzz target for the decoder of a receipt printer's answer to the paper and cover question: any
// bytes, in any pieces, give one of the known conditions and never a crash.
// Invariants checked:
//   - feeding the input whole or split at any point gives the same state and condition;
//   - bytes after the two answer bytes change nothing;
//   - a first byte that is no status byte (pattern 0xx1xx10) gives `unknown`, so such a printer
//     always gets its job; a refusal needs a valid first byte, and a cover-open verdict two;
//   - the condition's text is one of "", "ready", "paper near end", "paper out", "cover open".
#include "app/services/printer_service/printer_status.hpp"
#include "tests/fuzz/fuzz_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

using vz::app::PrinterCondition;
using vz::app::PrinterStatusReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::uint8_t> input(data, size);
  PrinterStatusReader whole;
  whole.feed(input);
  const PrinterCondition condition = whole.condition();
  FUZZ_CHECK(condition == vz::app::readPrinterStatus(input));

  // Split where the first byte says (a slow printer answers in pieces).
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  PrinterStatusReader pieces;
  pieces.feed(input.first(split));
  pieces.feed(input.subspan(split));
  FUZZ_CHECK(pieces.state() == whole.state());
  FUZZ_CHECK(pieces.condition() == condition);

  // Only the first two bytes are the answer.
  if (size > vz::app::kPrinterStatusAnswerSize) {
    FUZZ_CHECK(vz::app::readPrinterStatus(input.first(vz::app::kPrinterStatusAnswerSize)) == condition);
  }
  if (size == 0 || !vz::app::isStatusByte(data[0])) FUZZ_CHECK(condition == PrinterCondition::unknown);
  if (condition == PrinterCondition::coverOpen) FUZZ_CHECK(size >= 2 && vz::app::isStatusByte(data[1]));
  if (vz::app::refusesJobs(condition)) FUZZ_CHECK(size >= 1 && vz::app::isStatusByte(data[0]));

  const char* text = vz::app::printerConditionText(condition);
  bool known = false;
  for (const char* t : {"", "ready", "paper near end", "paper out", "cover open"}) known = known || std::strcmp(text, t) == 0;
  FUZZ_CHECK(known);
  return 0;
}
