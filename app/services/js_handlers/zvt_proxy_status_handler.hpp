// "zvt_proxy_status": whether the ZVT proxy listens, and on which port.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class ZvtProxyStatusHandler {
 public:
  static void registerOn(const std::shared_ptr<vz::BrowserController>& controller);
};

}  // namespace vz::app
