#include "components/presentation_displays/win32/win32_presentation_displays.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/async/spawn.hpp"
#include "engine/browser.hpp"
#include "engine/win32/utf.hpp"

#include <algorithm>

namespace vz::components {
namespace {

// Android's flag for a display meant for presentations; the page sees it on every secondary one.
constexpr int kPresentationFlag = 8;

asio::awaitable<Value> answer(std::shared_ptr<Win32PresentationDisplays> component,
                              std::string method, Value arguments) {
  co_return co_await component->handle(std::move(method), std::move(arguments));
}

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
  MonitorEntry entry;
  entry.handle = monitor;
  entry.area = info.rcMonitor;
  entry.device = info.szDevice;
  entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  // The monitor's own name where the driver gives one ("Generic PnP Monitor" at least).
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  if (::EnumDisplayDevicesW(info.szDevice, 0, &device, 0) && device.DeviceString[0] != L'\0') {
    entry.name = win32::toUtf8(device.DeviceString).value_or("");
  }
  reinterpret_cast<std::vector<MonitorEntry>*>(list)->push_back(std::move(entry));
  return TRUE;
}

}  // namespace

std::shared_ptr<Win32PresentationDisplays> Win32PresentationDisplays::registerWithRegistrar(
    win32::ComponentRegistrar& registrar) {
  auto component = std::make_shared<Win32PresentationDisplays>();
  channels().setMethodHandler(channel_names::kPresentationDisplays,
                              [component](const std::string& method, const Value& arguments) {
                                return answer(component, method, arguments);
                              });
  channels().setStreamHandler(channel_names::kPresentationDisplayEvents,
                              [component](EventSink sink) { return component->listen(std::move(sink)); });
  // Windows tells every top-level window when monitors are added, removed or rearranged.
  registrar.addTopLevelWindowProcDelegate(
      [component](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_DISPLAYCHANGE) component->monitorsChanged();
        return std::nullopt;
      });
  return component;
}

std::vector<MonitorEntry> Win32PresentationDisplays::monitors() {
  std::vector<MonitorEntry> list;
  ::EnumDisplayMonitors(nullptr, nullptr, &collectMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

asio::awaitable<Value> Win32PresentationDisplays::handle(std::string method, Value arguments) {
  if (method == "listDisplay") co_return listDisplay();
  if (method == "showPresentation") co_return co_await showPresentation(std::move(arguments));
  if (method == "transferDataToPresentation") co_return transferDataToPresentation(arguments);
  throw MissingImplementation(method, channel_names::kPresentationDisplays);
}

std::function<void()> Win32PresentationDisplays::listen(EventSink sink) {
  int id = nextListener_++;
  listeners_[id] = std::move(sink);
  std::weak_ptr<Win32PresentationDisplays> self = shared_from_this();
  return [self, id] {
    if (auto component = self.lock()) component->listeners_.erase(id);
  };
}

int Win32PresentationDisplays::idOf(const MonitorEntry& monitor) {
  if (monitor.primary) return 0;
  auto [it, added] = ids_.try_emplace(monitor.device, nextId_);
  if (added) ++nextId_;
  return it->second;
}

Value Win32PresentationDisplays::listDisplay() {
  // The main display first, then the others in the system's order.
  auto list = monitors();
  std::stable_partition(list.begin(), list.end(), [](const MonitorEntry& m) { return m.primary; });
  Value displays = Value::array();
  for (const auto& monitor : list) {
    int id = idOf(monitor);
    Value display = Value::object();
    display["displayId"] = id;
    display["flags"] = id == 0 ? 0 : kPresentationFlag;
    display["rotation"] = 0;
    display["name"] = monitor.name.empty() ? "Display " + std::to_string(id) : monitor.name;
    displays.push_back(std::move(display));
  }
  return encodeJson(displays);
}

asio::awaitable<Value> Win32PresentationDisplays::showPresentation(Value arguments) {
  int id = integerArgument(arguments, "showPresentation", "displayId");
  std::string url = textArgument(arguments, "showPresentation", "url");
  auto monitor = monitorWithId(id);
  if (!monitor) co_return false;
  if (!environment_) {
    // The same browser data as the main page: a login there is a login here. Without a browser
    // runtime this fails, and the failure is the call's answer.
    environment_ = co_await browserPlatform().createEnvironment("user_data");
    monitor = monitorWithId(id);  // monitors may have changed while waiting
    if (!monitor) co_return false;
  }
  auto& window = windows_[id];
  if (window && window->device() != monitor->device) window.reset();
  if (window) {
    window->show(url);
  } else {
    std::weak_ptr<Win32PresentationDisplays> self = shared_from_this();
    window = std::make_unique<Win32PresentationWindow>(monitor->device, monitor->area, environment_, url, [self] {
      auto component = self.lock();
      return component ? component->lastData_ : std::nullopt;
    });
  }
  co_return true;
}

std::optional<MonitorEntry> Win32PresentationDisplays::monitorWithId(int id) {
  for (const auto& monitor : monitors()) {
    if (idOf(monitor) == id) return monitor;
  }
  return std::nullopt;
}

Value Win32PresentationDisplays::transferDataToPresentation(const Value& arguments) {
  // Every customer display gets it now, and again after each of its loads.
  std::string data = textForm(arguments);
  lastData_ = data;
  for (auto& [id, window] : windows_) window->deliver(data);
  return true;
}

void Win32PresentationDisplays::monitorsChanged() {
  // A window follows its monitor, and goes with it.
  auto present = monitors();
  for (auto it = windows_.begin(); it != windows_.end();) {
    auto monitor = std::find_if(present.begin(), present.end(),
                                [&](const MonitorEntry& m) { return m.device == it->second->device(); });
    if (monitor == present.end()) {
      it = windows_.erase(it);
    } else {
      it->second->moveTo(monitor->area);
      ++it;
    }
  }
  Value count = static_cast<int>(monitors().size());
  // A copy: a listener may cancel itself (or others) while being told.
  auto listeners = listeners_;
  for (auto& [id, sink] : listeners) {
    if (!listeners_.count(id) || !sink.event) continue;
    invokeGuarded([&] { sink.event(count); });
  }
}

}  // namespace vz::components
