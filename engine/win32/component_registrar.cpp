/*
 * Keeps message delegates under growing ids and offers each message to them in id order, which is
 * therefore the order of adding, and finds the window around a view.
 */
#include "engine/win32/component_registrar.hpp"

namespace vz::win32 {

int TopLevelWindowProcDelegates::add(TopLevelWindowProcDelegate delegate) {
  int id = nextId_++;
  delegates_.emplace(id, std::move(delegate));
  return id;
}

void TopLevelWindowProcDelegates::remove(int id) { delegates_.erase(id); }

std::optional<LRESULT> TopLevelWindowProcDelegates::handle(HWND window, UINT message, WPARAM wparam,
                                                          LPARAM lparam) {
  for (auto& [id, delegate] : delegates_) {
    // An answer of 0 still ends the loop: the test is whether the optional holds a value, not what
    // the LRESULT is.
    if (auto result = delegate(window, message, wparam, lparam)) return result;
  }
  return std::nullopt;
}

HWND topLevelWindowOf(HWND view) {
  if (!::IsWindow(view)) return nullptr;
  HWND root = ::GetAncestor(view, GA_ROOT);
  // Before the host placed the view, its root is the view itself.
  return root == view ? nullptr : root;
}

}  // namespace vz::win32
