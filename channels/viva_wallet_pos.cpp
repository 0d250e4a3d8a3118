/*
 * Builds the argument map of each request to the payment app and sends it through
 * _invokePosMethod, which makes sure the callback scheme is cached on the instance first. The text
 * that comes back is parsed together with that scheme into a response record, so callbackScheme_
 * may be read for parsing only after the request has been awaited. Options that an operation does
 * not offer to its caller are sent as null or as fixed values, not left out.
 */
#include "channels/viva_wallet_pos.hpp"

#include "channels/param_utils.hpp"

#include <stdexcept>

namespace vz {
namespace {

// Shaped like one of the app's callback answers, so that a cancellation without an answer takes
// the same parsing path as any other.
constexpr const char* kEmptyCancelAnswer = "cb:?status=userCanceled&message=User canceled";
// The app ignores the key since it is paired with the terminal; it still expects the entry.
constexpr const char* kMerchantKey = "deprecated";
// The numeric ISO 4217 code of the euro.
constexpr int kIsvCurrencyEuro = 978;

// Names just the kind of the value, so the error text does not repeat what the answer contained.
// Text is what remains once the other kinds are ruled out.
std::string typeName(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_object()) return "a map";
  if (value.is_array()) return "a list";
  if (value.is_binary()) return "bytes";
  return "a text";
}

std::runtime_error typeFailure(const std::string& method, const Value& answer) {
  return std::runtime_error("Type error: " + method + " on viva_wallet_pos/methods answered " +
                            typeName(answer) + " where a text was expected");
}

}  // namespace

VivaWalletPos& VivaWalletPos::instance() {
  // A function-local static is constructed on the first call, once even if several threads arrive
  // together.
  static VivaWalletPos pos;
  return pos;
}

asio::awaitable<std::string> VivaWalletPos::_invokePosMethod(std::string method,
                                                             Value arguments) {
  // The scheme is asked for once and then reused. If that call fails or answers something other
  // than text, the exception leaves before the payment request is sent; an empty scheme is not
  // kept as an answer and is asked for again next time.
  if (callbackScheme_.empty()) {
    Value scheme = co_await channel_.invoke("getCallbackScheme");
    if (!scheme.is_string()) throw typeFailure("getCallbackScheme", scheme);
    callbackScheme_ = scheme.get<std::string>();
  }
  Value answer = co_await channel_.invoke(method, std::move(arguments));
  // Null becomes empty text, which is how cancel recognises that the app gave no answer.
  if (answer.is_null()) co_return std::string();
  if (!answer.is_string()) throw typeFailure(method, answer);
  co_return answer.get<std::string>();
}

asio::awaitable<TransactionResponse> VivaWalletPos::sale(std::string clientTransactionId,
                                                         double amount) {
  Value arguments = Value::object();
  arguments["merchantKey"] = kMerchantKey;
  arguments["clientTransactionId"] = std::move(clientTransactionId);
  arguments["amount"] = ParamUtils::doubleToAmount(amount);
  arguments["tipAmount"] = nullptr;
  arguments["show_receipt"] = false;
  arguments["show_transaction_result"] = false;
  arguments["show_rating"] = false;
  arguments["saleToAcquirerData"] = nullptr;
  auto answer = co_await _invokePosMethod("saleRequest", std::move(arguments));
  // The scheme is read after the wait on purpose: before the first request it may still be empty.
  co_return TransactionResponse::create(callbackScheme_, answer);
}

asio::awaitable<TransactionResponse> VivaWalletPos::isvSale(std::string clientTransactionId,
                                                            std::string isvClientId,
                                                            std::string isvClientSecret,
                                                            double amount, double isvAmount,
                                                            double tipAmount) {
  Value arguments = Value::object();
  arguments["merchantKey"] = kMerchantKey;
  arguments["clientTransactionId"] = std::move(clientTransactionId);
  arguments["amount"] = ParamUtils::doubleToAmount(amount);
  arguments["tipAmount"] = ParamUtils::doubleToAmount(tipAmount);
  // True here, while sale and cancel send false.
  arguments["show_receipt"] = true;
  arguments["show_transaction_result"] = false;
  arguments["show_rating"] = false;
  arguments["saleToAcquirerData"] = nullptr;
  arguments["ISV_amount"] = ParamUtils::doubleToAmount(isvAmount);
  arguments["ISV_clientId"] = std::move(isvClientId);
  arguments["ISV_clientSecret"] = std::move(isvClientSecret);
  arguments["ISV_merchantId"] = nullptr;
  arguments["ISV_currencyCode"] = kIsvCurrencyEuro;
  arguments["ISV_sourceCode"] = "Default";
  arguments["ISV_customerTrns"] = nullptr;
  arguments["ISV_merchantSourceCode"] = nullptr;
  arguments["ISV_clientTransactionId"] = nullptr;
  // The same channel method as sale; the ISV entries in the map are what sets the two requests
  // apart.
  auto answer = co_await _invokePosMethod("saleRequest", std::move(arguments));
  co_return TransactionResponse::create(callbackScheme_, answer);
}

asio::awaitable<TransactionResponse> VivaWalletPos::cancel(
    std::optional<std::string> referenceNumber, double amount) {
  Value arguments = Value::object();
  arguments["merchantKey"] = kMerchantKey;
  // Without a reference number the entry is sent as null, not as empty text.
  arguments["referenceNumber"] = referenceNumber ? Value(std::move(*referenceNumber)) : Value();
  arguments["amount"] = ParamUtils::doubleToAmount(amount);
  arguments["orderCode"] = nullptr;
  arguments["shortOrderCode"] = nullptr;
  arguments["txnDateFrom"] = nullptr;
  arguments["txnDateTo"] = nullptr;
  arguments["show_receipt"] = false;
  arguments["show_transaction_result"] = false;
  arguments["show_rating"] = false;
  auto answer = co_await _invokePosMethod("cancelRequest", std::move(arguments));
  // The app answers a cancellation the user backed out of with nothing at all.
  if (answer.empty()) answer = kEmptyCancelAnswer;
  // Here the answer is never empty: it is the app's own text or the substitute set just above.
  co_return TransactionResponse::create(callbackScheme_, answer);
}

asio::awaitable<AbortResponse> VivaWalletPos::abort() {
  Value arguments = Value::object();
  arguments["merchantKey"] = kMerchantKey;
  auto answer = co_await _invokePosMethod("abortRequest", std::move(arguments));
  // An empty answer gets no substitute as it does in cancel; it goes to the parser as it is.
  co_return AbortResponse::create(callbackScheme_, answer);
}

}  // namespace vz
