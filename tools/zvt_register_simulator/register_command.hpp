// The dialogues a register can start, as written on the simulator's command line
// ("pay 12.50", "reverse --receipt 3") and as the APDU that opens each of them.
#pragma once

#include "tools/zvt_register_simulator/register_codec.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz::regsim {

struct RegisterCommand {
  enum class Kind { registration, payment, refund, reversal, status, repeatReceipt, sendTotals, endOfDay, abort, logOff, raw };
  Kind kind = Kind::registration;
  std::int64_t minorUnits = 0;        // payment, refund
  std::optional<int> receiptNumber;   // reversal
  Bytes rawApdu;                      // raw
  std::string text;                   // as written: "pay 12.50"

  Bytes apdu() const;
  // Payments, refunds and reversals: the terminal sends its receipt after the completion.
  bool isTransaction() const;
  // The terminal answers with its acknowledgement only (abort, log off).
  bool endsWithAcknowledgement() const;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the command words; throws UsageError naming what is wrong.
std::vector<RegisterCommand> parseCommands(const std::vector<std::string>& words);

}  // namespace vz::regsim
