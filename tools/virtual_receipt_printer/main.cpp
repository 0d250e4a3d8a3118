// virtual-receipt-printer: an ESC/POS receipt printer on TCP for integrators and tests. Every
// connection is one job: its commands are listed by name on standard output and the paper it
// would have printed is written as a PNG. It answers the real-time status requests (DLE EOT n)
// as a receipt printer does, with the paper and cover state it is started with.
#include "tools/virtual_receipt_printer/escpos_decoder.hpp"
#include "tools/virtual_receipt_printer/paper.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>

namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace vz::printer_sim;

// Printed on standard output by --help, and on standard error after a problem by usageError.
constexpr const char* kUsage =
    "usage: virtual-receipt-printer [--address ADDRESS] [--port PORT] [--output DIR] [--width DOTS] [--jobs N]\n"
    "                               [--paper out|near-end|ok] [--cover open] [--no-status | --status-as-text]\n"
    "  --address  where to listen (default 127.0.0.1; 0.0.0.0 for the whole network)\n"
    "  --port     TCP port (default 9100; 0 picks a free one)\n"
    "  --output   folder for the receipts, receipt-0001.png and so on (default: the current folder)\n"
    "  --width    paper width in dots (default 576, an 80 mm roll; 384 for 58 mm)\n"
    "  --jobs     stop after this many jobs (default: run until interrupted)\n"
    "  --paper    what the paper roll sensor reports to DLE EOT 4 (default ok)\n"
    "  --cover    open: the offline cause (DLE EOT 2) reports an open cover\n"
    "  --no-status       answer no status request (a printer that stays silent)\n"
    "  --status-as-text  print status requests as text (a printer without status support)\n";

enum class PaperState { ok, nearEnd, out };
enum class StatusReplies { answer, silent, asText };

struct Options {
  std::string address = "127.0.0.1";
  int port = 9100;
  fs::path output = ".";
  int width = 576;
  std::optional<long> jobs;
  PaperState paper = PaperState::ok;
  bool coverOpen = false;
  StatusReplies status = StatusReplies::answer;
};

// Ends the process with code 2 and never returns, so number and parse need no path for a rejected
// argument.
[[noreturn]] void usageError(const std::string& problem) {
  std::cerr << "virtual-receipt-printer: " << problem << "\n" << kUsage;
  std::exit(2);
}

// The whole text must be a number: from_chars stops at the first character it cannot use, so "80x"
// leaves end short of the text's end and is refused. Empty text and values too large for a long
// come back as an error in ec. Both limits are allowed values.
long number(const std::string& text, long min, long max, const std::string& option) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    usageError(option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

// Reads the arguments left to right, so a repeated option keeps its last value.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    // These two take no value and must be handled before the code below, which consumes the next
    // argument for every other option.
    if (arg == "--no-status" || arg == "--status-as-text") {
      options.status = arg == "--no-status" ? StatusReplies::silent : StatusReplies::asText;
      continue;
    }
    // Runs before the name is looked at, hence the double wording: an unknown option in last place
    // ends here, one followed by another word reaches the final else.
    if (i + 1 >= argc) usageError("unknown option or missing value: " + arg);
    std::string value = argv[++i];
    if (arg == "--address") options.address = value;
    else if (arg == "--port") options.port = static_cast<int>(number(value, 0, 65535, arg));
    else if (arg == "--output") options.output = value;
    else if (arg == "--width") options.width = static_cast<int>(number(value, 8, 4096, arg));
    else if (arg == "--jobs") options.jobs = number(value, 1, 1000000, arg);
    else if (arg == "--paper" && value == "ok") options.paper = PaperState::ok;
    else if (arg == "--paper" && value == "near-end") options.paper = PaperState::nearEnd;
    else if (arg == "--paper" && value == "out") options.paper = PaperState::out;
    else if (arg == "--paper") usageError("--paper takes out, near-end or ok");
    else if (arg == "--cover" && value == "open") options.coverOpen = true;
    else if (arg == "--cover") usageError("--cover takes open");
    else usageError("unknown option: " + arg);
  }
  return options;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line, so a test reading through a pipe sees each line at once and not when the
  // buffer fills.
  std::fflush(stdout);
}

// The status byte a printer answers to DLE EOT n: the fixed bits 0xx1xx10 and the state's bits.
std::uint8_t statusByte(const Options& options, int n) {
  const bool paperOut = options.paper == PaperState::out;
  // Paper that is out also counts as low, so DLE EOT 4 sets both pairs of bits: 0x12 | 0x0C | 0x60
  // = 0x7E when out, 0x1E when only near the end.
  const bool paperLow = options.paper != PaperState::ok;
  std::uint8_t b = 0x12;
  switch (n) {
    case 1: if (paperOut || options.coverOpen) b |= 0x08; break;                    // offline
    case 2: b |= (options.coverOpen ? 0x04 : 0) | (paperOut ? 0x20 : 0); break;     // cover, paper end stop
    case 4: b |= (paperLow ? 0x0C : 0) | (paperOut ? 0x60 : 0); break;              // near end, out
    default: break;
  }
  return b;
}

// "^P^D^D": the request bytes as a printer without status support puts them on paper.
Command requestAsText(const Command& request) {
  Command text;
  text.kind = CommandKind::text;
  text.name = "text";
  // Adding '@' to a control code gives its caret letter: 4 becomes 'D', 1 becomes 'A'. The mask
  // keeps the result between '@' and '_' for any byte; a request without a parameter is shown as
  // 0.
  text.text = std::string("^P^D^") + static_cast<char>('@' + (request.parameters.empty() ? 0 : request.parameters[0] & 0x1F));
  text.description = "\"" + text.text + "\"";
  return text;
}

// One instance in main, shared by reference with the listener and every job. jobsStarted numbers
// the jobs and limits accepting; jobsDone decides when to stop. Only the thread in io.run()
// touches it once jobs run, so there is no lock.
struct Printer {
  Options options;
  long jobsDone = 0;
  long jobsStarted = 0;
  asio::io_context* io = nullptr;
};

// The socket is moved into the coroutine and closes when the job ends. Jobs can overlap, taking
// turns at each co_await, so their output lines may interleave.
asio::awaitable<void> serveJob(Printer& printer, tcp::socket socket, long number) {
  std::string peer;
  // remote_endpoint throws if the peer has already gone; the job is still served, under an unknown
  // name.
  try {
    auto endpoint = socket.remote_endpoint();
    peer = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  } catch (...) {
    peer = "unknown";
  }
  say("job " + std::to_string(number) + " from " + peer);
  EscPosDecoder decoder;
  Paper paper(printer.options.width);
  std::size_t commands = 0;
  std::size_t bytes = 0;
  std::vector<std::uint8_t> replies;
  // A plain lambda cannot co_await, so it only collects the status bytes in replies; the read loop
  // sends them.
  auto print = [&](const std::vector<Command>& decoded) {
    for (const auto& decodedCommand : decoded) {
      Command command = decodedCommand;
      // Decided before the command may be swapped for its text form. In answer mode no swap takes
      // place, so parameters[0] below exists.
      const bool statusRequest = command.name == "DLE EOT" && !command.parameters.empty();
      if (statusRequest && printer.options.status == StatusReplies::asText) command = requestAsText(command);
      say("  " + describe(command));
      paper.print(command);
      ++commands;
      if (statusRequest && printer.options.status == StatusReplies::answer) {
        replies.push_back(statusByte(printer.options, command.parameters[0]));
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", replies.back());
        say(std::string("  answered ") + hex);
      }
    }
  };
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
    // Bytes are handled before the error is looked at, so data that arrives together with an error
    // still reaches the paper.
    if (n > 0) {
      bytes += n;
      print(decoder.feed(std::span<const std::uint8_t>(buffer.data(), n)));
      if (!replies.empty()) {
        // The write refers to the storage of replies, which must stay unchanged until it
        // completes; clear() therefore follows the await.
        auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(replies), asio::experimental::as_tuple(asio::use_awaitable));
        (void)written;
        if (writeError) say("job " + std::to_string(number) + ": the status answer could not be sent");
        replies.clear();
      }
    }
    // The peer closing the connection arrives here as an error and is the normal end of a job. A
    // broken connection ends it the same way, and the receipt is written from what came.
    if (ec) break;
  }
  // Order matters: the decoder's last commands must be printed before the paper empties its line
  // buffer, and both must happen before the PNG is written.
  print(decoder.finish());
  paper.finish();
  char name[32];
  // Job 7 gives receipt-0007.png; larger numbers simply get longer. Even a 19-digit number fits,
  // with 8 + 19 + 4 characters and the terminator filling all 32.
  std::snprintf(name, sizeof name, "receipt-%04ld.png", number);
  fs::path file = printer.options.output / name;
  try {
    paper.writePng(file);
    say("job " + std::to_string(number) + ": " + std::to_string(bytes) + " bytes, " + std::to_string(commands) +
        " commands, " + std::to_string(paper.cuts()) + " cuts, paper " + std::to_string(paper.width()) + " x " +
        std::to_string(paper.height()) + " dots -> " + file.string());
  } catch (const std::exception& e) {
    say(std::string("job ") + std::to_string(number) + ": " + e.what());
  }
  // A job whose PNG failed counts as done too. With --jobs 2 and two overlapping connections, the
  // first to finish leaves the loop running and the second stops it.
  if (printer.options.jobs && ++printer.jobsDone >= *printer.options.jobs) printer.io->stop();
}

// Returns once the last permitted job has started, not finished. The pending signal wait keeps
// io.run() going until that job calls stop().
asio::awaitable<void> listen(Printer& printer, tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    long number = ++printer.jobsStarted;
    asio::co_spawn(acceptor.get_executor(), serveJob(printer, std::move(socket), number), asio::detached);
    if (printer.options.jobs && printer.jobsStarted >= *printer.options.jobs) co_return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Printer printer;
  printer.options = parse(argc, argv);
  std::error_code ec;
  // With the error code this does not throw. A folder that cannot be used shows up later, job by
  // job, when its PNG cannot be written.
  fs::create_directories(printer.options.output, ec);

  asio::io_context io;
  printer.io = &io;
  tcp::acceptor acceptor(io);
  try {
    tcp::endpoint endpoint(asio::ip::make_address(printer.options.address), static_cast<unsigned short>(printer.options.port));
    acceptor.open(endpoint.protocol());
    // Must be set before bind; it lets a restarted printer take its port while old connections
    // still linger in the system.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::cerr << "virtual-receipt-printer: cannot listen on " << printer.options.address << ":" << printer.options.port
              << ": " << e.what() << "\n";
    return 3;
  }
  // Asked of the socket and not taken from the options, because port 0 is replaced by the one the
  // system picked.
  auto bound = acceptor.local_endpoint();
  say("Virtual receipt printer listening on " + bound.address().to_string() + ":" + std::to_string(bound.port()) +
      ", paper " + std::to_string(printer.options.width) + " dots, receipts go to " + printer.options.output.string());

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Runs inside io.run() as an ordinary handler. Jobs still open at that moment are dropped
  // without a PNG.
  signals.async_wait([&](const std::error_code&, int) { io.stop(); });
  asio::co_spawn(io, listen(printer, acceptor), asio::detached);
  io.run();
  return 0;
}
