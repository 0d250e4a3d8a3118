// The engine as the Windows host program embeds it. A view controller starts the engine with the
// application module and owns the view (a child window the host places in its main window);
// destroying the controller shuts the engine down. The engine runs the module's entry on its loop
// once the host's message loop runs, so the host registers its components first.
#pragma once

#include "engine/module.hpp"
#include "engine/win32/component_registrar.hpp"
#include "engine/win32/project_description.hpp"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vz::win32 {

class Win32Surface;

class Engine {
 public:
  // Loads the module; on failure answers null and `error` says why.
  static std::unique_ptr<Engine> start(const ProjectDescription& project,
                                       std::shared_ptr<Win32Surface> view, std::string& error);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The registrar for a named component (the same one on every call with that name).
  ComponentRegistrar& registrarForComponent(const std::string& name);
  // Runs `callback` once after the view's next frame has been drawn.
  void setNextFrameCallback(std::function<void()> callback);
  // The system's fonts changed.
  void reloadSystemFonts();
  std::optional<LRESULT> handleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

 private:
  Engine(std::shared_ptr<Win32Surface> view, ApplicationEntry entry);

  std::shared_ptr<Win32Surface> view_;
  TopLevelWindowProcDelegates delegates_;
  std::map<std::string, std::unique_ptr<ComponentRegistrar>> registrars_;
};

class ViewController {
 public:
  // A view of width × height physical pixels and the engine running the project's module.
  ViewController(int width, int height, const ProjectDescription& project);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Null when the engine could not start (startError() says why).
  Engine* engine() const { return engine_.get(); }
  // The view's native window, or null when it could not be created.
  HWND viewWindow() const;
  const std::string& startError() const { return startError_; }

  void forceRedraw();
  // Lets the engine and its components answer a top-level window message first.
  std::optional<LRESULT> handleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

 private:
  std::shared_ptr<Win32Surface> view_;
  std::unique_ptr<Engine> engine_;
  std::string startError_;
};

// After the host reopened the standard streams on a new console: the engine's C++ streams write
// to the new ones.
void resyncOutputStreams();

}  // namespace vz::win32
