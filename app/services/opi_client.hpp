// The point-of-sale side of OPI over TCP: one client serves one payment at a card terminal
// (connect, Login, CardPayment, Logoff, close). Every document travels as ISO-8859-1 XML behind a
// four-byte big-endian length; the terminal's device requests on the same connection are answered
// as they arrive. Every step is logged, in German, through the creator's log sink. What a payment's
// outcome was is decided by OpiSession, which drives the client.
#pragma once

#include "engine/async/completion.hpp"
#include "engine/async/timers.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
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
  // Returns the answer document, or none for the default success answer.
  using DeviceRequestHandler = std::function<asio::awaitable<std::optional<std::string>>(OpiDeviceRequest)>;

  // The longest wait for the terminal's response to a request.
  static constexpr std::chrono::seconds kResponseTimeout{20};
  // Opening the connection gives up after this; the operating system alone would keep trying a
  // silent address for about two minutes while the customer waits at the counter.
  static constexpr std::chrono::seconds kConnectTimeout{20};
  // The largest document we accept. OPI documents are a few kilobytes; a receipt with a logo in
  // its private data stays well below this. A terminal announcing more is broken or hostile: the
  // connection is dropped instead of buffering without bound.
  static constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;
  // Device requests whose answers are not sent yet (the terminal does not read): beyond this the
  // terminal is flooding us and the connection is dropped.
  static constexpr std::size_t kMaxDeviceAnswersInFlight = 64;
  static constexpr std::size_t kReadChunk = 4096;

  // A client that is not connected yet. An empty device-request handler answers every device
  // request with the default success document.
  OpiClient(std::string ip, int port, LogSink log, DeviceRequestHandler deviceRequestHandler,
            Duration responseTimeout = kResponseTimeout);
  ~OpiClient();
  OpiClient(const OpiClient&) = delete;
  OpiClient& operator=(const OpiClient&) = delete;

  // Opens the connection (closing an open one first) and starts reading. Fails when the terminal
  // cannot be reached: "SocketException: Connection refused, address = 10.0.0.5, port = 4100".
  asio::awaitable<void> connect();
  // Each sends its document and waits for the response with the same RequestID. Fails with
  // "TimeoutException: Timeout auf Antwort für RID=2" when none comes in time, and at once with
  // OpiConnectionLost when the connection ends first; a "Failure" response completes normally.
  asio::awaitable<OpiResponse> login();
  asio::awaitable<OpiResponse> cardPayment(double total);
  asio::awaitable<OpiResponse> logoff();
  // Closes the connection. Requests still waiting end by their time-out.
  asio::awaitable<void> close();

  // The steps of a payment whose limits the caller keeps. Each of these fails at once with
  // OpiConnectionLost when the connection has ended; a request waiting when it ends fails then.
  asio::awaitable<OpiResponse> login(Duration limit);
  asio::awaitable<OpiResponse> logoff(Duration limit);
  asio::awaitable<OpiPendingRequest> sendCardPayment(double total);
  // The response, or none when `limit` passed first (the request goes on waiting).
  static asio::awaitable<std::optional<OpiResponse>> awaitResponse(OpiPendingRequest request, Duration limit);
  // Asks the terminal to end the payment `paymentRequestId`; the payment's own response tells how.
  asio::awaitable<void> sendAbortRequest(const std::string& paymentRequestId);
  // Stops waiting for a request: a response that comes later is dropped.
  void forget(const OpiPendingRequest& request);

  bool isConnected() const;
  std::size_t pendingCount() const;

  // The steps of the dialogue, public so tests can drive them one by one.
  std::string _nextReqId();
  static std::string _ts();
  std::string _xmlLogin(const std::string& requestId) const;
  std::string _xmlCardPayment(const std::string& requestId, double total) const;
  std::string _xmlLogoff(const std::string& requestId) const;
  asio::awaitable<OpiResponse> _sendAndWait(std::string requestId, std::string document);
  asio::awaitable<OpiResponse> _sendAndWait(std::string requestId, std::string document, Duration limit);
  asio::awaitable<OpiPendingRequest> _send(std::string requestId, std::string document);
  asio::awaitable<void> _sendFramed(std::string document);
  static std::string _oneLine(std::string_view text);
  static std::string _defaultDeviceSuccessResponse(const std::string& workstationId,
                                                   const std::string& requestId);
  // TotalAmount: two decimals, a point, no grouping (12.5 → "12.50", 1234 → "1234.00").
  static std::string _totalAmountText(double total);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vz::app
