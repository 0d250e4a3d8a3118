// window-probe.exe: looks at a top-level window of another program under Wine, the way a test
// sees it from outside. "describe TITLE" prints what Windows reports about it, "count TITLE" how
// many visible top-level windows have that title, "restore TITLE" restores it from maximised as
// its user would, "minimise TITLE" minimises it, "close TITLE" asks it to close like its close
// button does, "texts TITLE" prints the texts of its child windows (a message box's message),
// "point TITLE" moves the pointer over its content as a user's mouse would.
#include "engine/win32/utf.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int describe(HWND window) {
  wchar_t className[256] = {};
  ::GetClassNameW(window, className, 256);
  RECT frame{}, client{};
  ::GetWindowRect(window, &frame);
  ::GetClientRect(window, &client);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ::GetWindowPlacement(window, &placement);
  const RECT& normal = placement.rcNormalPosition;
  std::printf("class: %s\n", vz::win32::toUtf8(className).value_or("?").c_str());
  std::printf("visible: %d\n", ::IsWindowVisible(window) ? 1 : 0);
  std::printf("maximised: %d\n", ::IsZoomed(window) ? 1 : 0);
  std::printf("minimised: %d\n", ::IsIconic(window) ? 1 : 0);
  std::printf("foreground: %d\n", ::GetForegroundWindow() == window ? 1 : 0);
  std::printf("frame: %ld,%ld %ldx%ld\n", frame.left, frame.top, frame.right - frame.left,
              frame.bottom - frame.top);
  std::printf("client: %ldx%ld\n", client.right - client.left, client.bottom - client.top);
  std::printf("restored: %ld,%ld %ldx%ld\n", normal.left, normal.top, normal.right - normal.left,
              normal.bottom - normal.top);
  std::printf("caption: %d\n", (::GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? 1 : 0);
  // The minimum size the window allows the user to drag it to.
  MINMAXINFO limits{};
  DWORD_PTR result = 0;
  if (::SendMessageTimeoutW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits),
                            SMTO_ABORTIFHUNG, 5000, &result)) {
    std::printf("minimum: %ldx%ld\n", limits.ptMinTrackSize.x, limits.ptMinTrackSize.y);
  }
  HWND child = ::GetWindow(window, GW_CHILD);
  if (child != nullptr) {
    RECT content{};
    ::GetWindowRect(child, &content);
    std::printf("content: %ld,%ld %ldx%ld\n", content.left, content.top, content.right - content.left,
                content.bottom - content.top);
  }
  return 0;
}

struct Count {
  const wchar_t* title;
  int visible = 0;
};

BOOL CALLBACK countVisible(HWND window, LPARAM lparam) {
  auto* count = reinterpret_cast<Count*>(lparam);
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  if (::IsWindowVisible(window) && std::wstring(title) == count->title) ++count->visible;
  return TRUE;
}

BOOL CALLBACK printChildText(HWND child, LPARAM) {
  wchar_t text[2048] = {};
  if (::GetWindowTextW(child, text, 2048) > 0) std::printf("%s\n", vz::win32::toUtf8(text).value_or("?").c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window-probe describe|count|restore|minimise|close|texts|point TITLE\n");
    return 2;
  }
  const std::wstring command = argv[1];
  if (command == L"count") {
    Count count{argv[2]};
    ::EnumWindows(&countVisible, reinterpret_cast<LPARAM>(&count));
    std::printf("%d\n", count.visible);
    return 0;
  }
  HWND window = ::FindWindowW(nullptr, argv[2]);
  if (window == nullptr) {
    std::fprintf(stderr, "window-probe: no window titled %s\n", vz::win32::toUtf8(argv[2]).value_or("?").c_str());
    return 1;
  }
  if (command == L"describe") return describe(window);
  if (command == L"restore") {
    ::ShowWindow(window, SW_RESTORE);
    return describe(window);
  }
  if (command == L"minimise") {
    ::ShowWindow(window, SW_MINIMIZE);
    return describe(window);
  }
  if (command == L"texts") {
    ::EnumChildWindows(window, &printChildText, 0);
    return 0;
  }
  if (command == L"point") {
    HWND content = ::GetWindow(window, GW_CHILD);
    if (content == nullptr) return 1;
    // Twice, at two places: a pointer that moves.
    return ::PostMessageW(content, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)) &&
                   ::PostMessageW(content, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20))
               ? 0
               : 1;
  }
  if (command == L"close") return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  std::fprintf(stderr, "window-probe: unknown command\n");
  return 2;
}
