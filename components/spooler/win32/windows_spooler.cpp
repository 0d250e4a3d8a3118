#include "components/spooler/win32/windows_spooler.hpp"

#include "channels/spooler.hpp"
#include "components/spooler/spooler_component.hpp"
#include "engine/channels.hpp"
#include "engine/win32/utf.hpp"

#include <windows.h>
// After windows.h: the spooler's functions and structures.
#include <winspool.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vz::components {
namespace {

constexpr wchar_t kRaw[] = L"RAW";

// The system's words for an error, with its number for a search.
std::string describe(DWORD code) { return win32::errorText(code) + " (" + std::to_string(code) + ")"; }
std::string lastError() { return describe(::GetLastError()); }

// Level 4 reads the spooler's own list (local printers and connections to shared ones) without
// asking any print server, so listing stays quick with a server out of reach.
std::vector<std::string> listPrinters() {
  constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  std::vector<BYTE> buffer;
  DWORD needed = 0;
  DWORD count = 0;
  // The list can grow between the two calls: ask again with the new size.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::EnumPrintersW(kFlags, nullptr, 4, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count)) {
      std::vector<std::string> names;
      const auto* printers = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
      for (DWORD i = 0; i < count; ++i) {
        // A name that is not valid UTF-16 could not be addressed again from the page's side.
        auto name = printers[i].pPrinterName != nullptr ? win32::toUtf8(printers[i].pPrinterName) : std::nullopt;
        if (name) names.push_back(std::move(*name));
      }
      return names;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      throw PlatformException(spooler_channel::kSpoolerUnavailable,
                              "The Windows print spooler did not list its printers: " + lastError());
    }
    buffer.assign(needed, 0);
  }
  throw PlatformException(spooler_channel::kSpoolerUnavailable,
                          "The Windows print spooler's printer list kept changing while it was read");
}

class PrinterHandle {
 public:
  explicit PrinterHandle(const std::string& printerName) {
    std::wstring name = win32::toUtf16(printerName);
    PRINTER_DEFAULTSW defaults{const_cast<wchar_t*>(kRaw), nullptr, PRINTER_ACCESS_USE};
    if (::OpenPrinterW(name.data(), &handle_, &defaults)) return;
    DWORD error = ::GetLastError();
    handle_ = nullptr;
    if (error == ERROR_INVALID_PRINTER_NAME || error == ERROR_INVALID_NAME) {
      throw PlatformException(spooler_channel::kNoSuchPrinter,
                              "The Windows print spooler has no printer named \"" + printerName + "\"");
    }
    throw PlatformException(spooler_channel::kSpoolerUnavailable,
                            "The Windows print spooler did not open \"" + printerName + "\": " + describe(error));
  }
  ~PrinterHandle() {
    if (handle_ != nullptr) ::ClosePrinter(handle_);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// WritePrinter may take fewer bytes than offered; the job counts only when every byte went in.
bool writeAll(HANDLE printer, const std::vector<std::uint8_t>& data, std::string& problem) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - offset, 1u << 20));
    DWORD written = 0;
    if (!::WritePrinter(printer, const_cast<std::uint8_t*>(data.data() + offset), chunk, &written)) {
      problem = "the data was not taken after " + std::to_string(offset) + " of " + std::to_string(data.size()) +
                " bytes: " + lastError();
      return false;
    }
    if (written == 0) {
      problem = "the printer took no more data after " + std::to_string(offset) + " of " +
                std::to_string(data.size()) + " bytes";
      return false;
    }
    offset += written;
  }
  return true;
}

SpoolerJobOutcome printRaw(const std::string& printerName, const std::vector<std::uint8_t>& data,
                           const std::string& documentName) {
  if (printerName.empty()) {
    throw PlatformException(spooler_channel::kNoSuchPrinter, "No printer name given");
  }
  PrinterHandle printer(printerName);
  std::wstring document = win32::toUtf16(documentName);
  DOC_INFO_1W info{document.data(), nullptr, const_cast<wchar_t*>(kRaw)};
  if (::StartDocPrinterW(printer.get(), 1, reinterpret_cast<BYTE*>(&info)) == 0) {
    return {false, "the job was not created: " + lastError()};
  }
  std::string problem;
  if (!::StartPagePrinter(printer.get())) {
    problem = "the page was not started: " + lastError();
  } else if (writeAll(printer.get(), data, problem) && !::EndPagePrinter(printer.get())) {
    problem = "the page was not finished: " + lastError();
  }
  if (!problem.empty()) {
    // Half a job of ESC/POS would print garbage or leave the printer in the middle of a command.
    ::AbortPrinter(printer.get());
    return {false, problem};
  }
  if (!::EndDocPrinter(printer.get())) {
    return {false, "the job was not accepted: " + lastError()};
  }
  return {true, {}};
}

}  // namespace

void WindowsSpooler::registerWithRegistrar(win32::ComponentRegistrar&) { registerComponent(); }

void WindowsSpooler::registerComponent() {
  registerSpoolerChannel({"The Windows print spooler", listPrinters, printRaw});
}

}  // namespace vz::components
