#include "app/services/opi/opi_client.hpp"

#include "app/services/opi/opi_frame_decoder.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vz::app {
namespace {

constexpr auto kOpiTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr const char* kOpiWorkstationId = "001";
// A terminal that closes the connection after each answer sends its close right behind the
// answer. After the first answer on a connection the client waits this long for such a close
// before it sends the next request there; a terminal that closes is then given a new connection
// for every request, one that does not is never waited for again.
constexpr std::chrono::milliseconds kOpiCloseBehindAnswer{100};

std::string opiOrNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

// A connection of the client. The read loop holds it, so replacing or closing the client's
// connection never pulls the socket from under a pending read.
struct OpiConnection {
  explicit OpiConnection(asio::io_context& io) : socket(io) {}
  asio::ip::tcp::socket socket;
  bool closed = false;    // closed by us: the read loop ends without a log line
  bool answered = false;  // a response came on it: the terminal may close it after that
  Completion<void> ended;  // the read loop is over
};

}  // namespace

struct OpiClient::State : std::enable_shared_from_this<OpiClient::State> {
  std::string ip;
  int port = 0;
  LogSink logSink;
  OpiDeviceAnswerer answerer;
  opi::DocumentStyle style = opi::DocumentStyle::spec;

  std::shared_ptr<OpiConnection> connection;
  // Why the last connection ended while a request waited, or why we dropped it: later requests
  // fail at once. A connection the terminal closed while nothing waited is simply opened again.
  std::optional<std::string> lost;
  // The terminal closed the connection while nothing waited (one request per connection): the
  // next request opens a new one.
  bool reopen = false;
  OpiFrameDecoder decoder{kMaxDocumentBytes};
  long long requestCounter = 1;
  std::map<std::string, Completion<OpiResponse>> pending;
  // Sends go out one after the other: each waits for the one before it.
  Completion<void> lastSend;
  // Whether the terminal closes the connection after each answer, once seen.
  enum class PeerCloses { unknown, afterEachAnswer, never } peerCloses = PeerCloses::unknown;

  void log(const std::string& line) {
    if (logSink) logSink(line);
  }

  void closeConnection() {
    if (!connection) return;
    connection->closed = true;
    std::error_code ignored;
    connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    connection.reset();
  }

  // The connection is gone. Nothing can answer the waiting requests any more: they fail now
  // rather than at their limit, and so do later ones.
  void connectionEnded(const std::string& why) {
    connection.reset();
    if (pending.empty()) {
      reopen = true;
      return;
    }
    lost = why;
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& [requestId, response] : waiting) {
      response.fail(std::make_exception_ptr(OpiConnectionLost("SocketException: " + why + " (RID=" + requestId + ")")));
    }
  }

  // A terminal that announces an absurd frame or floods us: the connection goes, for good.
  void dropConnection(const std::string& reason) {
    log("Socket-Fehler: " + reason + " – Verbindung getrennt.");
    closeConnection();
    const std::string why = "Verbindung getrennt: " + reason;
    connectionEnded(why);
    lost = why;
    reopen = false;
  }

  asio::awaitable<void> open() {
    closeConnection();
    auto opened = std::make_shared<OpiConnection>(loop());
    const std::string address = ip;
    const std::string service = std::to_string(port);
    auto resolveAndConnect = [](std::shared_ptr<OpiConnection> connection, std::string address,
                                std::string port) -> asio::awaitable<void> {
      asio::ip::tcp::resolver resolver(loop());
      auto endpoints = co_await resolver.async_resolve(address, port, asio::use_awaitable);
      co_await asio::async_connect(connection->socket, endpoints, asio::use_awaitable);
    };
    try {
      co_await withTimeout(resolveAndConnect(opened, address, service), kConnectTimeout, "connect");
    } catch (const TimeoutError&) {
      throw std::runtime_error("SocketException: OpiConnection timed out after " +
                               std::to_string(kConnectTimeout.count()) + " seconds, address = " + address +
                               ", port = " + service);
    } catch (const std::system_error& e) {
      throw std::runtime_error("SocketException: " + e.code().message() + ", address = " + address +
                               ", port = " + service);
    }
    std::error_code ignored;
    opened->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    connection = opened;
    lost.reset();
    reopen = false;
    // A new connection starts on a frame boundary: nothing of the old one's stream carries over.
    decoder.reset();
    log("Verbunden: " + address + ":" + service + " (OPI: 4-Byte Länge + XML ISO-8859-1)");
    spawn(readLoop(shared_from_this(), opened));
  }

  // The connection for the next request: the open one, or a new one when the terminal closed the
  // last after its answer.
  asio::awaitable<void> connectionForRequest(const std::string& requestId) {
    if (connection && connection->answered) {
      if (peerCloses == PeerCloses::afterEachAnswer) {
        // It will close this one too: the request goes on a new connection.
        closeConnection();
        reopen = true;
      } else if (peerCloses == PeerCloses::unknown) {
        auto current = connection;
        try {
          co_await withTimeout(current->ended.wait(), kOpiCloseBehindAnswer, "close behind the answer");
        } catch (const TimeoutError&) {
        }
        peerCloses = current->ended.isCompleted() ? PeerCloses::afterEachAnswer : PeerCloses::never;
      }
    }
    if (lost) throw OpiConnectionLost("SocketException: " + *lost + " (RID=" + requestId + ")");
    if (connection || !reopen) co_return;
    std::string failure;
    try {
      co_await open();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Nothing was sent: the caller can tell the cashier so.
    if (!failure.empty()) throw OpiConnectionLost(failure + " (RID=" + requestId + ")");
  }

  static asio::awaitable<void> readLoop(std::shared_ptr<State> self, std::shared_ptr<OpiConnection> from) {
    struct Ended {
      Completion<void> ended;
      ~Ended() { ended.complete(); }
    } ended{from->ended};
    std::array<std::uint8_t, kReadChunk> chunk;
    for (;;) {
      auto [ec, n] = co_await from->socket.async_read_some(asio::buffer(chunk), kOpiTuple);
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
      std::vector<OpiReceivedDocument> deviceRequests = self->pumpRx(*from, std::span(chunk.data(), n));
      if (from->closed) co_return;
      // Answered before we read on: a terminal that waits for the answer goes on at once.
      for (auto& request : deviceRequests) {
        const opi::DeviceAnswer answer = co_await self->answerer.answer(request.document, std::move(request.xml));
        try {
          co_await self->sendFramed(from, answer.document, answer.encoding);
        } catch (const std::system_error& e) {
          if (from->closed) co_return;
          self->log("Socket-Fehler: " + e.code().message());
          self->closeConnection();
          self->connectionEnded(e.code().message());
          co_return;
        } catch (const std::exception& e) {
          self->log("TX FEHLER: " + std::string(e.what()));
        }
        if (from->closed) co_return;
      }
    }
  }

  // Responses are matched as they are read; device requests are handed back to be answered after
  // this pass through the chunk, so a response in the same chunk is matched first.
  std::vector<OpiReceivedDocument> pumpRx(OpiConnection& from, std::span<const std::uint8_t> bytes) {
    std::vector<OpiReceivedDocument> deviceRequests;
    for (auto& frame : decoder.feed(bytes)) {
      std::optional<OpiReceivedDocument> received = readReceivedFrame(frame, logSink);
      if (!received) continue;
      opi::Document& document = received->document;
      switch (opi::match(document, [this](const std::string& id) { return pending.count(id) != 0; })) {
        case opi::Match::deviceRequest:
          if (deviceRequests.size() >= kMaxDeviceAnswersInFlight) {
            dropConnection("mehr als " + std::to_string(kMaxDeviceAnswersInFlight) + " Geräteanfragen unbeantwortet");
            return {};
          }
          deviceRequests.push_back(std::move(*received));
          break;
        case opi::Match::abortAnswer:
          // The answer to our AbortRequest carries the payment's RequestID but is not the
          // payment's outcome: that comes in the payment's own response.
          log("AbortRequest RID=" + opi::oneLine(*document.requestId) + ": " + document.overallResult.value_or("null"));
          break;
        case opi::Match::response: {
          auto entry = pending.find(*document.requestId);
          Completion<OpiResponse> waiting = entry->second;
          pending.erase(entry);
          from.answered = true;
          waiting.complete(OpiResponse{std::move(document.overallResult), std::move(document.requestType),
                                       std::move(*document.requestId)});
          break;
        }
        case opi::Match::unmatched:
          break;  // late, unexpected or duplicate
      }
    }
    if (decoder.broken()) {
      dropConnection("Rahmenlänge " + std::to_string(decoder.announcedLength()) + " B über der Grenze von " +
                     std::to_string(kMaxDocumentBytes) + " B");
      return {};
    }
    return deviceRequests;
  }

  asio::awaitable<void> sendFramed(std::shared_ptr<OpiConnection> to, std::string document, opi::Encoding encoding) {
    auto self = shared_from_this();
    if (!to) {
      log("TX FEHLER: Kein Socket vorhanden.");
      co_return;
    }
    const std::vector<std::uint8_t> frame = opi::frameOf(document, encoding);

    Completion<void> previous = lastSend;
    Completion<void> mine;
    lastSend = mine;
    // Also when this send fails or its task is cancelled, the next one may go.
    struct Done {
      Completion<void> completion;
      ~Done() { completion.complete(); }
    } done{mine};
    co_await previous.wait();
    if (to->closed) {
      log("TX FEHLER: Kein Socket vorhanden.");
      co_return;
    }
    co_await asio::async_write(to->socket, asio::buffer(frame), asio::use_awaitable);
    log("TX: " + opi::oneLine(document));
  }
};

std::optional<OpiReceivedDocument> readReceivedFrame(const std::string& frame, const OpiClient::LogSink& log) {
  const auto say = [&log](const std::string& line) {
    if (log) log(line);
  };
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  OpiReceivedDocument received;
  try {
    received.document = opi::readDocument(bytes);
  } catch (const opi::DocumentError& e) {
    say("RX: " + opi::oneLine(opi::textOf(bytes, opi::Encoding::iso88591)));
    say("RX verworfen: kein wohlgeformtes XML (" + std::string(e.what()) + ")");
    return std::nullopt;
  }
  received.xml = opi::textOf(bytes, received.document.encoding);
  say("RX: " + opi::oneLine(received.xml));
  return received;
}

std::string OpiResponse::toString() const {
  return "OpiResponse(" + opiOrNull(overallResult) + "," + opiOrNull(requestType) + "," + requestId + ")";
}

asio::awaitable<opi::DeviceAnswer> OpiDeviceAnswerer::answer(const opi::Document& document, std::string xml) const {
  const auto say = [this](const std::string& line) {
    if (log) log(line);
  };
  const std::string requestId = document.requestId.value_or(std::string(opi::kDefaultRequestId));
  const std::string workstationId = document.workstationId.value_or(std::string(opi::kDefaultWorkstationId));
  if (!opi::xmlCarries(requestId) || !opi::xmlCarries(workstationId) ||
      (document.popId && !opi::xmlCarries(*document.popId))) {
    say("Geräteanfrage RID=" + opi::oneLine(requestId) +
        ": Zeichen, die XML nicht tragen kann, in der Antwort ausgelassen.");
  }
  if (document.asksForInput) {
    // Nobody at the counter was asked: the shell never confirms anything on the cashier's behalf.
    say("Geräteanfrage RID=" + opi::oneLine(requestId) + " verlangt eine Eingabe an der Kasse: abgelehnt.");
  }
  OpiDeviceRequest request{std::move(xml), requestId, workstationId, document.printerTexts, document.deviceRequest};
  std::optional<std::string> own;
  if (handler) own = co_await handler(std::move(request));
  if (own) co_return opi::DeviceAnswer{std::move(*own), opi::Encoding::iso88591};
  co_return opi::answerTo(document);
}

OpiClient::OpiClient(std::string ip, int port, LogSink log, DeviceRequestHandler deviceRequestHandler,
                     opi::DocumentStyle style)
    : state_(std::make_shared<State>()) {
  state_->ip = std::move(ip);
  state_->port = port;
  state_->answerer = OpiDeviceAnswerer{log, std::move(deviceRequestHandler)};
  state_->logSink = std::move(log);
  state_->style = style;
  state_->lastSend.complete();
}

OpiClient::~OpiClient() { state_->closeConnection(); }

bool OpiClient::isConnected() const { return state_->connection != nullptr; }
std::size_t OpiClient::pendingCount() const { return state_->pending.size(); }

std::optional<OpiClient::Addresses> OpiClient::addresses() const {
  if (!state_->connection) return std::nullopt;
  std::error_code localError, remoteError;
  const auto local = state_->connection->socket.local_endpoint(localError);
  const auto remote = state_->connection->socket.remote_endpoint(remoteError);
  if (localError || remoteError) return std::nullopt;
  return Addresses{local.address(), remote.address()};
}

asio::awaitable<void> OpiClient::connect() {
  auto state = state_;
  co_await state->open();
}

asio::awaitable<OpiResponse> OpiClient::login(Duration limit) {
  std::string requestId = std::to_string(state_->requestCounter++);
  std::string document = opi::writeServiceRequest(opi::kLogin, kOpiWorkstationId, requestId,
                                                  opi::posTimeStamp(std::chrono::system_clock::now()), state_->style);
  co_return co_await sendAndWait(std::move(requestId), std::move(document), limit);
}

asio::awaitable<OpiResponse> OpiClient::logoff(Duration limit) {
  std::string requestId = std::to_string(state_->requestCounter++);
  std::string document = opi::writeServiceRequest(opi::kLogoff, kOpiWorkstationId, requestId,
                                                  opi::posTimeStamp(std::chrono::system_clock::now()), state_->style);
  co_return co_await sendAndWait(std::move(requestId), std::move(document), limit);
}

asio::awaitable<OpiPendingRequest> OpiClient::sendCardPayment(double total) {
  std::string requestId = std::to_string(state_->requestCounter++);
  std::string document = opi::writeCardPayment(kOpiWorkstationId, requestId,
                                               opi::posTimeStamp(std::chrono::system_clock::now()), total,
                                               state_->style);
  co_return co_await send(std::move(requestId), std::move(document));
}

asio::awaitable<std::optional<OpiResponse>> OpiClient::awaitResponse(OpiPendingRequest request, Duration limit) {
  try {
    co_return co_await withTimeout(request.response.wait(), limit, "Timeout auf Antwort für RID=" + request.requestId);
  } catch (const TimeoutError&) {
  }
  co_return std::nullopt;
}

asio::awaitable<void> OpiClient::sendAbortRequest(const std::string& paymentRequestId) {
  auto state = state_;
  co_await state->connectionForRequest(paymentRequestId);
  co_await state->sendFramed(state->connection,
                             opi::writeAbortRequest(kOpiWorkstationId, paymentRequestId,
                                                    opi::posTimeStamp(std::chrono::system_clock::now()), state->style),
                             opi::Encoding::iso88591);
}

void OpiClient::forget(const OpiPendingRequest& request) { state_->pending.erase(request.requestId); }

asio::awaitable<void> OpiClient::close() {
  state_->closeConnection();
  co_return;
}

asio::awaitable<OpiPendingRequest> OpiClient::send(std::string requestId, std::string document) {
  auto state = state_;
  co_await state->connectionForRequest(requestId);
  OpiPendingRequest request{requestId, Completion<OpiResponse>()};
  state->pending.insert_or_assign(requestId, request.response);
  try {
    co_await state->sendFramed(state->connection, std::move(document), opi::Encoding::iso88591);
  } catch (...) {
    state->pending.erase(requestId);
    throw;
  }
  co_return request;
}

asio::awaitable<OpiResponse> OpiClient::sendAndWait(std::string requestId, std::string document, Duration limit) {
  auto state = state_;
  // Whichever way the wait ends, the entry goes (a response already took it out).
  struct PendingEntry {
    std::shared_ptr<State> state;
    std::string requestId;
    ~PendingEntry() { state->pending.erase(requestId); }
  } entry{state, requestId};

  auto sendThenWait = [](OpiClient* client, std::string requestId,
                         std::string document) -> asio::awaitable<OpiResponse> {
    const OpiPendingRequest request = co_await client->send(std::move(requestId), std::move(document));
    co_return co_await request.response.wait();
  };
  // The limit also covers the send: a terminal that stops reading must not hold the payment.
  co_return co_await withTimeout(sendThenWait(this, requestId, std::move(document)), limit,
                                 "Timeout auf Antwort für RID=" + requestId);
}

}  // namespace vz::app
