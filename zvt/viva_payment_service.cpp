/*
 * Turns one register operation into one call to the payment app and its answer into a
 * PaymentResponse. startPayment normalises the operation name, chooses cancel or sale, and then
 * sorts the outcome: a thrown error, a cancellation or another bad status leaves as a
 * VivaPaymentFailure with a result code, while a success goes through _mapResponse. The mapping
 * helpers are static and depend only on their arguments, and the service keeps no state between
 * payments.
 */
#include "zvt/viva_payment_service.hpp"

#include "channels/param_utils.hpp"
#include "channels/viva_wallet_pos.hpp"
#include "engine/async/spawn.hpp"
#include "engine/channels.hpp"

#include <algorithm>
#include <cctype>

namespace vz::zvt {
namespace {

// ZVT result codes the register is told.
constexpr int kResultUserCancel = 0x8E;

constexpr const char* kNoAccountNumber = "**** **** **** 0000";

std::string lowered(std::string text) {
  // tolower is undefined for negative values, so each char goes through unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Trims and lowers, so " Refund\n" becomes "refund"; a blank text becomes "".
std::string normalisedOperation(const std::string& operation) {
  static constexpr const char* kBlanks = " \t\r\n\f\v";
  auto first = operation.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  auto last = operation.find_last_not_of(kBlanks);
  return lowered(operation.substr(first, last - first + 1));
}

// Rethrows the stored exception to sort it by type. Either way the code is 0x8F; only the source
// of the message differs.
VivaPaymentFailure failureOfCall(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    // The app's own error answer: its message is what the register's log should show.
    return VivaPaymentFailure(e.message().value_or(e.what()), kResultSystemError);
  } catch (...) {
    return VivaPaymentFailure(errorText(std::current_exception()), kResultSystemError);
  }
}

}  // namespace

// The base is initialised before the members, so what() is built from message before message_
// takes it by move.
VivaPaymentFailure::VivaPaymentFailure(std::string message, int code)
    : std::runtime_error("VivaPaymentFailure(" + std::to_string(code) + "): " + message),
      message_(std::move(message)),
      code_(code) {}

asio::awaitable<PaymentResponse> VivaPaymentService::startPayment(
    AmountInfo amount, std::string operation, std::optional<std::string> originalReferenceNumber,
    int receiptNumber, int traceNumber) {
  const std::string clientTransactionId = "ZVT_" + std::to_string(traceNumber);
  // The app is given major units: 1234 becomes 12.34.
  const double majorUnits = static_cast<double>(amount.minorUnits) / 100;

  TransactionResponse answer;
  std::exception_ptr callFailure;
  try {
    if (_isCancelOperation(normalisedOperation(operation))) {
      // A cancel is identified by the original reference, which may be absent; the "ZVT_" id built
      // from the trace number goes only to a sale.
      answer = co_await gateway_.pos.cancel(std::move(originalReferenceNumber), majorUnits);
    } else {
      answer = co_await gateway_.pos.sale(clientTransactionId, majorUnits);
    }
  } catch (...) {
    callFailure = std::current_exception();
  }
  if (callFailure) throw failureOfCall(callFailure);

  // The status checks stay outside the try blocks. Inside one, failureOfCall would turn the 0x8E
  // of a user cancellation into 0x8F and wrap the text a second time.
  if (answer.status == TransactionStatus::userCanceled) {
    throw VivaPaymentFailure(answer.message, kResultUserCancel);
  }
  if (answer.status != TransactionStatus::success) {
    throw VivaPaymentFailure(answer.message, kResultSystemError);
  }
  try {
    co_return _mapResponse(answer, amount, receiptNumber);
  } catch (...) {
    // An approved answer whose amount cannot be carried in ZVT (absurdly large).
    callFailure = std::current_exception();
  }
  throw failureOfCall(callFailure);
}

// Compares exactly, so the caller must pass the result of normalisedOperation; "Refund" would
// count as a sale.
bool VivaPaymentService::_isCancelOperation(const std::string& normalisedOperation) {
  return normalisedOperation == "refund" || normalisedOperation == "reversal";
}

PaymentResponse VivaPaymentService::_mapResponse(const TransactionResponse& answer,
                                                 AmountInfo requested, int receiptNumber) {
  PaymentResponse response;
  response.card = _cardFromResponse(answer);
  // The amount is the one the app reports, not the one requested; only a missing currency falls
  // back to the request.
  response.amount.minorUnits = ParamUtils::doubleToAmount(answer.amount);
  response.amount.currencyCode = answer.currency.value_or(requested.currencyCode);
  response.receiptNumber = receiptNumber;
  response.approvalCode = answer.authorisationCode;
  response.referenceNumber = answer.referenceNumber;
  response.rrn = answer.rrn;
  return response;
}

CardInfo VivaPaymentService::_cardFromResponse(const TransactionResponse& answer) {
  std::string name = answer.cardType.value_or("Card");
  std::string last4 = _last4Digits(answer.accountNumber.value_or(kNoAccountNumber));
  // Worked out before the call below, because name is moved there and the order in which arguments
  // are evaluated is not fixed.
  int typeId = _cardTypeId(name);
  return CardInfo::templateCard(std::move(name), typeId, std::move(last4));
}

// The first match wins, so the order matters: a name with both "master" and "giro" gives 6, not 5.
// An unrecognised name also gives 6.
int VivaPaymentService::_cardTypeId(const std::string& cardName) {
  const std::string name = lowered(cardName);
  auto contains = [&](const char* part) { return name.find(part) != std::string::npos; };
  if (contains("visa")) return 10;
  if (contains("master")) return 6;
  if (contains("giro")) return 5;
  if (contains("amex") || contains("american")) return 8;
  return 6;
}

// Gathers the digits across any separators: "**** 12-345" gives "2345". Fewer than four digits are
// returned unpadded, so "12" stays "12".
std::string VivaPaymentService::_last4Digits(const std::string& text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  if (digits.empty()) return "0000";
  return digits.size() <= 4 ? digits : digits.substr(digits.size() - 4);
}

}  // namespace vz::zvt
