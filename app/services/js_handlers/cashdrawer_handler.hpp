// Bridge handler "cashdrawer": opens the cash drawer hanging on the bound printer.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class CashdrawerHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
