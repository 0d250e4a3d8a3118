/*
 * Carries on the dialogue with a payment terminal over one TCP connection. Requests are registered
 * under their RequestID, written as length-prefixed frames and then completed by a spawned read
 * loop when a document with the same id comes back. Calling connect installs the socket, clears
 * the mark of a lost connection and starts that loop, so it has to come before the requests. The
 * client, the read loop and the tasks answering device requests share one state object through
 * shared pointers, which lets it outlive the client. That state has no lock, so its users must run
 * on one loop thread.
 */
#include "app/services/opi_client.hpp"

#include "app/services/opi_codec.hpp"
#include "app/services/opi_frame_decoder.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/utf8.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vz::app {
namespace {

using OpiBytes = std::vector<std::uint8_t>;

// Makes an awaited socket operation return its error code beside the result instead of throwing,
// so the read loop can tell the end of the stream from other errors.
constexpr auto kOpiTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr const char* kOpiWorkstationId = "001";

// The length of a white-space character at `at` in UTF-8 text, 0 when there is none: ASCII
// blanks and controls, NEL, no-break space and the other Unicode spaces, and the byte-order mark.
std::size_t opiWhitespaceLength(std::string_view text, std::size_t at) {
  // Does no bounds check of its own: `at` must lie inside the text, and `left` has to be tested
  // before a later byte is asked for.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::size_t left = text.size() - at;
  const std::uint8_t b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  // The whole character counts, not its first byte: C2 A0 gives 2, so the caller's next step
  // starts on a character boundary.
  if (left >= 2 && b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  // The patterns below are three bytes long; without this return, byte(2) would read past the end
  // of a short text.
  if (left < 3) return 0;
  const std::uint8_t b1 = byte(1), b2 = byte(2);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
  return 0;
}

// Our UTF-8 text as an ISO-8859-1 frame: the four-byte big-endian length, then the document. A
// character outside ISO-8859-1 fails.
OpiBytes opiFrameOf(std::string_view document) {
  std::size_t badAt = 0;
  // Converted before the length is taken, because the header counts ISO-8859-1 bytes: "für" is
  // four bytes in UTF-8 but three in the frame.
  const auto body = utf8::toLatin1(document, &badAt);
  if (!body) {
    throw std::invalid_argument("Invalid argument (document): the character at byte " + std::to_string(badAt) +
                                " is not in ISO-8859-1");
  }
  OpiBytes frame(4 + body->size());
  const auto n = static_cast<std::uint32_t>(body->size());
  // Most significant byte first: a body of 300 bytes gives the header 00 00 01 2C.
  frame[0] = std::uint8_t(n >> 24);
  frame[1] = std::uint8_t(n >> 16);
  frame[2] = std::uint8_t(n >> 8);
  frame[3] = std::uint8_t(n);
  std::copy(body->begin(), body->end(), frame.begin() + 4);
  return frame;
}

std::string opiOrNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

// A connection of the client. The read loop holds it, so replacing or closing the client's
// connection never pulls the socket from under a pending read.
struct OpiConnection {
  explicit OpiConnection(asio::io_context& io) : socket(io) {}
  asio::ip::tcp::socket socket;
  bool closed = false;  // closed by us: the read loop ends without a log line
};

}  // namespace

struct OpiClient::State : std::enable_shared_from_this<OpiClient::State> {
  std::string ip;
  int port = 0;
  LogSink logSink;
  DeviceRequestHandler deviceRequestHandler;
  Duration responseTimeout{};

  // Null before connect and after our own close. That the terminal ended the stream is recorded in
  // `lost` instead.
  std::shared_ptr<OpiConnection> connection;
  // Why the last connection ended, when it ended other than by our close: requests fail at once.
  std::optional<std::string> lost;
  // Keeps the beginning of a frame from one read to the next, since a document may be far larger
  // than one chunk.
  OpiFrameDecoder decoder{kMaxDocumentBytes};
  // Not reset by connect, so a late answer to an old request cannot match a new one of the same
  // client.
  long long requestCounter = 1;
  // The map and the waiting coroutine hold handles on the same completion; taking an entry out
  // means that a later response with this id is ignored.
  std::map<std::string, Completion<OpiResponse>> pending;
  // Sends go out one after the other: each waits for the one before it.
  Completion<void> lastSend;
  // Raised when a device request is accepted and lowered when its answering task ends, whether or
  // not the answer went out.
  std::size_t deviceAnswersInFlight = 0;

  void log(const std::string& line) {
    if (logSink) logSink(line);
  }

  // Leaves `pending` alone: requests that wait during our own close run into their time-out.
  // dropConnection is the variant that also fails them.
  void closeConnection() {
    if (!connection) return;
    // Set before the socket is touched, so the read loop, woken by the aborted read, sees that the
    // end was ours.
    connection->closed = true;
    // The terminal may already be gone, which makes shutdown report an error; closing must go on
    // regardless, also from the client's destructor.
    std::error_code ignored;
    connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    connection.reset();
  }

  // Nothing can answer the waiting requests any more: they fail now rather than at their limit.
  void connectionEnded(const std::string& why) {
    // Set before the waiters fail, so a request that one of them sends in reaction fails at once
    // too.
    lost = why;
    // Taken out of the member first: whatever a woken waiter does to `pending` cannot disturb the
    // iteration below.
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& [requestId, response] : waiting) {
      response.fail(std::make_exception_ptr(OpiConnectionLost("SocketException: " + why + " (RID=" + requestId + ")")));
    }
  }

  // A terminal that announces an absurd frame or floods us: the connection goes.
  void dropConnection(const std::string& reason) {
    log("Socket-Fehler: " + reason + " – Verbindung getrennt.");
    // Closing comes first because it marks the connection as closed by us; the read loop then
    // leaves without logging a second reason or overwriting `lost`.
    closeConnection();
    connectionEnded("Verbindung getrennt: " + reason);
  }

  // Both pointers are taken by value and so live in the coroutine's frame. `from` also ties the
  // loop to its own connection when the client has meanwhile opened another.
  static asio::awaitable<void> readLoop(std::shared_ptr<State> self, std::shared_ptr<OpiConnection> from) {
    std::array<std::uint8_t, kReadChunk> chunk;
    for (;;) {
      auto [ec, n] = co_await from->socket.async_read_some(asio::buffer(chunk), kOpiTuple);
      // Tested before the error code: our own close shows up here as an error. An old loop that
      // reported it could set `lost` again after connect had cleared it for the new connection.
      if (from->closed) co_return;
      if (ec == asio::error::eof) {
        self->log("Verbindung beendet.");
        self->connectionEnded("Verbindung beendet.");
        co_return;
      }
      if (ec) {
        self->log("Socket-Fehler: " + ec.message());
        self->connectionEnded(ec.message());
        co_return;
      }
      self->_pumpRx(std::span(chunk.data(), n));
      // Handling the bytes may have dropped the connection, in which case there is nothing left to
      // read from.
      if (from->closed) co_return;
    }
  }

  void _pumpRx(std::span<const std::uint8_t> bytes) {
    // One chunk can complete no frame, one or several. Once a document has led to a drop, the
    // frames after it are discarded.
    for (auto& frame : decoder.feed(bytes)) {
      std::string document = utf8::fromLatin1(frame);
      log("RX: " + _oneLine(document));
      if (!_handleDocument(std::move(document))) return;
    }
    // Looked at after the loop, so that frames completed ahead of the oversized length are still
    // handled.
    if (decoder.broken()) {
      dropConnection("Rahmenlänge " + std::to_string(decoder.announcedLength()) + " B über der Grenze von " +
                     std::to_string(kMaxDocumentBytes) + " B");
    }
  }

  // False when the connection was dropped.
  bool _handleDocument(std::string text) {
    opi::Document document;
    try {
      document = opi::readDocument(text);
    } catch (const opi::DocumentError& e) {
      // Only this document is lost. The length prefix already marked its end, so reading goes on
      // with the next frame.
      log("RX verworfen: kein wohlgeformtes XML (" + std::string(e.what()) + ")");
      return true;
    }
    if (document.deviceRequest) {
      // Counts the requests accepted earlier: with 64 answers outstanding, the 65th request drops
      // the connection.
      if (deviceAnswersInFlight >= kMaxDeviceAnswersInFlight) {
        dropConnection("mehr als " + std::to_string(kMaxDeviceAnswersInFlight) + " Geräteanfragen unbeantwortet");
        return false;
      }
      OpiDeviceRequest request{std::move(text), document.requestId.value_or(std::string(opi::kDefaultRequestId)),
                               document.workstationId.value_or(std::string(opi::kDefaultWorkstationId)),
                               std::move(document.printerTexts)};
      // Raised here and not in the spawned task, so that a burst of requests in one chunk is
      // counted before their tasks have had a chance to run.
      ++deviceAnswersInFlight;
      // After this pass through the chunk: a response in the same chunk is matched first.
      spawn(answerDeviceRequest(shared_from_this(), std::move(request)));
      return true;
    }
    if (!document.requestId) return true;
    // The answer to our AbortRequest carries the payment's RequestID but is not the payment's
    // outcome: that comes in the payment's own response.
    if (document.requestType == opi::kAbortRequest) {
      log("AbortRequest RID=" + *document.requestId + ": " + document.overallResult.value_or("null"));
      return true;
    }
    auto entry = pending.find(*document.requestId);
    if (entry == pending.end()) return true;  // late, unexpected or duplicate
    // Copied and erased before completing: a duplicate response finds no entry, and the woken
    // waiter already sees `pending` without it.
    Completion<OpiResponse> waiting = entry->second;
    pending.erase(entry);
    waiting.complete(OpiResponse{std::move(document.overallResult), std::move(document.requestType),
                                 std::move(*document.requestId)});
    return true;
  }

  static asio::awaitable<void> answerDeviceRequest(std::shared_ptr<State> self, OpiDeviceRequest request) {
    // A guard object, so the count also goes down when the handler throws or the task is
    // cancelled. It may refer to `*self` because the parameter outlives this local.
    struct InFlight {
      State& state;
      ~InFlight() { --state.deviceAnswersInFlight; }
    } inFlight{*self};
    std::optional<std::string> answer;
    // May take as long as the handler needs; the read loop goes on meanwhile because this runs as
    // its own task.
    if (self->deviceRequestHandler) answer = co_await self->deviceRequestHandler(request);
    // Plain statements: GCC 12 destroys temporaries of a conditional inside co_await twice.
    std::string document;
    if (answer) {
      document = std::move(*answer);
    } else {
      document = _defaultDeviceSuccessResponse(request.workstationId, request.requestId);
    }
    co_await self->sendFramed(std::move(document));
  }

  asio::awaitable<void> sendFramed(std::string document) {
    // Keeps the state alive across the waits below, even when the client is destroyed meanwhile.
    auto self = shared_from_this();
    // The connection is fixed at the time of the call, so a document still queued during a
    // reconnect does not go out on the new connection.
    auto to = connection;
    // Logged, not thrown: a request sent without a connection therefore stays registered and ends
    // by its time-out.
    if (!to) {
      log("TX FEHLER: Kein Socket vorhanden.");
      co_return;
    }
    // Built before joining the queue, so an unencodable character throws without involving other
    // sends. The vector has to live until the write ends, because asio::buffer only refers to it.
    const OpiBytes frame = opiFrameOf(document);

    // A chain of completions: with sends A, B and C, B waits for A's and C for B's. There is no
    // suspension between reading and replacing `lastSend`, so two sends cannot pick the same
    // predecessor. The queue is needed because async_write may take several partial writes, and
    // two at once could mix their bytes.
    Completion<void> previous = lastSend;
    Completion<void> mine;
    lastSend = mine;
    // Also when this send fails or its task is cancelled, the next one may go.
    struct Done {
      Completion<void> completion;
      ~Done() { completion.complete(); }
    } done{mine};
    co_await previous.wait();
    // Asked again, since the connection may have been closed while this send stood in the queue.
    if (to->closed) {
      log("TX FEHLER: Kein Socket vorhanden.");
      co_return;
    }
    co_await asio::async_write(to->socket, asio::buffer(frame), asio::use_awaitable);
    log("TX: " + _oneLine(document));
  }
};

std::string OpiResponse::toString() const {
  return "OpiResponse(" + opiOrNull(overallResult) + "," + opiOrNull(requestType) + "," + requestId + ")";
}

OpiClient::OpiClient(std::string ip, int port, LogSink log, DeviceRequestHandler deviceRequestHandler,
                     Duration responseTimeout)
    : state_(std::make_shared<State>()) {
  state_->ip = std::move(ip);
  state_->port = port;
  state_->logSink = std::move(log);
  state_->deviceRequestHandler = std::move(deviceRequestHandler);
  state_->responseTimeout = responseTimeout;
  // The first send has no predecessor; without this it would wait for a completion that nobody
  // triggers.
  state_->lastSend.complete();
}

// Closing the socket ends the pending read, which lets the read loop finish and release its share
// of the state.
OpiClient::~OpiClient() { state_->closeConnection(); }

bool OpiClient::isConnected() const { return state_->connection != nullptr; }
std::size_t OpiClient::pendingCount() const { return state_->pending.size(); }

asio::awaitable<void> OpiClient::connect() {
  auto state = state_;
  // The old connection goes even if the new attempt fails; the client is then left without one.
  state->closeConnection();
  auto connection = std::make_shared<OpiConnection>(loop());
  const std::string address = state->ip;
  const std::string port = std::to_string(state->port);
  // Captures nothing and takes its arguments by value, because a coroutine's captures stay in the
  // lambda object, while parameters are moved into its own frame.
  auto open = [](std::shared_ptr<OpiConnection> connection, std::string address,
                 std::string port) -> asio::awaitable<void> {
    asio::ip::tcp::resolver resolver(loop());
    auto endpoints = co_await resolver.async_resolve(address, port, asio::use_awaitable);
    co_await asio::async_connect(connection->socket, endpoints, asio::use_awaitable);
  };
  try {
    // One limit covers both the name lookup and the connection attempts to the addresses found.
    co_await withTimeout(open(connection, address, port), kConnectTimeout, "connect");
  } catch (const TimeoutError&) {
    throw std::runtime_error("SocketException: OpiConnection timed out after " +
                             std::to_string(kConnectTimeout.count()) + " seconds, address = " + address +
                             ", port = " + port);
  } catch (const std::system_error& e) {
    throw std::runtime_error("SocketException: " + e.code().message() + ", address = " + address +
                             ", port = " + port);
  }
  std::error_code ignored;
  // Small documents should leave at once instead of being held back to be merged with later data;
  // the connection works without the option, so a failure is ignored.
  connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Published only after success. The loss mark and the decoder are then reset before the read
  // loop starts, so its first bytes meet a fresh state.
  state->connection = connection;
  state->lost.reset();
  // A new connection starts on a frame boundary: nothing of the old one's stream carries over.
  state->decoder.reset();
  state->log("Verbunden: " + address + ":" + port + " (OPI: 4-Byte Länge + XML ISO-8859-1)");
  spawn(State::readLoop(state, connection));
}

asio::awaitable<OpiResponse> OpiClient::login() { co_return co_await login(state_->responseTimeout); }

asio::awaitable<OpiResponse> OpiClient::login(Duration limit) {
  std::string requestId = _nextReqId();
  co_return co_await _sendAndWait(requestId, _xmlLogin(requestId), limit);
}

asio::awaitable<OpiResponse> OpiClient::cardPayment(double total) {
  std::string requestId = _nextReqId();
  co_return co_await _sendAndWait(requestId, _xmlCardPayment(requestId, total));
}

asio::awaitable<OpiResponse> OpiClient::logoff() { co_return co_await logoff(state_->responseTimeout); }

asio::awaitable<OpiResponse> OpiClient::logoff(Duration limit) {
  std::string requestId = _nextReqId();
  co_return co_await _sendAndWait(requestId, _xmlLogoff(requestId), limit);
}

// Returns once the document is written. The entry then stays in `pending` until a response, the
// end of the connection or forget removes it.
asio::awaitable<OpiPendingRequest> OpiClient::sendCardPayment(double total) {
  std::string requestId = _nextReqId();
  co_return co_await _send(requestId, _xmlCardPayment(requestId, total));
}

asio::awaitable<std::optional<OpiResponse>> OpiClient::awaitResponse(OpiPendingRequest request, Duration limit) {
  // Only the time-out becomes an empty result; OpiConnectionLost passes through to the caller.
  // After an empty result the same request can be awaited again with a new limit.
  try {
    co_return co_await withTimeout(request.response.wait(), limit, "Timeout auf Antwort für RID=" + request.requestId);
  } catch (const TimeoutError&) {
  }
  co_return std::nullopt;
}

asio::awaitable<void> OpiClient::sendAbortRequest(const std::string& paymentRequestId) {
  auto state = state_;
  if (state->lost) throw OpiConnectionLost("SocketException: " + *state->lost + " (RID=" + paymentRequestId + ")");
  // Registers nothing: the document carries the payment's own id, whose entry must stay in place
  // for the payment's response.
  co_await state->sendFramed(opi::writeAbortRequest(kOpiWorkstationId, paymentRequestId, _ts()));
}

// Does not wake a coroutine that is already waiting on the request; that one ends by its limit.
void OpiClient::forget(const OpiPendingRequest& request) {
  state_->pending.erase(request.requestId);
}

asio::awaitable<void> OpiClient::close() {
  state_->closeConnection();
  co_return;
}

// Counts from 1, so a login, a payment and a logoff on a fresh client are "1", "2" and "3".
std::string OpiClient::_nextReqId() { return std::to_string(state_->requestCounter++); }

std::string OpiClient::_ts() { return opi::posTimeStamp(std::chrono::system_clock::now()); }

std::string OpiClient::_xmlLogin(const std::string& requestId) const {
  return opi::writeServiceRequest(opi::kLogin, kOpiWorkstationId, requestId, _ts());
}

std::string OpiClient::_xmlLogoff(const std::string& requestId) const {
  return opi::writeServiceRequest(opi::kLogoff, kOpiWorkstationId, requestId, _ts());
}

std::string OpiClient::_xmlCardPayment(const std::string& requestId, double total) const {
  return opi::writeCardPayment(kOpiWorkstationId, requestId, _ts(), total);
}

std::string OpiClient::_defaultDeviceSuccessResponse(const std::string& workstationId,
                                                     const std::string& requestId) {
  return opi::writeDeviceSuccessResponse(workstationId, requestId);
}

std::string OpiClient::_totalAmountText(double total) { return opi::totalAmountText(total); }

asio::awaitable<OpiPendingRequest> OpiClient::_send(std::string requestId, std::string document) {
  auto state = state_;
  if (state->lost) throw OpiConnectionLost("SocketException: " + *state->lost + " (RID=" + requestId + ")");
  OpiPendingRequest request{requestId, Completion<OpiResponse>()};
  // Registered before the send, because the terminal's response may be read before this coroutine
  // resumes from its write.
  state->pending.insert_or_assign(requestId, request.response);
  try {
    co_await state->sendFramed(std::move(document));
  } catch (...) {
    // A request that did not go out gets no response, so its entry would otherwise stay behind.
    state->pending.erase(requestId);
    throw;
  }
  co_return request;
}

asio::awaitable<OpiResponse> OpiClient::_sendAndWait(std::string requestId, std::string document) {
  co_return co_await _sendAndWait(std::move(requestId), std::move(document), state_->responseTimeout);
}

asio::awaitable<OpiResponse> OpiClient::_sendAndWait(std::string requestId, std::string document, Duration limit) {
  auto state = state_;
  // Whichever way the wait ends, the entry goes (a response already took it out).
  struct PendingEntry {
    std::shared_ptr<State> state;
    std::string requestId;
    ~PendingEntry() { state->pending.erase(requestId); }
  } entry{state, requestId};

  // Takes its strings by value for the same reason as the opening step in connect: they must live
  // in the coroutine's frame while it is suspended.
  auto sendThenWait = [](OpiClient* client, std::string requestId,
                         std::string document) -> asio::awaitable<OpiResponse> {
    const OpiPendingRequest request = co_await client->_send(std::move(requestId), std::move(document));
    co_return co_await request.response.wait();
  };
  // The limit also covers the send: a terminal that stops reading must not hold the payment.
  co_return co_await withTimeout(sendThenWait(this, requestId, std::move(document)), limit,
                                 "Timeout auf Antwort für RID=" + requestId);
}

asio::awaitable<void> OpiClient::_sendFramed(std::string document) {
  auto state = state_;
  co_await state->sendFramed(std::move(document));
}

// Folds each run of white space into one blank for the log: "<a>\n  <b>\n" becomes "<a> <b>". A
// blank is written only when a visible byte follows, which drops trailing space, and only after
// earlier output, which drops leading space.
std::string OpiClient::_oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inWhitespace = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = opiWhitespaceLength(text, i); n > 0) {
      inWhitespace = true;
      i += n;
      continue;
    }
    if (inWhitespace && !out.empty()) out.push_back(' ');
    inWhitespace = false;
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace vz::app
