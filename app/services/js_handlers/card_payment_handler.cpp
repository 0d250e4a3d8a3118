#include "app/services/js_handlers/card_payment_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/opi/opi_session.hpp"
#include "channels/param_utils.hpp"
#include "channels/s_pos.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/decimal_number.hpp"

#include <cmath>
#include <stdexcept>

namespace vz::app {
namespace {

std::invalid_argument typeFailure(const std::string& key, const char* expected) {
  return std::invalid_argument("Invalid request: \"" + key + "\" must be " + expected);
}

const Value& objectField(const Value& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) throw typeFailure(key, "an object");
  return *it;
}

std::string textField(const Value& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw typeFailure(key, "a text");
  return it->get<std::string>();
}

// Numbers and texts alike: the value's text form read as a decimal number (a missing value reads
// as "null" and fails).
double decimalField(const Value& object, const std::string& key) {
  auto it = object.find(key);
  return decimalFromText(it == object.end() ? std::string("null") : textForm(*it), key);
}

// Decimal digits only, 0 to 65535: anything else fails before a connection is tried.
int portFromText(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(text) > 65535) {
    throw std::invalid_argument("Invalid request: \"port\" must be a port number from 0 to 65535, not \"" +
                                text + "\"");
  }
  return std::stoi(text);
}

Value failureReply(const std::string& message) {
  return Value{{"status", 500}, {"message", message}, {"print", Value::array()}};
}

Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The app's result as the page gets it: its code and message, the two receipts, then every key.
Value sPosReply(const SPosTransactionResult& result) {
  Value reply{{"status", result.resultCode},
              {"message", textOrNull(result.errorMessage)},
              {"print", Value::array({textOrNull(result.customerReceiptXml), textOrNull(result.merchantReceiptXml)})}};
  const Value fields = result.toMap();
  for (const auto& [key, value] : fields.items()) reply[key] = value;
  return reply;
}

// The receipts are there only when the installation asked for them ("opiReceiptsToPage").
Value opiReply(const OpiPaymentResult& result) {
  Value print = Value::array();
  for (const auto& receipt : result.receipts) print.push_back(receipt);
  return Value{{"status", textOrNull(result.payment.overallResult)},
               {"message", ""},
               {"transactionId", result.payment.requestId},
               {"print", std::move(print)}};
}

Value opiFailureReply(const std::string& failure) {
  return Value{{"status", "Failure"}, {"message", failure}, {"transactionId", ""}, {"print", Value::array()}};
}

}  // namespace

OpiSessionOptions CardPaymentHandler::optionsFromSettings() {
  return OpiSessionOptions::fromSettings(InstallationSettings::current());
}

void CardPaymentHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                    OpiOptionsSource opiOptions) {
  controller->addJavaScriptHandler("card_payment", [opiOptions](Value arguments) {
    return _handle(std::move(arguments), opiOptions);
  });
}

asio::awaitable<Value> CardPaymentHandler::_handle(Value arguments, OpiOptionsSource opiOptions) {
  debugLog("Card Payment");
  std::string failure;
  try {
    const Value request = jsonArgumentAt(arguments, 0);
    if (!request.is_object()) throw std::invalid_argument("Invalid request: expected a JSON object");
    const std::string gateway = textField(request, "gateway");
    const double amount = decimalField(request, "amount");
    const double tip = decimalField(request, "tip");
    std::string transactionId = textField(request, "transactionId");
    debugLog("Card Payment: " + gateway + ", " + shortestDecimalText(amount * 100) + ", " +
             shortestDecimalText(tip * 100));

    if (gateway == "s_pos") co_return co_await _payWithSPos(amount, tip, std::move(transactionId));
    if (gateway == "opi") co_return co_await _payWithOpi(request, amount, opiOptions());
    debugLog("Unsupported gateway: " + gateway);
    co_return failureReply("Unsupported gateway: " + gateway);
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  debugLog("Error in Card Payment: " + failure);
  co_return failureReply(failure);
}

asio::awaitable<Value> CardPaymentHandler::_payWithSPos(double amount, double tip, std::string transactionId) {
  // The app answers the connect with a result of its own; the payment does not depend on it.
  co_await SPos::connect();
  // The app takes minor units; the page's tip goes as the tax amount.
  const SPosTransactionResult result =
      co_await SPos::startPayment(std::to_string(ParamUtils::doubleToAmount(amount)),
                                  std::to_string(ParamUtils::doubleToAmount(tip)), std::move(transactionId));
  co_return sPosReply(result);
}

asio::awaitable<Value> CardPaymentHandler::_payWithOpi(Value request, double amount, OpiSessionOptions options) {
  const Value& network = objectField(objectField(request, "config"), "network");
  const std::string ip = textField(network, "ip");
  const std::string portText = textField(network, "port");
  textField(network, "password");  // required by the page's contract; the terminal takes none
  const int port = portFromText(portText);

  // Zero, a negative or an endless amount is no payment: refused before the terminal is reached.
  if (!std::isfinite(amount) || amount <= 0) {
    throw std::invalid_argument("Invalid request: \"amount\" must be a positive number");
  }

  // Every display text or receipt the terminal sends is acknowledged; the receipts reach the page
  // only when the installation asks for them.
  OpiSession session(ip, port, std::move(options), [](const std::string& line) { debugLog(line); });
  Value reply;
  std::string failure;
  try {
    reply = opiReply(co_await session.pay(amount));
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (reply.is_null()) {
    debugLog("OPI Error: " + failure);
    reply = opiFailureReply(failure);
  }
  co_return reply;
}

}  // namespace vz::app
