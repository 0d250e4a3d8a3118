// The data folder's one shell on Windows: a mutex named after the folder, owned by the shell (the
// system abandons it when the shell ends, however it ends), and a message-only window of the same
// name to which later starts send their arguments as WM_COPYDATA.
#include "engine/shell_instance.hpp"

#include "engine/win32/shell_instance_win32.hpp"

#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/win32/utf.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <type_traits>

namespace vz {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kWindowClass[] = L"VavederezoShellInstance";
// Marks our WM_COPYDATA among others a window could receive.
constexpr ULONG_PTR kHandOverTag = 0x565A4831;  // "VZH1"
// Between two tries of a later start (the running shell may be between its mutex and its window).
constexpr auto kRetryPause = std::chrono::milliseconds(50);

struct MutexCloser {
  void operator()(HANDLE mutex) const { ::CloseHandle(mutex); }
};
using MutexHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, MutexCloser>;

std::string folderText(const fs::path& path) { return win32::toUtf8(path.wstring()).value_or("?"); }

class Win32ShellInstance final : public ShellInstance {
 public:
  Win32ShellInstance(HANDLE mutex, fs::path folder) : mutex_(mutex), folder_(std::move(folder)) {}
  ~Win32ShellInstance() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  void onLaterStart(LaterStartHandler handler) override { handler_ = std::move(handler); }

  bool listen(const std::wstring& name) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Win32ShellInstance::windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassW(&windowClass);  // fails harmlessly when registered already
    window_ = ::CreateWindowExW(0, kWindowClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    return window_ != nullptr;
  }

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_COPYDATA) {
      auto* self = reinterpret_cast<Win32ShellInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      return self != nullptr && self->take(*data) ? TRUE : FALSE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  bool take(const COPYDATASTRUCT& data) noexcept {
    if (data.dwData != kHandOverTag || data.lpData == nullptr || data.cbData > kMaxHandOverSize) return false;
    auto handOver = decodeHandOver(std::string_view(static_cast<const char*>(data.lpData), data.cbData));
    if (!handOver) {
      debugLog("The shell's window received something that is not a hand-over; ignored");
      return false;
    }
    debugLog(handOverTakenLine(*handOver));
    if (handler_) invokeGuarded([&] { handler_(*handOver); });
    return true;
  }

  HANDLE mutex_;
  fs::path folder_;
  HWND window_ = nullptr;
  LaterStartHandler handler_;
};

}  // namespace

namespace win32 {

std::wstring shellInstanceName(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  std::wstring text = (error ? folder : absolute).lexically_normal().wstring();
  for (auto& c : text) {
    if (c == L'/') c = L'\\';
  }
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();  // "C:\" keeps its one
  if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  // FNV-1a over the UTF-16 code units: a name, not a secret.
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t digits[17];
  std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(L"vavederezo-shell-") + digits;
}

}  // namespace win32

std::unique_ptr<ShellInstance> claimDataFolder(const fs::path& folder, const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::wstring name = win32::shellInstanceName(folder);
  MutexHandle mutex(::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
  if (!mutex) {
    throw ShellClaimError("cannot create the mutex of the data folder " + folderText(folder) + ": " +
                          win32::errorText(::GetLastError()));
  }
  std::optional<std::string> line;
  DWORD runningPid = 0;
  for (;;) {
    // Abandoned: the shell that owned it was killed; the folder is this start's now.
    DWORD wait = ::WaitForSingleObject(mutex.get(), 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      auto instance = std::make_unique<Win32ShellInstance>(mutex.release(), folder);
      if (!instance->listen(name)) {
        debugLog("Later starts cannot reach this shell: no window for them: " + win32::errorText(::GetLastError()));
      }
      return instance;
    }
    if (!line) {
      HandOver handOver;
      handOver.pid = static_cast<long long>(::GetCurrentProcessId());
      handOver.arguments = arguments;
      line = encodeHandOver(handOver);
    }
    if (HWND running = ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, name.c_str())) {
      ::GetWindowThreadProcessId(running, &runningPid);
      // This start came from the user: it may hand the right to come to the front to the shell.
      ::AllowSetForegroundWindow(runningPid);
      COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(line->size()), line->data()};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      DWORD_PTR answer = FALSE;
      if (left > 0 &&
          ::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, static_cast<UINT>(left), &answer) != 0 &&
          answer == TRUE) {
        debugLog("Handed over to the shell already running for the data folder " + folderText(folder) + " (pid " +
                 std::to_string(runningPid) + ")");
        return nullptr;
      }
    }
    if (Clock::now() + kRetryPause >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  throw ShellClaimError("the shell already running for the data folder " + folderText(folder) + " (pid " +
                        (runningPid != 0 ? std::to_string(runningPid) : std::string("unknown")) +
                        ") does not answer within " + std::to_string(limit.count()) + " ms; not starting a second one");
}

}  // namespace vz
