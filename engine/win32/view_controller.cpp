/*
 * Starts the engine for a Windows host program and ties its lifetime to one view. ViewController
 * creates the surface first, then Engine::start loads the application module, builds the engine
 * and posts the module's entry to the loop. Engine's constructor installs the loop pump, the main
 * surface and the first-frame scheduler for the whole program, and its destructor takes them back.
 * Window messages pass from ViewController through Engine to the delegates.
 */
#include "engine/win32/view_controller.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "engine/view.hpp"
#include "engine/win32/win32_loop.hpp"
#include "engine/win32/win32_surface.hpp"

#include <asio/post.hpp>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace vz::win32 {

std::unique_ptr<Engine> Engine::start(const ProjectDescription& project,
                                      std::shared_ptr<Win32Surface> view, std::string& error) {
  ApplicationEntry entry = nullptr;
  try {
    // Loading comes before the Engine is constructed, so a module that fails to load leaves the
    // pump and the main surface untouched.
    entry = loadApplicationModule(project.applicationModule);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  std::unique_ptr<Engine> engine(new Engine(std::move(view), entry));
  // The entry runs once the message loop turns: after the host registered its components.
  asio::post(loop(), [entry, arguments = project.entryPointArguments] {
    // The entry runs from the message loop, long after start() returned, so a failure can only be
    // logged here and never reaches `error`.
    try {
      callApplicationEntry(entry, arguments);
    } catch (...) {
      debugLog("The application module's entry failed: " + vz::errorText(std::current_exception()));
    }
  });
  return engine;
}

Engine::Engine(std::shared_ptr<Win32Surface> view, ApplicationEntry)
    : view_(std::move(view)) {
  startLoopPump();
  setMainSurface(view_.get());
  // The lambda holds its own reference to the surface, which lasts until the scheduler is replaced
  // in the destructor.
  setFirstFrameScheduler([view = view_](std::function<void()> callback) {
    view->afterNextFrame(std::move(callback));
  });
}

Engine::~Engine() {
  setFirstFrameScheduler({});
  setMainSurface(nullptr);
  stopLoopPump();
}

ComponentRegistrar& Engine::registrarForComponent(const std::string& name) {
  auto& registrar = registrars_[name];
  if (!registrar) registrar = std::make_unique<ComponentRegistrar>(name, view_->window(), delegates_);
  return *registrar;
}

void Engine::setNextFrameCallback(std::function<void()> callback) {
  view_->afterNextFrame(std::move(callback));
}

void Engine::reloadSystemFonts() {
  // The view draws no text of its own; a new frame picks up whatever the system changed.
  view_->drawFrame();
}

std::optional<LRESULT> Engine::handleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
  return delegates_.handle(window, message, wparam, lparam);
}

ViewController::ViewController(int width, int height, const ProjectDescription& project)
    : view_(std::make_shared<Win32Surface>(width, height)) {
  if (view_->window() == nullptr) {
    startError_ = "cannot create the view window";
    return;
  }
  view_->setIndicatorMovesFor(InstallationSettings::current().loadingIndicatorMovesFor());
  engine_ = Engine::start(project, view_, startError_);
}

ViewController::~ViewController() {
  // The engine goes first because its destructor still has to detach the surface that close() then
  // shuts down.
  engine_.reset();
  view_->close();
}

HWND ViewController::viewWindow() const { return view_->window(); }

void ViewController::forceRedraw() { view_->drawFrame(); }

std::optional<LRESULT> ViewController::handleTopLevelWindowProc(HWND window, UINT message,
                                                                WPARAM wparam, LPARAM lparam) {
  if (!engine_) return std::nullopt;
  return engine_->handleTopLevelWindowProc(window, message, wparam, lparam);
}

void resyncOutputStreams() {
  // The engine's own copy of the C++ runtime keeps its own stream objects.
  std::ios::sync_with_stdio(true);
  // A stream whose earlier write failed ignores further output until its error state is cleared.
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

}  // namespace vz::win32
