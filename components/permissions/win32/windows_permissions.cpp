#include "components/permissions/win32/windows_permissions.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/channels.hpp"

#include <asio/awaitable.hpp>
#include <windows.h>

namespace vz::components {
namespace {

// Where Windows keeps the location switches: the whole device's (HKLM), the user's, and the
// user's one for desktop programs ("NonPackaged"). Each holds "Allow" or "Deny" under "Value".
constexpr wchar_t kLocationConsent[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";

// A switch that is not set follows Windows' default, which is to allow. One that is set but cannot
// be read (no access, a value of another type or length, a text other than "Allow") counts as
// off: location is never handed out on a guess.
bool denied(HKEY root, const std::wstring& key) {
  wchar_t value[32] = {};
  DWORD size = sizeof value;
  const LSTATUS status = ::RegGetValueW(root, key.c_str(), L"Value", RRF_RT_REG_SZ, nullptr, value, &size);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return true;
  return std::wstring(value) != L"Allow";
}

asio::awaitable<Value> answer(std::string method, Value arguments) {
  if (method != "request") throw MissingImplementation(method, channel_names::kPermissions);
  co_return WindowsPermissions::status(textArgument(arguments, method, "permission"));
}

}  // namespace

void WindowsPermissions::registerWithRegistrar(win32::ComponentRegistrar&) {
  channels().setMethodHandler(channel_names::kPermissions,
                              [](const std::string& method, const Value& arguments) {
                                return answer(method, arguments);
                              });
}

std::string WindowsPermissions::status(const std::string& permission) {
  if (permission != "location") return "granted";
  const std::wstring key = kLocationConsent;
  if (denied(HKEY_LOCAL_MACHINE, key) || denied(HKEY_CURRENT_USER, key) ||
      denied(HKEY_CURRENT_USER, key + L"\\NonPackaged")) {
    return "denied";
  }
  return "granted";
}

}  // namespace vz::components
