// The root screen: resolves the front-end host from the release channel, prepares the browser
// environment and the customer display, asks for the location permission, and then swaps its
// loading indicator for the web view host.
#pragma once

#include "app/presentation/widgets/webview.hpp"
#include "app/services/display_service.hpp"
#include "app/services/printer_service/printer_service.hpp"
#include "engine/async/lifetime.hpp"
#include "engine/browser.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vz::app {

class MainScreen {
 public:
  explicit MainScreen(std::shared_ptr<PrinterService> printers);
  // Stops the customer display from following display changes; the next screen starts its own.
  ~MainScreen();
  MainScreen(const MainScreen&) = delete;
  MainScreen& operator=(const MainScreen&) = delete;

  // Inserted into the UI: draws the loading state and starts the initialisation without waiting.
  void start();

  // The front-end host of the current release channel.
  asio::awaitable<std::string> getBaseDomain() const;
  void handleBackRequest();

  const std::optional<std::string>& host() const { return host_; }
  OstrelWebView* webView() const { return webView_.get(); }
  const std::shared_ptr<DisplayService>& displayService() const { return displayService_; }
  const std::shared_ptr<BrowserEnvironment>& environment() const { return environment_; }

 private:
  void build();
  // A task of this screen: it ends at its next wait once the screen is discarded.
  asio::awaitable<void> _initializeAll();

  std::shared_ptr<DisplayService> displayService_;
  std::shared_ptr<PrinterService> printers_;
  std::shared_ptr<BrowserEnvironment> environment_;
  std::optional<std::string> host_;
  std::unique_ptr<OstrelWebView> webView_;
  Lifetime lifetime_;  // last: the screen's tasks end before its members go
};

}  // namespace vz::app
