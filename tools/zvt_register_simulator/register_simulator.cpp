/*
 * Reads the program's arguments and plays the listed commands over one session, giving back the
 * process's exit code. parseCommandLine() checks the whole line first, so a mistake in the last
 * command shows before anything is sent. runRegisterSimulator() then connects, runs the dialogues
 * one by one and goes on after a failed one as long as its result says the session can continue.
 * The exit code starts at 0 and can only rise.
 */
#include "tools/zvt_register_simulator/register_simulator.hpp"

#include <cmath>

namespace vz::regsim {

// The header's extern declaration gives this constant external linkage, which a const at namespace
// scope lacks by itself. The defaults and exit codes in the text repeat SessionOptions and the
// kExit constants, so they change together.
const char* const kUsage = R"(Usage: zvt-register-simulator [options] COMMAND...

Plays a cash register against a ZVT terminal (such as the vavederezo ZVT proxy) over TCP and prints
every APDU decoded. Exit code 0 when every dialogue ended with a positive completion, 1 when one
did not, 2 for a usage error, 3 when the connection failed or broke.

Options:
  --host HOST           terminal address (default 127.0.0.1)
  --port PORT           terminal port (required)
  --stx                 STX frames (02, length, APDU, XOR check byte) instead of bare APDUs
  --timeout S           time limit of each dialogue in seconds (default 120)
  --trailing-wait S     silence after a completion that ends the dialogue (default 1)
  --help                this text

Commands (run in order over one connection):
  register              registration 06 00
  pay AMOUNT            payment 06 01 of AMOUNT euro (12.50)
  refund AMOUNT         refund 06 31
  reverse [--receipt N] reversal 06 30, of receipt number N if given
  status                status enquiry 05 01
  receipt               repeat receipt 06 20
  totals                send totals 06 10
  end-of-day            end of day 06 50
  abort                 abort 06 B0
  logoff                log off 06 02
  raw "HEX"             any APDU, e.g. raw "06 99 00"
)";

namespace {

// The number must fill the text to its end: in "10s" std::stod stops after two of three
// characters, and the option is refused.
Clock::duration secondsOption(const std::string& name, const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // std::stod also reads "nan", which neither range comparison catches, hence isfinite. A day at
  // most keeps the conversion to Clock's ticks far from overflow.
  if (used != text.size() || !std::isfinite(value) || value < 0 || value > 86400) {
    throw UsageError(name + " needs a number of seconds, not " + text);
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool havePort = false;
  std::size_t i = 0;
  // Takes the next argument as it stands and steps over it; `arg` still refers to the option
  // itself.
  auto value = [&](const std::string& option) -> const std::string& {
    if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
    return arguments[++i];
  };
  for (; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      return line;
    } else if (arg == "--host") {
      line.options.host = value(arg);
    } else if (arg == "--port") {
      const std::string& text = value(arg);
      // Five digits at most keep std::stoi in range; 99999 is then caught by the upper bound.
      bool digits = !text.empty() && text.size() <= 5 &&
                    text.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoi(text) < 1 || std::stoi(text) > 65535) {
        throw UsageError("--port needs a port number (1 to 65535), not " + text);
      }
      line.options.port = static_cast<std::uint16_t>(std::stoi(text));
      havePort = true;
    } else if (arg == "--stx") {
      line.options.stx = true;
    } else if (arg == "--timeout") {
      line.options.dialogueTimeout = secondsOption(arg, value(arg));
    } else if (arg == "--trailing-wait") {
      line.options.trailingWait = secondsOption(arg, value(arg));
    } else if (arg.rfind("--", 0) == 0) {
      throw UsageError("unknown option: " + arg);
    } else {
      // The first word without -- starts the commands; what follows, such as --receipt, is left to
      // parseCommands().
      break;
    }
  }
  if (!havePort) throw UsageError("--port is required");
  line.commands = parseCommands(std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end()));
  if (line.commands.empty()) throw UsageError("no command given (e.g. register, pay 12.50)");
  return line;
}

// Takes the command line by value, so the coroutine owns it while it is suspended.
asio::awaitable<int> runRegisterSimulator(CommandLine commandLine, RegisterSession::Output out,
                                          RegisterSession::Output err) {
  const auto& options = commandLine.options;
  RegisterSession session(options, out);
  try {
    co_await session.connect();
  } catch (const ConnectionFailure& failure) {
    err(failure.what());
    co_return kExitConnection;
  }
  out("Connected to " + options.host + ":" + std::to_string(options.port) + " (" +
      (options.stx ? "STX frames" : "bare APDUs") + ")");

  int exitCode = kExitAllPositive;
  for (std::size_t i = 0; i < commandLine.commands.size(); ++i) {
    auto result = co_await session.run(commandLine.commands[i]);
    if (!result.positive) exitCode = kExitDialogueFailed;
    if (!result.canContinue) {
      if (i + 1 < commandLine.commands.size()) {
        err("Stopping: " + result.outcome + "; " + std::to_string(commandLine.commands.size() - i - 1) +
            " command(s) not run");
      }
      // A lost connection outranks a failed dialogue; a timeout leaves the code at 1.
      if (result.connectionLost) exitCode = kExitConnection;
      break;
    }
  }
  session.close();
  co_return exitCode;
}

}  // namespace vz::regsim
