// Bridge handler "ec_payment_demo": the "ec_payment" sale with the demonstration ISV credentials
// of the installation ("vivaDemoIsvClientId", "vivaDemoIsvClientSecret"), logged step by step.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class EcPaymentDemoHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  // Replies as "ec_payment" does; any failure (arguments, missing credentials, the app) replies
  // {"status": 500, "message": ...}. The secret never reaches a log line or a reply.
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
