#include "app/services/printer_service/printer_status.hpp"

namespace vz::app {
namespace {

// Paper roll sensor (DLE EOT 4): bits 2-3 the roll is near its end, bits 5-6 the paper is out.
constexpr std::uint8_t kPaperNearEndBits = 0x0C;
constexpr std::uint8_t kPaperOutBits = 0x60;
// Offline cause (DLE EOT 2): bit 2 the cover is open, bit 5 printing stopped at the paper's end.
constexpr std::uint8_t kCoverOpenBit = 0x04;
constexpr std::uint8_t kPaperEndStopBit = 0x20;

const char* notReadyMessage(PrinterCondition condition) {
  return condition == PrinterCondition::coverOpen ? "Printer cover open" : "Printer out of paper";
}

}  // namespace

const char* printerConditionText(PrinterCondition condition) {
  switch (condition) {
    case PrinterCondition::ready: return "ready";
    case PrinterCondition::paperNearEnd: return "paper near end";
    case PrinterCondition::paperOut: return "paper out";
    case PrinterCondition::coverOpen: return "cover open";
    case PrinterCondition::unknown: break;
  }
  return "";
}

bool refusesJobs(PrinterCondition condition) {
  return condition == PrinterCondition::paperOut || condition == PrinterCondition::coverOpen;
}

void PrinterStatusReader::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    switch (state_) {
      case State::awaitingPaperSensor:
        paperSensor_ = b;
        state_ = isStatusByte(b) ? State::awaitingOfflineCause : State::somethingElse;
        break;
      case State::awaitingOfflineCause:
        offlineCause_ = b;
        state_ = isStatusByte(b) ? State::answered : State::somethingElse;
        break;
      case State::answered:
      case State::somethingElse:
        return;
    }
  }
}

PrinterCondition PrinterStatusReader::condition() const {
  if (state_ == State::awaitingPaperSensor || state_ == State::somethingElse) return PrinterCondition::unknown;
  const bool answered = state_ == State::answered;
  // An open cover comes first: with the cover up the roll sensor's reading says little.
  if (answered && (offlineCause_ & kCoverOpenBit)) return PrinterCondition::coverOpen;
  if ((paperSensor_ & kPaperOutBits) || (answered && (offlineCause_ & kPaperEndStopBit))) {
    return PrinterCondition::paperOut;
  }
  if (paperSensor_ & kPaperNearEndBits) return PrinterCondition::paperNearEnd;
  return answered ? PrinterCondition::ready : PrinterCondition::unknown;
}

PrinterCondition readPrinterStatus(std::span<const std::uint8_t> answer) {
  PrinterStatusReader reader;
  reader.feed(answer);
  return reader.condition();
}

PrinterNotReadyError::PrinterNotReadyError(PrinterCondition condition)
    : std::runtime_error(notReadyMessage(condition)), condition_(condition) {}

}  // namespace vz::app
