// vavederezo-headless: runs the application module with no window. The browser is a JSON-lines
// pipe: bridge calls come in on standard input, replies and browser actions go out on standard
// output, the debug console goes to standard error.
#include "engine/async/loop.hpp"
#include "engine/debug_log.hpp"
#include "engine/module.hpp"
#include "engine/paths.hpp"
#include "tools/headless/process.hpp"
#include "tools/headless/headless_session.hpp"
#include "tools/headless/line_reader.hpp"
#include "tools/headless/native_components.hpp"
#include "tools/headless/pipe_browser_platform.hpp"
#include "tools/headless/stub_components.hpp"
#include "tools/device_printer_simulator/device_printer_simulator.hpp"
#include "tools/headless/pipe_output.hpp"
#include "tools/payment_app_simulator/payment_app_simulator.hpp"
#include "tools/s_pos_app_simulator/s_pos_app_simulator.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

// 16,777,216 bytes. This bounds the memory one unfinished input line can take: a longer line is
// dropped by the reader and reported through handleLineTooLong().
constexpr std::size_t kMaxLineLength = 16 * 1024 * 1024;

constexpr const char* kUsage =
    "usage: vavederezo-headless [--data-dir DIR] [--displays N]\n"
    "                           [--payment-app approve|decline|cancel|empty|malformed]\n"
    "                           [--payment-app-delay MS]\n"
    "                           [--s-pos-app approve|decline|empty]\n"
    "                           [--device-printer sunmi|imin|ciontek] [--device-printer-status TEXT]\n"
    "Reads one bridge call per line on standard input:\n"
    "  {\"id\": 1, \"call\": \"device_identifier\", \"args\": []}\n"
    "and answers one line per call on standard output.\n";

// An empty optional means the option was not given, and main() then leaves that feature alone.
// This is why displays is optional: "--displays 0" still calls installSimulatedDisplays(0), while
// leaving the option out makes no call. paymentAppDelay is read only when paymentApp is set.
struct Options {
  std::optional<std::string> dataDir;
  std::optional<int> displays;
  std::optional<vz::tools::PaymentAppMode> paymentApp;
  std::chrono::milliseconds paymentAppDelay{0};
  std::optional<vz::tools::SPosAppMode> sPosApp;
  std::optional<vz::tools::DevicePrinterKind> devicePrinter;
  std::optional<std::string> devicePrinterStatus;
};

// Accepts the text only if all of it is one decimal number within min and max, both included.
// from_chars stops at the first character it can't use, so "12ms" leaves end short of the text's
// end and gives none. Empty text, a leading space or plus sign, and a value too large for long
// give none as well.
std::optional<long> parseNumber(const std::string& text, long min, long max) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Ends the process with code 2. Since it never returns, parseOptions() can use an optional right
// after checking it.
[[noreturn]] void usageError(const std::string& problem) {
  std::cerr << "vavederezo-headless: " << problem << "\n" << kUsage;
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Tested before the check for a value, because help is the only option that takes none and may
    // stand last.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    // Every remaining option needs a value, so a last argument ends here whether it is known or
    // not; the message therefore names both causes.
    if (i + 1 >= argc) usageError("unknown option or missing value: " + arg);
    // Takes the next argument as it is, even one that begins with dashes: "--data-dir --help" sets
    // the folder to "--help".
    std::string value = argv[++i];
    if (arg == "--data-dir") {
      options.dataDir = value;
    } else if (arg == "--displays") {
      auto n = parseNumber(value, 0, 16);
      if (!n) usageError("--displays takes a number from 0 to 16");
      options.displays = static_cast<int>(*n);
    } else if (arg == "--payment-app") {
      options.paymentApp = vz::tools::parsePaymentAppMode(value);
      if (!options.paymentApp) usageError("unknown payment-app mode: " + value);
    } else if (arg == "--payment-app-delay") {
      // At most ten minutes.
      auto ms = parseNumber(value, 0, 600000);
      if (!ms) usageError("--payment-app-delay takes milliseconds from 0 to 600000");
      options.paymentAppDelay = std::chrono::milliseconds(*ms);
    } else if (arg == "--s-pos-app") {
      options.sPosApp = vz::tools::parseSPosAppMode(value);
      if (!options.sPosApp) usageError("unknown S-POS app mode: " + value);
    } else if (arg == "--device-printer") {
      options.devicePrinter = vz::tools::parseDevicePrinterKind(value);
      if (!options.devicePrinter) usageError("unknown device printer: " + value);
    } else if (arg == "--device-printer-status") {
      options.devicePrinterStatus = value;
    } else {
      usageError("unknown option: " + arg);
    }
  }
  // Checked after the loop so the two options can come in either order. An empty devicePrinter
  // also compares unequal to sunmi, so a status without any printer is refused too.
  if (options.devicePrinterStatus && options.devicePrinter != vz::tools::DevicePrinterKind::sunmi) {
    usageError("--device-printer-status sets the Sunmi printer's status: it needs --device-printer sunmi");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because parseOptions() may already print the usage text.
  vz::headless::useLineFeedLineEnds();
  Options options = parseOptions(argc, argv);
  if (options.dataDir) vz::headless::setEnvironmentVariable("VAVEDEREZO_DATA_DIR", *options.dataDir);

  vz::setDebugLogSink([](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
  });

  vz::headless::PipeBrowserPlatform platform;
  vz::setBrowserPlatform(&platform);
  vz::headless::installWindowShellStub();
  vz::headless::installPermissionsStub();
  vz::headless::registerNativeComponents();
  if (options.displays) vz::headless::installSimulatedDisplays(*options.displays);
  // Device printers only when simulated.
  if (options.devicePrinter) {
    vz::tools::DevicePrinterOptions printer{*options.devicePrinter};
    if (options.devicePrinterStatus) printer.sunmiStatus = *options.devicePrinterStatus;
    vz::tools::installDevicePrinterSimulator(printer, [](const vz::Value& line) { vz::headless::writeLine(line); });
  }
  // A simulator that can't be installed ends the run with code 2, like a bad option; a module that
  // fails to start gives 1.
  try {
    if (options.paymentApp) vz::tools::installPaymentAppSimulator(*options.paymentApp, options.paymentAppDelay);
    if (options.sPosApp) vz::tools::installSPosAppSimulator(*options.sPosApp);
  } catch (const std::exception& e) {
    std::cerr << "vavederezo-headless: " << e.what() << "\n";
    return 2;
  }

  // The reader's handlers capture session and inputEnded by reference, and input keeps a reference
  // to the reader, so each must be declared before the one that uses it.
  vz::headless::HeadlessSession session(platform);
  bool inputEnded = false;
  vz::headless::LineReader reader(kMaxLineLength,
                                  {[&](std::string_view line) { session.handleLine(line); },
                                   [&] { session.handleLineTooLong(); },
                                   [&] { inputEnded = true; }});
  vz::headless::StandardInput input(reader);

  try {
    vz::runApplicationModule(vz::paths::dataDir() / "app.so", {});
  } catch (const std::exception& e) {
    std::cerr << "vavederezo-headless: " << e.what() << "\n";
    return 1;
  }
  // Reading begins only once the module has started without an exception, so a failed start
  // consumes no input.
  input.start();
  // Both conditions are needed. Before the first line no call is running, yet input is still to
  // come; at the end of input, calls may still be unanswered. With three calls piped in and the
  // pipe closed, the loop goes on until the count has fallen from 3 to 0.
  vz::runLoopUntil([&] { return inputEnded && session.runningCalls() == 0; });

  // Background services (a listening ZVT server, a pending reload) end with the process; their
  // destructors would run after the loop they belong to.
  vz::headless::endProcess(0);
}
