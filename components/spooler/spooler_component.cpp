#include "components/spooler/spooler_component.hpp"

#include "channels/spooler.hpp"
#include "components/method_arguments.hpp"
#include "engine/async/loop.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace vz::components {
namespace {

// Spooler calls block: a CUPS scheduler can be remote or busy finding network printers; Windows
// waits on a network printer's server, or on the printer itself for a queue that prints directly
// to its port. They run one after the other on this one thread, never on the loop.
asio::thread_pool& spoolerThread() {
  static asio::thread_pool thread(1);
  return thread;
}

template <class R>
asio::awaitable<R> blockingCall(std::function<R()> work) {
  co_return work();
}

template <class R>
asio::awaitable<R> onSpoolerThread(std::function<R()> work) {
  // The loop has nothing of its own to do meanwhile; it must not count as idle and stop.
  auto busy = asio::make_work_guard(loop());
  co_return co_await asio::co_spawn(spoolerThread(), blockingCall<R>(std::move(work)), asio::use_awaitable);
}

asio::awaitable<Value> answer(std::shared_ptr<const SpoolerBackend> backend, std::string method, Value arguments) {
  if (method == spooler_channel::kListPrinters) {
    // Named before the wait: GCC 12 mishandles temporaries inside a co_await expression.
    std::function<std::vector<std::string>()> work = backend->listPrinters;
    auto names = co_await onSpoolerThread(std::move(work));
    Value list = Value::array();
    for (auto& name : names) list.push_back(std::move(name));
    co_return list;
  }
  if (method == spooler_channel::kPrintRaw) {
    std::string printerName = textArgument(arguments, method, "printerName");
    std::vector<std::uint8_t> data = bytesArgument(arguments, method, "data");
    std::string documentName = textArgument(arguments, method, "documentName");
    std::function<SpoolerJobOutcome()> work = [backend, printerName, data = std::move(data), documentName] {
      return backend->printRaw(printerName, data, documentName);
    };
    auto outcome = co_await onSpoolerThread(std::move(work));
    if (!outcome.accepted) {
      debugLog(backend->name + " refused the job for \"" + printerName + "\": " + outcome.problem);
    }
    co_return outcome.accepted;
  }
  throw MissingImplementation(method, spooler_channel::kName);
}

}  // namespace

void registerSpoolerChannel(SpoolerBackend backend) {
  auto shared = std::make_shared<const SpoolerBackend>(std::move(backend));
  channels().setMethodHandler(spooler_channel::kName, [shared](const std::string& method, const Value& arguments) {
    return answer(shared, method, arguments);
  });
}

}  // namespace vz::components
