// What a native component gets from the engine when the host registers it: its name, the view's
// window and the top-level window around it, and a place in the top-level window's message
// handling (before the window's own).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vz::win32 {

// Answers a top-level window message with a result, or none to let the next one handle it.
using TopLevelWindowProcDelegate =
    std::function<std::optional<LRESULT>(HWND window, UINT message, WPARAM wparam, LPARAM lparam)>;

// The top-level window a view sits in, or null while the view is in none (not placed yet, or
// its window is gone).
HWND topLevelWindowOf(HWND view);

class TopLevelWindowProcDelegates {
 public:
  int add(TopLevelWindowProcDelegate delegate);
  void remove(int id);
  // Offers the message to each delegate in the order they were added; the first answer wins.
  std::optional<LRESULT> handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  std::map<int, TopLevelWindowProcDelegate> delegates_;
  int nextId_ = 1;
};

class ComponentRegistrar {
 public:
  ComponentRegistrar(std::string name, HWND view, TopLevelWindowProcDelegates& delegates)
      : name_(std::move(name)), view_(view), delegates_(delegates) {}

  const std::string& componentName() const { return name_; }
  HWND viewWindow() const { return view_; }
  // The window the view is shown in, once the host placed it there (else null).
  HWND topLevelWindow() const { return topLevelWindowOf(view_); }

  int addTopLevelWindowProcDelegate(TopLevelWindowProcDelegate delegate) {
    return delegates_.add(std::move(delegate));
  }
  void removeTopLevelWindowProcDelegate(int id) { delegates_.remove(id); }

 private:
  std::string name_;
  HWND view_;
  TopLevelWindowProcDelegates& delegates_;
};

}  // namespace vz::win32
