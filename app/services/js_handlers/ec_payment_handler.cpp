/*
 * Reads the sale from positional arguments, runs it through VivaService and turns the response
 * into the page's reply. The reading and reply steps are public because "ec_payment_demo" uses
 * them too.
 */
#include "app/services/js_handlers/ec_payment_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/viva_service.hpp"

namespace vz::app {

void EcPaymentHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("ec_payment", [](Value arguments) { return _handle(std::move(arguments)); });
}

EcPaymentHandler::Arguments EcPaymentHandler::_readArguments(const Value& arguments) {
  Arguments out;
  out.amount = decimalFromText(textArgumentAt(arguments, 0), "amount");
  // With two arguments, or with four, the tip stays 0 and the extra ones are ignored. "12.50",
  // "A1", "1.5" gives amount 12.5 and tip 1.5.
  if (arguments.is_array() && arguments.size() == 3) out.tip = decimalFromText(textArgumentAt(arguments, 2), "tip");
  out.transactionId = textArgumentAt(arguments, 1);
  return out;
}

Value EcPaymentHandler::_reply(const TransactionResponse& response) {
  return Value{{"status", static_cast<int>(response.status)},
               {"message", response.message},
               {"transactionId", response.transactionId ? Value(*response.transactionId) : Value(nullptr)}};
}

asio::awaitable<Value> EcPaymentHandler::_handle(Value arguments) {
  // There is no try here, so a reading failure leaves the coroutine before a sale starts.
  Arguments sale = _readArguments(arguments);
  const TransactionResponse response =
      co_await VivaService::startTransaction(std::move(sale.transactionId), sale.amount, sale.tip);
  co_return _reply(response);
}

}  // namespace vz::app
