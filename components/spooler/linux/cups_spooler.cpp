/*
 * Supplies the spooler channel with two blocking functions, one listing queue names and one
 * submitting raw bytes as a job. Each call opens its own scheduler connection, which closes on
 * every way out. A missing library, an unreachable scheduler or an unknown printer throws
 * PlatformException, while a failure from job creation onwards comes back as an outcome holding
 * false and a reason. That reason comes from libcups's last-error state, so it is read before
 * another libcups call can replace it.
 */
#include "components/spooler/linux/cups_spooler.hpp"

#include "channels/spooler.hpp"
#include "components/spooler/linux/cups_library.hpp"
#include "components/spooler/spooler_component.hpp"
#include "engine/channels.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace vz::components {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr double kReplyTimeoutSeconds = 30.0;

// Declared by the caller and filled by connect. With http still null the destructor skips
// library(), which could throw again if libcups failed to load.
struct Connection {
  http_t* http = nullptr;
  ~Connection() {
    if (http != nullptr) cups::library().httpClose(http);
  }
};

// IPP success codes run from 0 to 7, the constant used here, and errors start at 0x0400, so one
// comparison separates them: 0x0406 (not found) gives false.
bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string lastError() {
  const cups::Library& lib = cups::library();
  const char* text = lib.cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : lib.ippErrorString(lib.cupsLastError());
}

// Opens a connection to the scheduler of the current configuration (CUPS_SERVER included).
// Returns libcups, opened for it.
const cups::Library& connect(Connection& connection) {
  // A pointer, because a reference could not be bound inside the try and used after it.
  const cups::Library* opened = nullptr;
  try {
    opened = &cups::library();
  } catch (const std::runtime_error& e) {
    throw PlatformException(spooler_channel::kSpoolerUnavailable, std::string("CUPS is unavailable: ") + e.what());
  }
  const cups::Library& lib = *opened;
  // Null restores the default server and must come before the server and port are read.
  lib.cupsSetServer(nullptr);
  const char* server = lib.cupsServer();
  connection.http = lib.httpConnect2(server, lib.ippPort(), nullptr, AF_UNSPEC, lib.cupsEncryption(), 1, kConnectTimeoutMs, nullptr);
  if (connection.http == nullptr) {
    throw PlatformException(spooler_channel::kSpoolerUnavailable,
                            std::string("Cannot reach the CUPS scheduler at ") + server + ": " + lastError());
  }
  // Without a callback to ask for more time, a reply that stalls past the limit fails the call.
  lib.httpSetTimeout(connection.http, kReplyTimeoutSeconds, nullptr, nullptr);
  return lib;
}

std::vector<std::string> listPrinters() {
  Connection connection;
  const cups::Library& lib = connect(connection);
  cups_dest_t* dests = nullptr;
  int count = lib.cupsGetDests2(connection.http, &dests);
  // Read before cupsFreeDests and before any later call can change it.
  ipp_status_t status = lib.cupsLastError();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // Instances ("printer/instance") are option sets of the same queue, not printers.
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  }
  lib.cupsFreeDests(count, dests);
  // No printers is a valid answer: zero with "not found" returns an empty list, zero with another
  // error throws.
  if (count == 0 && !succeeded(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    throw PlatformException(spooler_channel::kSpoolerUnavailable, "The CUPS scheduler did not list its printers: " + lastError());
  }
  return names;
}

SpoolerJobOutcome printRaw(const std::string& printerName, const std::vector<std::uint8_t>& data,
                    const std::string& documentName) {
  if (printerName.empty()) {
    throw PlatformException(spooler_channel::kNoSuchPrinter, "No printer name given");
  }
  Connection connection;
  const cups::Library& lib = connect(connection);
  // Asked first: the job calls below only say "server error" for a name the scheduler lacks.
  cups_dest_t* dest = lib.cupsGetNamedDest(connection.http, printerName.c_str(), nullptr);
  if (dest == nullptr) {
    ipp_status_t status = lib.cupsLastError();
    // Server-side errors start at 0x0500: 0x0503 (service unavailable) throws here, while 0x0406
    // goes on to report an unknown printer.
    if (status >= IPP_STATUS_ERROR_INTERNAL && status != IPP_STATUS_ERROR_NOT_FOUND) {
      throw PlatformException(spooler_channel::kSpoolerUnavailable, "The CUPS scheduler did not answer: " + lastError());
    }
    throw PlatformException(spooler_channel::kNoSuchPrinter, "CUPS has no printer named \"" + printerName + "\"");
  }
  lib.cupsFreeDests(1, dest);

  int job = lib.cupsCreateJob(connection.http, printerName.c_str(), documentName.c_str(), 0, nullptr);
  if (job == 0) return {false, "the job was not created: " + lastError()};
  // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE means the scheduler is
  // ready for the data.
  if (lib.cupsStartDocument(connection.http, printerName.c_str(), job, documentName.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // The text is saved before the cancel, whose own result would replace it. The job already
    // exists by now, so it is cancelled rather than left without a document.
    SpoolerJobOutcome outcome{false, "the document was not started: " + lastError()};
    lib.cupsCancelJob2(connection.http, printerName.c_str(), job, 0);
    return outcome;
  }
  if (!data.empty() &&
      lib.cupsWriteRequestData(connection.http, reinterpret_cast<const char*>(data.data()), data.size()) !=
          HTTP_STATUS_CONTINUE) {
    SpoolerJobOutcome outcome{false, "the data was not taken: " + lastError()};
    // Ends the document request still open on this connection before the cancel sends a new one
    // over it.
    lib.cupsFinishDocument(connection.http, printerName.c_str());
    lib.cupsCancelJob2(connection.http, printerName.c_str(), job, 0);
    return outcome;
  }
  if (!succeeded(lib.cupsFinishDocument(connection.http, printerName.c_str()))) {
    return {false, "the job was not accepted: " + lastError()};
  }
  // Success means the scheduler accepted the job; printing may still lie ahead.
  return {true, {}};
}

}  // namespace

void CupsSpooler::registerComponent() {
  // libcups only offers blocking calls: the shared channel side runs them off the loop.
  registerSpoolerChannel({"CUPS", listPrinters, printRaw});
}

}  // namespace vz::components
