/*
 * Turns the words of a command line into a list of register commands, and each command into the
 * APDU that opens its dialogue. Parsing walks the words with one index; a command that takes an
 * argument moves that index past it, so the next turn starts at the next command. A word that does
 * not fit ends the parse with UsageError before any command is returned. The bytes are built only
 * when apdu() is called, from the kind and the field that belongs to it.
 */
#include "tools/zvt_register_simulator/register_command.hpp"

namespace vz::regsim {
namespace {

constexpr int kLargestReceiptNumber = 9999;

// Moves `i` onto the amount, so the caller can quote words[i] and its loop goes on behind it: for
// pay 12.50, `i` goes from 0 to 1 and the result is 1250.
std::int64_t amountArgument(const std::vector<std::string>& words, std::size_t& i) {
  if (i + 1 >= words.size()) throw UsageError(words[i] + " needs an amount, e.g. " + words[i] + " 12.50");
  auto amount = parseAmount(words[++i]);
  if (!amount) throw UsageError("not an amount: " + words[i] + " (write 12.50)");
  return *amount;
}

}  // namespace

Bytes RegisterCommand::apdu() const {
  switch (kind) {
    case Kind::registration: return registrationApdu();
    case Kind::payment: return paymentApdu(minorUnits);
    case Kind::refund: return refundApdu(minorUnits);
    case Kind::reversal: return reversalApdu(receiptNumber);
    case Kind::status: return statusEnquiryApdu();
    case Kind::repeatReceipt: return repeatReceiptApdu();
    case Kind::sendTotals: return sendTotalsApdu();
    case Kind::endOfDay: return endOfDayApdu();
    case Kind::abort: return abortApdu();
    case Kind::logOff: return logOffApdu();
    case Kind::raw: return rawApdu;
  }
  return {};
}

bool RegisterCommand::isTransaction() const {
  return kind == Kind::payment || kind == Kind::refund || kind == Kind::reversal;
}

// Judged by the opening bytes and not by `kind`, so raw "06 B0 00" ends on its acknowledgement
// just like abort.
bool RegisterCommand::endsWithAcknowledgement() const {
  const Bytes opening = apdu();
  if (opening.size() < 2 || opening[0] != 0x06) return false;
  return opening[1] == 0xB0 || opening[1] == 0x02;
}

std::vector<RegisterCommand> parseCommands(const std::vector<std::string>& words) {
  std::vector<RegisterCommand> commands;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    RegisterCommand command;
    command.text = word;
    using Kind = RegisterCommand::Kind;
    if (word == "register") {
      command.kind = Kind::registration;
    } else if (word == "pay" || word == "refund") {
      command.kind = word == "pay" ? Kind::payment : Kind::refund;
      command.minorUnits = amountArgument(words, i);
      command.text += " " + words[i];
    } else if (word == "reverse") {
      command.kind = Kind::reversal;
      // The number is optional, so `reverse` followed by another command leaves that word for the
      // next turn.
      if (i + 1 < words.size() && words[i + 1] == "--receipt") {
        if (i + 2 >= words.size()) throw UsageError("--receipt needs a receipt number");
        const std::string& number = words[i + 2];
        // Digits only, which keeps out signs, and at most four, which keeps std::stoi from
        // overflowing; 0003 passes and gives 3.
        auto digits = number.find_first_not_of("0123456789") == std::string::npos && !number.empty() &&
                      number.size() <= 4;
        if (!digits || std::stoi(number) > kLargestReceiptNumber) {
          throw UsageError("not a receipt number (0 to 9999): " + number);
        }
        command.receiptNumber = std::stoi(number);
        command.text += " --receipt " + number;
        i += 2;
      }
    } else if (word == "status") {
      command.kind = Kind::status;
    } else if (word == "receipt") {
      command.kind = Kind::repeatReceipt;
    } else if (word == "totals") {
      command.kind = Kind::sendTotals;
    } else if (word == "end-of-day") {
      command.kind = Kind::endOfDay;
    } else if (word == "abort") {
      command.kind = Kind::abort;
    } else if (word == "logoff") {
      command.kind = Kind::logOff;
    } else if (word == "raw") {
      command.kind = Kind::raw;
      if (i + 1 >= words.size()) throw UsageError("raw needs an APDU in hex, e.g. raw \"06 99 00\"");
      try {
        command.rawApdu = hexToBytes(words[++i]);
      } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("raw: ") + e.what());
      }
      if (command.rawApdu.size() < 3) throw UsageError("raw: an APDU has at least three bytes");
      // Written back through toHex, so the output shows one spelling however the bytes were typed.
      command.text += " " + toHex(command.rawApdu);
    } else {
      throw UsageError("unknown command: " + word);
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace vz::regsim
