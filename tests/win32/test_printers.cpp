// test-printers.exe: sets up printers in a Wine prefix the way an administrator installs them on
// Windows (a driver, then a printer on a port), and lists them as the spooler itself orders them.
//   add NAME PORT DATAFILE   a printer on PORT (under Wine a Linux path: jobs land in that file)
//   list                     the spooler's printers, one name a line
//   remove NAME
// Exit code 0 on success, 1 with the system's reason on standard error.
#include "engine/win32/utf.hpp"

#include <windows.h>
// After windows.h: the spooler's functions and structures.
#include <winspool.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kDriver[] = L"vavederezo test receipt driver";

int failed(const char* what) {
  DWORD code = ::GetLastError();
  std::fprintf(stderr, "%s: %s (%lu)\n", what, vz::win32::errorText(code).c_str(), code);
  return 1;
}

// Wine's PostScript driver stands in: a raw job never reaches a driver.
int add(std::wstring name, std::wstring port, std::wstring dataFile) {
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<wchar_t*>(kDriver);
  driver.pDriverPath = const_cast<wchar_t*>(L"wineps.drv");
  driver.pConfigFile = const_cast<wchar_t*>(L"wineps.drv");
  driver.pDataFile = dataFile.data();
  driver.pDefaultDataType = const_cast<wchar_t*>(L"RAW");
  if (!::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY) &&
      ::GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
    return failed("AddPrinterDriverEx");
  }
  PRINTER_INFO_2W printer{};
  printer.pPrinterName = name.data();
  printer.pPortName = port.data();
  printer.pDriverName = const_cast<wchar_t*>(kDriver);
  printer.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
  printer.pDatatype = const_cast<wchar_t*>(L"RAW");
  HANDLE handle = ::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
  if (handle == nullptr) return failed("AddPrinter");
  ::ClosePrinter(handle);
  return 0;
}

int list() {
  constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, count = 0;
  ::EnumPrintersW(kFlags, nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed + 1);
  if (!::EnumPrintersW(kFlags, nullptr, 1, buffer.data(), needed, &needed, &count)) return failed("EnumPrinters");
  const auto* printers = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) std::printf("%s\n", vz::win32::toUtf8(printers[i].pName).value_or("?").c_str());
  return 0;
}

int remove(std::wstring name) {
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!::OpenPrinterW(name.data(), &handle, &access)) return failed("OpenPrinter");
  bool deleted = ::DeletePrinter(handle);
  int result = deleted ? 0 : failed("DeletePrinter");
  ::ClosePrinter(handle);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == L"add") return add(args[1], args[2], args[3]);
  if (args.size() == 1 && args[0] == L"list") return list();
  if (args.size() == 2 && args[0] == L"remove") return remove(args[1]);
  std::fprintf(stderr, "usage: test-printers add NAME PORT DATAFILE | list | remove NAME\n");
  return 2;
}
