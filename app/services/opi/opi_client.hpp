// The point-of-sale side of one OPI connection to a card terminal: it sends our requests, reads
// the terminal's documents (four-byte big-endian length, then XML), matches each response to the
// request waiting for it, and answers the terminal's device requests before it reads on. A
// terminal that closes the connection after each answer gets the next request on a new one.
// Every step is logged, in German, through the creator's log sink. What a payment's outcome was is
// decided by OpiSession, which drives the client.
#pragma once

#include "app/services/opi/opi_codec.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/timers.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz::app {

// The response to one request, matched by its RequestID.
struct OpiResponse {
  std::optional<std::string> overallResult;  // "Success", "Failure", ... as the terminal sent it
  std::optional<std::string> requestType;
  std::string requestId;

  // "OpiResponse(Success,CardPayment,2)"; a missing value is written "null".
  std::string toString() const;
};

// A device request of the terminal (a text for the cashier's display, a receipt to print, ...).
struct OpiDeviceRequest {
  std::string xml;            // the whole document
  std::string requestId;      // "0" when the document names none
  std::string workstationId;  // "001" when the document names none
  std::vector<std::string> printerTexts;  // each output to a printer: its text lines joined by "\n"
  opi::DeviceRequestForm form = opi::DeviceRequestForm::wrapped;
};

// The connection ended (closed by the terminal, reset, or dropped by us) while a request waited
// for its answer, or before a request could be sent on it.
class OpiConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request sent and waiting for its response.
struct OpiPendingRequest {
  std::string requestId;
  Completion<OpiResponse> response;
};

class OpiClient {
 public:
  using LogSink = std::function<void(const std::string& line)>;
  // Returns the answer document (sent in ISO-8859-1), or none for our own answer (opi::answerTo).
  using DeviceRequestHandler = std::function<asio::awaitable<std::optional<std::string>>(OpiDeviceRequest)>;

  // Opening the connection gives up after this; the operating system alone would keep trying a
  // silent address for about two minutes while the customer waits at the counter.
  static constexpr std::chrono::seconds kConnectTimeout{20};
  // The largest document we accept. OPI documents are a few kilobytes; a receipt with a logo in
  // its private data stays well below this. A terminal announcing more is broken or hostile: the
  // connection is dropped instead of buffering without bound.
  static constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;
  // Device requests in one read that wait for our answer: beyond this the terminal is flooding us
  // and the connection is dropped.
  static constexpr std::size_t kMaxDeviceAnswersInFlight = 64;
  static constexpr std::size_t kReadChunk = 4096;

  // A client that is not connected yet. An empty device-request handler answers every device
  // request with our own answer.
  OpiClient(std::string ip, int port, LogSink log, DeviceRequestHandler deviceRequestHandler,
            opi::DocumentStyle style = opi::DocumentStyle::spec);
  ~OpiClient();
  OpiClient(const OpiClient&) = delete;
  OpiClient& operator=(const OpiClient&) = delete;

  // Opens the connection (closing an open one first) and starts reading. Fails when the terminal
  // cannot be reached: "SocketException: Connection refused, address = 10.0.0.5, port = 4100".
  asio::awaitable<void> connect();
  // Login and Logoff: sent, and their response awaited for at most `limit`. Fail with
  // "TimeoutException: Timeout auf Antwort für RID=1" when none comes in time, and at once with
  // OpiConnectionLost when the connection ends first; a "Failure" response completes normally.
  asio::awaitable<OpiResponse> login(Duration limit);
  asio::awaitable<OpiResponse> logoff(Duration limit);
  // The CardPayment, sent; its response is awaited with awaitResponse, as long as the customer needs.
  asio::awaitable<OpiPendingRequest> sendCardPayment(double total);
  // The response, or none when `limit` passed first (the request goes on waiting). Fails with
  // OpiConnectionLost when the connection ends while it waits.
  static asio::awaitable<std::optional<OpiResponse>> awaitResponse(OpiPendingRequest request, Duration limit);
  // Asks the terminal to end the payment `paymentRequestId`; the payment's own response tells how.
  asio::awaitable<void> sendAbortRequest(const std::string& paymentRequestId);
  // Stops waiting for a request: a response that comes later is dropped.
  void forget(const OpiPendingRequest& request);
  // Closes the connection. Requests still waiting end by their time-out.
  asio::awaitable<void> close();

  bool isConnected() const;
  std::size_t pendingCount() const;
  // The addresses of the open connection: ours (where the terminal reaches us) and the terminal's.
  struct Addresses {
    asio::ip::address local;
    asio::ip::address terminal;
  };
  std::optional<Addresses> addresses() const;

  struct State;

 private:
  asio::awaitable<OpiPendingRequest> send(std::string requestId, std::string document);
  asio::awaitable<OpiResponse> sendAndWait(std::string requestId, std::string document, Duration limit);

  std::shared_ptr<State> state_;
};

// Answers one device request on whichever connection it came: the handler's document when it
// gives one, else our own answer. Logs what the answer had to leave out. Shared by the client's
// connection and the device channel.
struct OpiDeviceAnswerer {
  OpiClient::LogSink log;
  OpiClient::DeviceRequestHandler handler;

  asio::awaitable<opi::DeviceAnswer> answer(const opi::Document& document, std::string xml) const;
};

// A frame from the terminal, read and logged ("RX: ..."): its document and its text. None, with
// the frame logged as dropped, when it is not well-formed XML. Shared by the client's connection
// and the device channel.
struct OpiReceivedDocument {
  opi::Document document;
  std::string xml;
};
std::optional<OpiReceivedDocument> readReceivedFrame(const std::string& frame, const OpiClient::LogSink& log);

}  // namespace vz::app
