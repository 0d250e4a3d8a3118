/*
 * Runs a sale on the Viva Wallet POS app with credentials looked up in the configuration. Reading
 * the arguments and shaping the reply are left to EcPaymentHandler, so both handlers share one
 * contract. Exceptions thrown on the way end in one 500 reply.
 */
#include "app/services/js_handlers/ec_payment_demo_handler.hpp"

#include "app/services/js_handlers/ec_payment_handler.hpp"
#include "app/services/viva_service.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/decimal_number.hpp"

namespace vz::app {

void EcPaymentDemoHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("ec_payment_demo", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> EcPaymentDemoHandler::_handle(Value arguments) {
  std::string failure;
  try {
    debugLog("ec_payment_demo");
    EcPaymentHandler::Arguments sale = EcPaymentHandler::_readArguments(arguments);
    debugLog("Amount: " + shortestDecimalText(sale.amount));
    debugLog("ID: " + sale.transactionId);
    debugLog("tipAmount: " + shortestDecimalText(sale.tip));

    // Looked up inside the try, so missing credentials become a 500 reply and no sale is started.
    VivaService::IsvCredentials credentials =
        VivaService::configuredCredentials("demo ISV", "vivaDemoIsvClientId", "vivaDemoIsvClientSecret");
    const TransactionResponse response = co_await VivaWalletPos::instance().isvSale(
        std::move(sale.transactionId), std::move(credentials.clientId), std::move(credentials.clientSecret),
        sale.amount, VivaService::isvAmount(sale.amount), sale.tip);
    debugLog("Response");
    debugLog(std::to_string(static_cast<int>(response.status)));
    debugLog(response.message);
    // A response with a failed outcome is returned here with its own index, 0; only an exception
    // leads to the 500 below.
    co_return EcPaymentHandler::_reply(response);
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  debugLog(failure);
  co_return Value{{"status", 500}, {"message", failure}};
}

}  // namespace vz::app
