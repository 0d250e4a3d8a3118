// "zvt_proxy_configuration": the page (re)starts the ZVT proxy on a port. The proxy's payments,
// refunds, reversals and log lines reach the page as DOM events through the same browser.
#pragma once

#include "engine/browser.hpp"

#include <memory>
#include <string>

namespace vz::app {

class ZvtProxyConfigurationHandler {
 public:
  static void registerOn(const std::shared_ptr<vz::BrowserController>& controller);

  // The statement that raises a page event, laid out as the page's listeners have always
  // received it. `detail` is the content of the detail object ("sum: 12.5").
  static std::string _eventScript(const std::string& eventName, const std::string& detail);
  // A JavaScript number: shortest text that reads back to the same double, with at least one
  // digit after the point (12.5, 10.0, 0.01).
  static std::string _jsNumber(double value);
  // The content of a single-quoted JavaScript string literal.
  static std::string _jsSingleQuoted(const std::string& text);
};

}  // namespace vz::app
