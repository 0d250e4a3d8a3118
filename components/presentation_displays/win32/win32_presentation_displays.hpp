// The presentation-display component on Windows: lists the monitors the system reports for the
// customer display (the main one first) and tells listeners when monitors come or go. Channels
// "presentation_displays_plugin" (calls) and "presentation_displays_plugin_events" (the monitor
// count after each change). A shown page gets a customer display window on its monitor, which
// follows the monitor and closes when the monitor goes.
#pragma once

#include "components/presentation_displays/win32/win32_presentation_window.hpp"
#include "engine/channels.hpp"
#include "engine/browser.hpp"
#include "engine/value.hpp"
#include "engine/win32/component_registrar.hpp"

#include <asio/awaitable.hpp>
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::components {

// A monitor as the system reports it.
struct MonitorEntry {
  HMONITOR handle = nullptr;
  RECT area{0, 0, 0, 0};
  std::wstring device;  // "\\.\DISPLAY1": what tells a monitor apart across changes
  std::string name;
  bool primary = false;
};

class Win32PresentationDisplays : public std::enable_shared_from_this<Win32PresentationDisplays> {
 public:
  static std::shared_ptr<Win32PresentationDisplays> registerWithRegistrar(
      win32::ComponentRegistrar& registrar);

  asio::awaitable<Value> handle(std::string method, Value arguments);
  std::function<void()> listen(EventSink sink);
  // A display change reached the main window.
  void monitorsChanged();

 private:
  static std::vector<MonitorEntry> monitors();
  int idOf(const MonitorEntry& monitor);
  Value listDisplay();
  asio::awaitable<Value> showPresentation(Value arguments);
  std::optional<MonitorEntry> monitorWithId(int id);
  Value transferDataToPresentation(const Value& arguments);

  std::map<std::wstring, int> ids_;  // device name -> display id; ids are never reused
  int nextId_ = 1;
  std::map<int, EventSink> listeners_;
  int nextListener_ = 0;
  std::optional<std::string> lastData_;
  std::shared_ptr<BrowserEnvironment> environment_;
  std::map<int, std::unique_ptr<Win32PresentationWindow>> windows_;  // display id -> its window
};

}  // namespace vz::components
