#include "components/spooler/linux/cups_spooler.hpp"

#include "channels/spooler.hpp"
#include "components/method_arguments.hpp"
#include "engine/async/loop.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cups/cups.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vz::components {
namespace {

// libcups only offers blocking calls, and a scheduler can be slow (a remote one, or one busy
// finding network printers). They run one after the other on this one thread, never on the loop;
// it sees nothing but copies of its arguments and hands plain results back.
asio::thread_pool& cupsThread() {
  static asio::thread_pool thread(1);
  return thread;
}

template <class R>
asio::awaitable<R> blockingCall(std::function<R()> work) {
  co_return work();
}

template <class R>
asio::awaitable<R> onCupsThread(std::function<R()> work) {
  // The loop has nothing of its own to do meanwhile; it must not count as idle and stop.
  auto busy = asio::make_work_guard(loop());
  co_return co_await asio::co_spawn(cupsThread(), blockingCall<R>(std::move(work)), asio::use_awaitable);
}

constexpr int kConnectTimeoutMs = 5000;
constexpr double kReplyTimeoutSeconds = 30.0;

struct Connection {
  http_t* http = nullptr;
  ~Connection() {
    if (http != nullptr) httpClose(http);
  }
};

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string lastError() {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : ippErrorString(cupsLastError());
}

// Opens a connection to the scheduler of the current configuration (CUPS_SERVER included).
void connect(Connection& connection) {
  cupsSetServer(nullptr);
  const char* server = cupsServer();
  connection.http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr);
  if (connection.http == nullptr) {
    throw PlatformException(spooler_channel::kSpoolerUnavailable,
                            std::string("Cannot reach the CUPS scheduler at ") + server + ": " + lastError());
  }
  httpSetTimeout(connection.http, kReplyTimeoutSeconds, nullptr, nullptr);
}

std::vector<std::string> listPrinters() {
  Connection connection;
  connect(connection);
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(connection.http, &dests);
  ipp_status_t status = cupsLastError();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // Instances ("printer/instance") are option sets of the same queue, not printers.
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  cupsFreeDests(count, dests);
  if (count == 0 && !succeeded(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    throw PlatformException(spooler_channel::kSpoolerUnavailable, "The CUPS scheduler did not list its printers: " + lastError());
  }
  return names;
}

struct JobOutcome {
  bool accepted = false;
  std::string problem;  // why it was refused
};

JobOutcome printRaw(const std::string& printerName, const std::vector<std::uint8_t>& data,
                    const std::string& documentName) {
  if (printerName.empty()) {
    throw PlatformException(spooler_channel::kNoSuchPrinter, "No printer name given");
  }
  Connection connection;
  connect(connection);
  // Asked first: the job calls below only say "server error" for a name the scheduler lacks.
  cups_dest_t* dest = cupsGetNamedDest(connection.http, printerName.c_str(), nullptr);
  if (dest == nullptr) {
    ipp_status_t status = cupsLastError();
    if (status >= IPP_STATUS_ERROR_INTERNAL && status != IPP_STATUS_ERROR_NOT_FOUND) {
      throw PlatformException(spooler_channel::kSpoolerUnavailable, "The CUPS scheduler did not answer: " + lastError());
    }
    throw PlatformException(spooler_channel::kNoSuchPrinter, "CUPS has no printer named \"" + printerName + "\"");
  }
  cupsFreeDests(1, dest);

  int job = cupsCreateJob(connection.http, printerName.c_str(), documentName.c_str(), 0, nullptr);
  if (job == 0) return {false, "the job was not created: " + lastError()};
  if (cupsStartDocument(connection.http, printerName.c_str(), job, documentName.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    JobOutcome outcome{false, "the document was not started: " + lastError()};
    cupsCancelJob2(connection.http, printerName.c_str(), job, 0);
    return outcome;
  }
  if (!data.empty() &&
      cupsWriteRequestData(connection.http, reinterpret_cast<const char*>(data.data()), data.size()) !=
          HTTP_STATUS_CONTINUE) {
    JobOutcome outcome{false, "the data was not taken: " + lastError()};
    cupsFinishDocument(connection.http, printerName.c_str());
    cupsCancelJob2(connection.http, printerName.c_str(), job, 0);
    return outcome;
  }
  if (!succeeded(cupsFinishDocument(connection.http, printerName.c_str()))) {
    return {false, "the job was not accepted: " + lastError()};
  }
  return {true, {}};
}

asio::awaitable<Value> answer(std::string method, Value arguments) {
  if (method == spooler_channel::kListPrinters) {
    // Named before the wait: GCC 12 mishandles temporaries inside a co_await expression.
    std::function<std::vector<std::string>()> work = listPrinters;
    auto names = co_await onCupsThread(std::move(work));
    Value list = Value::array();
    for (auto& name : names) list.push_back(std::move(name));
    co_return list;
  }
  if (method == spooler_channel::kPrintRaw) {
    std::string printerName = textArgument(arguments, method, "printerName");
    std::vector<std::uint8_t> data = bytesArgument(arguments, method, "data");
    std::string documentName = textArgument(arguments, method, "documentName");
    std::function<JobOutcome()> work = [printerName, data = std::move(data), documentName] {
      return printRaw(printerName, data, documentName);
    };
    auto outcome = co_await onCupsThread(std::move(work));
    if (!outcome.accepted) debugLog("CUPS refused the job for \"" + printerName + "\": " + outcome.problem);
    co_return outcome.accepted;
  }
  throw MissingImplementation(method, spooler_channel::kName);
}

}  // namespace

void CupsSpooler::registerComponent() {
  channels().setMethodHandler(spooler_channel::kName, [](const std::string& method, const Value& arguments) {
    return answer(method, arguments);
  });
}

}  // namespace vz::components
