#include "engine/atomic_file.hpp"

#include "engine/win32/utf.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace vz {
namespace {

// A failure with the system's own words for the code, e.g. "cannot replace C:\...: Access is
// denied."
class WindowsFileError : public std::system_error {
 public:
  WindowsFileError(DWORD code, const std::string& what, const std::filesystem::path& path)
      : std::system_error(static_cast<int>(code), std::system_category(),
                          what + " " + path.string() + ": " + win32::errorText(code)) {}
};

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& file, std::string_view content) {
  auto temp = file;
  temp += ".tmp-" + std::to_string(::GetCurrentProcessId());
  Handle out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) throw WindowsFileError(::GetLastError(), "cannot create", temp);

  auto abandon = [&](const char* what) {
    DWORD code = ::GetLastError();
    out.close();
    ::DeleteFileW(temp.c_str());
    throw WindowsFileError(code, what, temp);
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 24));
    DWORD n = 0;
    if (!::WriteFile(out.get(), content.data() + written, chunk, &n, nullptr)) abandon("cannot write");
    written += n;
  }
  // On the disk before the name points at it: a power cut leaves the old or the new content.
  if (!::FlushFileBuffers(out.get())) abandon("cannot flush");
  out.close();

  // MOVEFILE_WRITE_THROUGH returns only once the rename itself is on the disk.
  if (!::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    throw WindowsFileError(code, "cannot replace", file);
  }
}

}  // namespace vz
