/*
 * Turns program arguments into a CommandLine and plays the terminal on a listening TCP socket with
 * the options found there. parseCommandLine does no I/O and reports bad input by throwing
 * UsageError, so a wrong option shows before a port is opened. runTerminalSimulator then builds a
 * TerminalServer, whose constructor already listens, and awaits serve, which gives each accepted
 * socket to a TerminalSession and waits for it to finish before accepting again. The output
 * callback is shared by the server and its sessions, so their lines end up in one log.
 */
#include "tools/opi_terminal_simulator/terminal_simulator.hpp"

#include "engine/async/loop.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>

namespace vz::opisim {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this translation unit. The defaults and option names are
// written out by hand, so a change in CommandLine, TerminalOptions or parseCommandLine has to be
// repeated here.
const char* const kUsage =
    "usage: opi-terminal-simulator [options]\n"
    "Plays an OPI card terminal on TCP: answers Login, CardPayment and Logoff (four-byte length +\n"
    "ISO-8859-1 XML) and prints every frame decoded (<- from the point of sale, -> to it).\n"
    "\n"
    "  --host HOST            address to listen on (default 127.0.0.1)\n"
    "  --port PORT            port to listen on (default 20002; 0 picks a free one)\n"
    "  --result RESULT        OverallResult of the CardPayment response (default Success)\n"
    "  --login-result RESULT  OverallResult of the Login response (default Success)\n"
    "  --logoff-result RESULT OverallResult of the Logoff response (default Success)\n"
    "  --device-requests      before answering a payment, send a text for the cashier display and\n"
    "                         a receipt for the printer, each waiting for its device response\n"
    "  --delay MS             wait this long before each answer\n"
    "  --payment-delay S      the customer takes S seconds (decimals allowed) before the payment is\n"
    "                         answered; an AbortRequest meanwhile ends it with OverallResult Aborted\n"
    "  --style STYLE          write the answers' attributes as single ('2'), spaced (= \"2\") or\n"
    "                         entity (the last character as a reference, \"Succes&#115;\")\n"
    "  --silent TYPE          never answer requests of this RequestType (Login, CardPayment,\n"
    "                         Logoff); may be given more than once. An AbortRequest for a silent\n"
    "                         CardPayment ends it with OverallResult Aborted\n"
    "  --device-form FORM     device requests wrapped in a ServiceRequest (wrapped, the default) or\n"
    "                         as a top-level DeviceRequest (top-level), as the standard writes them\n"
    "  --device-ids IDS       device requests numbered in our own sequence (own, the default) or\n"
    "                         with the RequestID of the request being served (colliding: 1 during\n"
    "                         the Login, which then gets a device request too, 2 during the payment)\n"
    "  --namespace NS         every document in no namespace (none), the standard's as default\n"
    "                         namespace (default) or the standard's under the prefix ix: (prefix)\n"
    "  --encoding ENC         declare and write every document in iso-8859-1 (default) or utf-8\n"
    "  --connection-per-request  close the connection after each answer\n"
    "  --device-channel PORT  send device requests on a connection of our own to the point of sale's\n"
    "                         PORT (its \"opiDeviceChannelPort\") instead of the main connection\n"
    "  --input-request        during the payment also ask the cashier to confirm the amount (an\n"
    "                         Input device request); the point of sale must answer it\n"
    "  Every device request waits for its answer; without one the payment fails (OverallResult\n"
    "  Failure). --device-form, --device-ids, --device-channel and --input-request imply\n"
    "  --device-requests.\n"
    "  --once                 end after the first connection (with --connection-per-request: after\n"
    "                         the connection that carried the Logoff)\n"
    "  --help                 this text\n"
    "\n"
    "Example: opi-terminal-simulator --port 20002 --device-requests --result Failure\n"
    "         opi-terminal-simulator --payment-delay 300 --style single   (a customer who needs 5 min)\n";

namespace {

long parseNumber(const std::string& option, const std::string& text, long max) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text rejects trailing characters: "80x" parses as 80 but
  // stops at the x. Empty text and values too large for a long are caught through ec, and "-1"
  // parses and then fails the range check.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
    throw UsageError(option + " takes a number from 0 to " + std::to_string(max));
  }
  return value;
}

// Seconds with optional decimals, as milliseconds.
std::chrono::milliseconds parseSeconds(const std::string& option, const std::string& text) {
  double seconds = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Written as !(seconds >= 0) so that a parsed "nan" is refused too, since each comparison with
  // NaN is false; seconds < 0 would let it through.
  if (ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0) || seconds > 3600) {
    throw UsageError(option + " takes seconds from 0 to 3600");
  }
  // Adding 0.5 before the truncating cast rounds to the nearest millisecond: "1.5" gives 1500, and
  // "0.0006" gives 0.6 + 0.5 = 1.1, so 1.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

AnswerStyle parseStyle(const std::string& text) {
  if (text == "plain") return AnswerStyle::plain;
  if (text == "single") return AnswerStyle::single;
  if (text == "spaced") return AnswerStyle::spaced;
  if (text == "entity") return AnswerStyle::entity;
  throw UsageError("--style takes single, spaced or entity");
}

}  // namespace

// Walks the arguments once: flags without a value are handled first and continue, everything after
// them consumes the next argument as its value. Repeating an option overwrites the earlier value,
// except --silent, which collects into a set. The help flag is only recorded; parsing goes on, so
// a bad option after --help still throws.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg == "--once") {
      out.once = true;
      continue;
    }
    if (arg == "--device-requests") {
      out.terminal.deviceRequests = true;
      continue;
    }
    if (arg == "--connection-per-request") {
      out.terminal.connectionPerRequest = true;
      continue;
    }
    if (arg == "--input-request") {
      out.terminal.inputRequest = true;
      // The implied switch is only ever turned on, never off, so the order of the options on the
      // command line does not matter.
      out.terminal.deviceRequests = true;
      continue;
    }
    // A new flag without a value must be handled above this line, or it would swallow the argument
    // after it. An unknown option in last place also ends here, hence the two causes in the
    // message.
    if (i + 1 >= arguments.size()) throw UsageError("unknown option or missing value: " + arg);
    // Advances i past the value; arg is a reference to the element before it and still names the
    // option.
    const std::string& value = arguments[++i];
    if (arg == "--host") {
      out.host = value;
    } else if (arg == "--port") {
      // The limit of 65535 keeps the narrowing cast lossless.
      out.port = static_cast<std::uint16_t>(parseNumber(arg, value, 65535));
    } else if (arg == "--result") {
      out.terminal.paymentResult = value;
    } else if (arg == "--login-result") {
      out.terminal.loginResult = value;
    } else if (arg == "--logoff-result") {
      out.terminal.logoffResult = value;
    } else if (arg == "--delay") {
      out.terminal.delay = std::chrono::milliseconds(parseNumber(arg, value, 600000));
    } else if (arg == "--payment-delay") {
      out.terminal.paymentDelay = parseSeconds(arg, value);
    } else if (arg == "--style") {
      out.terminal.style = parseStyle(value);
    } else if (arg == "--silent") {
      out.terminal.silentFor.insert(value);
    } else if (arg == "--device-form") {
      if (value != "wrapped" && value != "top-level") throw UsageError("--device-form takes wrapped or top-level");
      out.terminal.deviceForm = value == "wrapped" ? TerminalOptions::DeviceForm::wrapped : TerminalOptions::DeviceForm::topLevel;
      out.terminal.deviceRequests = true;
    } else if (arg == "--device-ids") {
      if (value != "own" && value != "colliding") throw UsageError("--device-ids takes own or colliding");
      out.terminal.deviceIds = value == "own" ? TerminalOptions::DeviceIds::own : TerminalOptions::DeviceIds::colliding;
      out.terminal.deviceRequests = true;
    } else if (arg == "--namespace") {
      if (value == "none") {
        out.terminal.ns = Namespace::none;
      } else if (value == "default") {
        out.terminal.ns = Namespace::byDefault;
      } else if (value == "prefix") {
        out.terminal.ns = Namespace::prefixed;
      } else {
        throw UsageError("--namespace takes none, default or prefix");
      }
    } else if (arg == "--encoding") {
      if (value != "iso-8859-1" && value != "utf-8") throw UsageError("--encoding takes iso-8859-1 or utf-8");
      out.terminal.encoding = value == "utf-8" ? TextEncoding::utf8 : TextEncoding::iso88591;
    } else if (arg == "--device-channel") {
      out.terminal.deviceChannelPort = static_cast<std::uint16_t>(parseNumber(arg, value, 65535));
      // parseNumber lets 0 through, but 0 is the field's default and no port to connect to, so it
      // is refused separately.
      if (out.terminal.deviceChannelPort == 0) throw UsageError("--device-channel takes a port from 1 to 65535");
      out.terminal.deviceRequests = true;
    } else {
      throw UsageError("unknown option: " + arg);
    }
  }
  // Checked after the loop, so one test covers all three results, and only the last value given
  // for each counts.
  for (const std::string* result : {&out.terminal.paymentResult, &out.terminal.loginResult, &out.terminal.logoffResult}) {
    if (result->empty() || result->find_first_of("\"<>&") != std::string::npos) {
      throw UsageError("a result is written into an XML attribute: not empty, no \" < > &");
    }
  }
  return out;
}

TerminalServer::TerminalServer(const std::string& host, std::uint16_t port, TerminalOptions options,
                               TerminalSession::Output output)
    : acceptor_(loop()), options_(std::move(options)), output_(std::move(output)) {
  // make_address parses numeric IPv4 or IPv6 text and resolves no names, so "localhost" throws
  // here. The endpoint's protocol then opens the matching kind of socket.
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
  acceptor_.open(endpoint.protocol());
  // Has to come before bind to have an effect; it lets a restarted simulator take its port again
  // while old connections linger in TIME_WAIT.
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
}

// Asks the socket rather than the options, so a server created with port 0 reports the port the
// system picked. Throws once stop has closed the acceptor.
std::uint16_t TerminalServer::port() const { return acceptor_.local_endpoint().port(); }

// Closing the acceptor makes a pending accept in serve complete with an error, which ends its
// loop. A session already running is not interrupted; serve ends when it returns to accept.
void TerminalServer::stop() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<void> TerminalServer::serve(bool once) {
  for (;;) {
    // as_tuple delivers the error as a value instead of an exception, so a closed acceptor is an
    // ordinary way out of the loop.
    auto [ec, socket] = co_await acceptor_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // stopped
    std::error_code ignored;
    // A peer that has already disconnected yields an empty endpoint here; the overload without an
    // error code would throw and end the server.
    const auto peer = socket.remote_endpoint(ignored);
    output_("connection from " + peer.address().to_string() + ":" + std::to_string(peer.port()));
    TerminalSession session(std::move(socket), options_, output_);
    co_await session.run();
    // With a connection per request, Login, CardPayment and Logoff arrive on three connections, so
    // a single run lasts until the session that answered the Logoff.
    if (once && (!options_.connectionPerRequest || session.loggedOff())) co_return;
  }
}

// Takes its parameters by value because the coroutine outlives the call expression; references
// could dangle after the first suspension. Only a failure to listen becomes an exit code, while an
// exception out of serve reaches whoever awaits this.
asio::awaitable<int> runTerminalSimulator(CommandLine commandLine, TerminalSession::Output out,
                                          TerminalSession::Output err) {
  // Declared outside the try block so that the server outlives it, and a pointer because it can
  // only be constructed inside.
  std::unique_ptr<TerminalServer> server;
  try {
    server = std::make_unique<TerminalServer>(commandLine.host, commandLine.port, commandLine.terminal, out);
  } catch (const std::exception& e) {
    err("opi-terminal-simulator: cannot listen on " + commandLine.host + ":" + std::to_string(commandLine.port) +
        ": " + e.what());
    co_return kExitListen;
  }
  // Printed after the constructor has started listening, so a program that waits for this line can
  // connect at once, and with the actual port when 0 was asked for.
  out("OPI terminal simulator listening on " + commandLine.host + ":" + std::to_string(server->port()));
  co_await server->serve(commandLine.once);
  co_return kExitDone;
}

}  // namespace vz::opisim
