// Bridge handler "ec_payment_zvt": kept under its name for pages that still call it, without a
// payment behind it; the register reaches ZVT through the proxy ("zvt_proxy_configuration").
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class EcPaymentZvtHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  // Always {"status": 500, "message": ...}, the failure logged; no payment, no ZVT traffic.
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
