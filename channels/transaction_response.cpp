// The records the app's answers are read into: outcome, message and the transaction's details.
#include "channels/param_utils.hpp"
#include "channels/viva_wallet_pos.hpp"

#include <charconv>
#include <climits>

namespace vz {
namespace {

// A decimal integer, blanks around it allowed (a "+" sign arrives as a blank after form decoding).
std::optional<int> parseInteger(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view number = *text;
  while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
  while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
  // std::from_chars takes no leading plus sign, so one is removed first: " +978 " is read as 978.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  // A text of blanks, or a lone plus sign, holds no number and gives none.
  if (number.empty()) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must fill the whole text and fit an int: "978x" stops before the x and gives none,
  // not 978, and so does a value out of range.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Fills the part both records share; a missing message becomes empty text, so the field needs no
// null check.
void readBase(BaseResponse& response, const CallbackUri& uri) {
  response.status = ParamUtils::statusFromString(uri.parameter("status"));
  response.message = uri.parameter("message").value_or("");
}

}  // namespace

std::string toString(TransactionStatus status) {
  switch (status) {
    case TransactionStatus::fail:
      return "TransactionStatus.fail";
    case TransactionStatus::success:
      return "TransactionStatus.success";
    case TransactionStatus::userCanceled:
      return "TransactionStatus.userCanceled";
  }
  // Reached when the value is none of the enumerators, for instance after a cast from an integer;
  // it then reads as a failure.
  return "TransactionStatus.fail";
}

// The answer is parsed once and the fields are picked out by name. Text parameters are copied as
// they stand, and one that is absent leaves its field without a value.
TransactionResponse TransactionResponse::create(const std::string& callbackScheme,
                                                const std::string& answer) {
  const CallbackUri uri = ParamUtils::parseUri(callbackScheme, answer);
  TransactionResponse response;
  readBase(response, uri);
  response.amount = ParamUtils::paramToDouble(uri.parameter("amount"));
  response.rrn = uri.parameter("rrn");
  response.cardType = uri.parameter("cardType");
  response.referenceNumber = uri.parameter("referenceNumber");
  response.accountNumber = uri.parameter("accountNumber");
  response.authorisationCode = uri.parameter("authorisationCode");
  response.tid = uri.parameter("tid");
  response.aid = uri.parameter("aid");
  response.transactionDate = ParamUtils::paramToDateTime(uri.parameter("transactionDate"));
  response.transactionId = uri.parameter("transactionId");
  // A currency that is not a plain integer leaves the field empty; the rest of the record is still
  // filled.
  response.currency = parseInteger(uri.parameter("currency"));
  return response;
}

AbortResponse AbortResponse::create(const std::string& callbackScheme, const std::string& answer) {
  AbortResponse response;
  // An abort carries no transaction details, so the parsed answer is needed just for status and
  // message.
  readBase(response, ParamUtils::parseUri(callbackScheme, answer));
  return response;
}

}  // namespace vz
