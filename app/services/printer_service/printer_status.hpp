// What a receipt printer says about its paper and cover when asked before a job: the real-time
// requests DLE EOT 4 (paper roll sensor) and DLE EOT 2 (offline cause), one status byte each,
// answered in the order asked. A pure decoder of the printer's answer; the socket code around it
// only collects the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace vz::app {

// DLE EOT 4, then DLE EOT 2: sent together, answered with two bytes.
inline constexpr std::array<std::uint8_t, 6> kPrinterStatusQuestion{0x10, 0x04, 0x04, 0x10, 0x04, 0x02};
inline constexpr std::size_t kPrinterStatusAnswerSize = 2;

// What the answer says. `unknown`: the printer said nothing, too little, or something that is no
// status byte; the job then goes out as if it had not been asked.
enum class PrinterCondition { unknown, ready, paperNearEnd, paperOut, coverOpen };

// The condition as printer_list shows it: "ready", "paper near end", "paper out", "cover open";
// empty for unknown.
const char* printerConditionText(PrinterCondition condition);
// Whether a job must not be sent: the paper is out or the cover is open.
bool refusesJobs(PrinterCondition condition);

// A status byte has the pattern 0xx1xx10: bit 1 and bit 4 set, bits 0 and 7 clear.
constexpr bool isStatusByte(std::uint8_t b) { return (b & 0x93) == 0x12; }

// Fed the printer's answer as it arrives, in any pieces: the first byte answers the paper roll
// sensor, the second the offline cause; later bytes are not part of the answer and change nothing.
class PrinterStatusReader {
 public:
  enum class State { awaitingPaperSensor, awaitingOfflineCause, answered, somethingElse };

  void feed(std::span<const std::uint8_t> bytes);
  State state() const { return state_; }
  // What is known so far. A paper sensor answer alone (the printer stopped after one byte) still
  // tells an empty or low roll; the cover is known only from the second byte.
  PrinterCondition condition() const;

 private:
  State state_ = State::awaitingPaperSensor;
  std::uint8_t paperSensor_ = 0;
  std::uint8_t offlineCause_ = 0;
};

// The condition that a whole answer gives.
PrinterCondition readPrinterStatus(std::span<const std::uint8_t> answer);

// A job the printer cannot print now; its text is the page's message ("Printer out of paper",
// "Printer cover open").
class PrinterNotReadyError : public std::runtime_error {
 public:
  explicit PrinterNotReadyError(PrinterCondition condition);
  PrinterCondition condition() const { return condition_; }

 private:
  PrinterCondition condition_;
};

}  // namespace vz::app
