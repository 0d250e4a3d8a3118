#include "app/services/opi_client.hpp"

#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "zvt/local_date_time.hpp"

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

using Bytes = std::vector<std::uint8_t>;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr const char* kWorkstationId = "001";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// The length of a white-space character at `at` in UTF-8 text, 0 when there is none: ASCII
// blanks and controls, NEL, no-break space and the other Unicode spaces, and the byte-order mark.
std::size_t whitespaceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::size_t left = text.size() - at;
  const std::uint8_t b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (left >= 2 && b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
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

// Our UTF-8 text as ISO-8859-1 bytes; a character outside that set fails.
Bytes encodeLatin1(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      continue;
    }
    // Only the two-byte forms C2 80..C3 BF stand for characters of ISO-8859-1.
    const auto next = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
    if ((b == 0xC2 || b == 0xC3) && (next & 0xC0) == 0x80) {
      out.push_back(static_cast<std::uint8_t>(((b & 0x03) << 6) | (next & 0x3F)));
      ++i;
      continue;
    }
    throw std::invalid_argument("Invalid argument (document): the character at byte " + std::to_string(i) +
                                " is not in ISO-8859-1");
  }
  return out;
}

// The four-byte big-endian length, then the document.
Bytes frameOf(const Bytes& body) {
  Bytes frame(4 + body.size());
  const auto n = static_cast<std::uint32_t>(body.size());
  frame[0] = std::uint8_t(n >> 24);
  frame[1] = std::uint8_t(n >> 16);
  frame[2] = std::uint8_t(n >> 8);
  frame[3] = std::uint8_t(n);
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return frame;
}

std::string decodeLatin1(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve(size + size / 8);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// The value of the first `name="value"` in the document with a non-empty value: what the
// expression name="([^"]+)" finds first, read anywhere in the document.
std::optional<std::string> firstAttribute(std::string_view document, std::string_view name) {
  const std::string opening = std::string(name) + "=\"";
  for (std::size_t at = document.find(opening); at != std::string_view::npos;
       at = document.find(opening, at + 1)) {
    const std::size_t start = at + opening.size();
    const std::size_t end = document.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    if (end > start) return std::string(document.substr(start, end - start));
  }
  return std::nullopt;
}

std::string orNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

// A connection of the client. The read loop holds it, so replacing or closing the client's
// connection never pulls the socket from under a pending read.
struct Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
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

  std::shared_ptr<Connection> connection;
  Bytes receiveBuffer;
  long long requestCounter = 1;
  std::map<std::string, Completion<OpiResponse>> pending;
  // Sends go out one after the other: each waits for the one before it.
  Completion<void> lastSend;
  std::size_t deviceAnswersInFlight = 0;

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

  // A terminal that announces an absurd frame or floods us: the connection goes, and the waiting
  // request ends as it does after any socket error, by its time-out.
  void dropConnection(const std::string& reason) {
    log("Socket-Fehler: " + reason + " – Verbindung getrennt.");
    receiveBuffer.clear();
    closeConnection();
  }

  static asio::awaitable<void> readLoop(std::shared_ptr<State> self, std::shared_ptr<Connection> from) {
    std::array<std::uint8_t, kReadChunk> chunk;
    for (;;) {
      auto [ec, n] = co_await from->socket.async_read_some(asio::buffer(chunk), kTuple);
      if (from->closed) co_return;
      if (ec == asio::error::eof) {
        self->log("Verbindung beendet.");
        co_return;
      }
      if (ec) {
        self->log("Socket-Fehler: " + ec.message());
        co_return;
      }
      auto& buffer = self->receiveBuffer;
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n));
      self->_pumpRx();
      if (from->closed) co_return;
    }
  }

  void _pumpRx() {
    std::size_t offset = 0;
    while (receiveBuffer.size() - offset >= 4) {
      const std::uint8_t* head = receiveBuffer.data() + offset;
      const std::uint32_t length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 |
                                   std::uint32_t(head[2]) << 8 | std::uint32_t(head[3]);
      if (length > kMaxDocumentBytes) {
        dropConnection("Rahmenlänge " + std::to_string(length) + " B über der Grenze von " +
                       std::to_string(kMaxDocumentBytes) + " B");
        return;
      }
      if (receiveBuffer.size() - offset < std::size_t(length) + 4) break;
      std::string document = decodeLatin1(head + 4, length);
      offset += std::size_t(length) + 4;
      log("RX: " + _oneLine(document));
      if (!_handleDocument(std::move(document))) return;
    }
    receiveBuffer.erase(receiveBuffer.begin(), receiveBuffer.begin() + std::ptrdiff_t(offset));
  }

  // False when the connection was dropped (the buffer is gone with it).
  bool _handleDocument(std::string document) {
    if (document.find("<ServiceRequest") != std::string::npos &&
        document.find("<DeviceRequest") != std::string::npos) {
      if (deviceAnswersInFlight >= kMaxDeviceAnswersInFlight) {
        dropConnection("mehr als " + std::to_string(kMaxDeviceAnswersInFlight) +
                       " Geräteanfragen unbeantwortet");
        return false;
      }
      OpiDeviceRequest request{std::string(), firstAttribute(document, "RequestID").value_or("0"),
                               firstAttribute(document, "WorkstationID").value_or(kWorkstationId)};
      request.xml = std::move(document);
      ++deviceAnswersInFlight;
      // After this pass through the buffer: a response in the same chunk is matched first.
      spawn(answerDeviceRequest(shared_from_this(), std::move(request)));
      return true;
    }
    auto requestId = firstAttribute(document, "RequestID");
    if (!requestId) return true;
    auto entry = pending.find(*requestId);
    if (entry == pending.end()) return true;  // late, unexpected or duplicate
    Completion<OpiResponse> waiting = entry->second;
    pending.erase(entry);
    waiting.complete(OpiResponse{firstAttribute(document, "OverallResult"),
                                 firstAttribute(document, "RequestType"), *requestId});
    return true;
  }

  static asio::awaitable<void> answerDeviceRequest(std::shared_ptr<State> self, OpiDeviceRequest request) {
    struct InFlight {
      State& state;
      ~InFlight() { --state.deviceAnswersInFlight; }
    } inFlight{*self};
    std::optional<std::string> answer;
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
    auto self = shared_from_this();
    auto to = connection;
    if (!to) {
      log("TX FEHLER: Kein Socket vorhanden.");
      co_return;
    }
    const Bytes frame = frameOf(encodeLatin1(document));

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
    log("TX: " + _oneLine(document));
  }
};

std::string OpiResponse::toString() const {
  return "OpiResponse(" + orNull(overallResult) + "," + orNull(requestType) + "," + requestId + ")";
}

OpiClient::OpiClient(std::string ip, int port, LogSink log, DeviceRequestHandler deviceRequestHandler,
                     Duration responseTimeout)
    : state_(std::make_shared<State>()) {
  state_->ip = std::move(ip);
  state_->port = port;
  state_->logSink = std::move(log);
  state_->deviceRequestHandler = std::move(deviceRequestHandler);
  state_->responseTimeout = responseTimeout;
  state_->lastSend.complete();
}

OpiClient::~OpiClient() { state_->closeConnection(); }

bool OpiClient::isConnected() const { return state_->connection != nullptr; }
std::size_t OpiClient::pendingCount() const { return state_->pending.size(); }

asio::awaitable<void> OpiClient::connect() {
  auto state = state_;
  state->closeConnection();
  auto connection = std::make_shared<Connection>(loop());
  const std::string address = state->ip;
  const std::string port = std::to_string(state->port);
  auto open = [](std::shared_ptr<Connection> connection, std::string address,
                 std::string port) -> asio::awaitable<void> {
    asio::ip::tcp::resolver resolver(loop());
    auto endpoints = co_await resolver.async_resolve(address, port, asio::use_awaitable);
    co_await asio::async_connect(connection->socket, endpoints, asio::use_awaitable);
  };
  try {
    co_await withTimeout(open(connection, address, port), kConnectTimeout, "connect");
  } catch (const TimeoutError&) {
    throw std::runtime_error("SocketException: Connection timed out after " +
                             std::to_string(kConnectTimeout.count()) + " seconds, address = " + address +
                             ", port = " + port);
  } catch (const std::system_error& e) {
    throw std::runtime_error("SocketException: " + e.code().message() + ", address = " + address +
                             ", port = " + port);
  }
  std::error_code ignored;
  connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  state->connection = connection;
  state->log("Verbunden: " + address + ":" + port + " (OPI: 4-Byte Länge + XML ISO-8859-1)");
  spawn(State::readLoop(state, connection));
}

asio::awaitable<OpiResponse> OpiClient::login() {
  std::string requestId = _nextReqId();
  co_return co_await _sendAndWait(requestId, _xmlLogin(requestId));
}

asio::awaitable<OpiResponse> OpiClient::cardPayment(double total) {
  std::string requestId = _nextReqId();
  co_return co_await _sendAndWait(requestId, _xmlCardPayment(requestId, total));
}

asio::awaitable<OpiResponse> OpiClient::logoff() {
  std::string requestId = _nextReqId();
  co_return co_await _sendAndWait(requestId, _xmlLogoff(requestId));
}

asio::awaitable<void> OpiClient::close() {
  state_->closeConnection();
  co_return;
}

std::string OpiClient::_nextReqId() { return std::to_string(state_->requestCounter++); }

std::string OpiClient::_ts() { return zvt::LocalDateTime::now().toIso8601(); }

namespace {

std::string serviceRequest(const char* requestType, const std::string& requestId) {
  return std::string(kXmlDeclaration) + "<ServiceRequest RequestType=\"" + requestType +
         "\" WorkstationID=\"" + kWorkstationId + "\" RequestID=\"" + requestId + "\">\n" +
         "  <POSdata><POSTimeStamp>" + OpiClient::_ts() + "</POSTimeStamp></POSdata>\n" +
         "</ServiceRequest>\n";
}

}  // namespace

std::string OpiClient::_xmlLogin(const std::string& requestId) const { return serviceRequest("Login", requestId); }

std::string OpiClient::_xmlLogoff(const std::string& requestId) const { return serviceRequest("Logoff", requestId); }

std::string OpiClient::_xmlCardPayment(const std::string& requestId, double total) const {
  return std::string(kXmlDeclaration) +
         "<CardServiceRequest RequestType=\"CardPayment\" WorkstationID=\"" + kWorkstationId +
         "\" RequestID=\"" + requestId + "\">\n" +
         "  <POSdata><POSTimeStamp>" + _ts() + "</POSTimeStamp></POSdata>\n" +
         "  <TotalAmount>" + _totalAmountText(total) + "</TotalAmount>\n" +
         "  <Currency>EUR</Currency>\n" +
         "  \n" +
         "</CardServiceRequest>\n";
}

std::string OpiClient::_defaultDeviceSuccessResponse(const std::string& workstationId,
                                                     const std::string& requestId) {
  return std::string(kXmlDeclaration) +
         "<ServiceResponse OverallResult=\"Success\" RequestType=\"Administration\" WorkstationID=\"" +
         workstationId + "\" RequestID=\"" + requestId + "\">\n" +
         "  <PrivateData>\n" +
         "    <DeviceResponse OverallResult=\"Success\"/>\n" +
         "  </PrivateData>\n" +
         "</ServiceResponse>\n";
}

std::string OpiClient::_totalAmountText(double total) {
  if (!std::isfinite(total)) return std::isnan(total) ? "NaN" : total > 0 ? "Infinity" : "-Infinity";
  // A value exactly halfway between two cents is an odd number of eighths (0.125, 2.375); those
  // round away from zero, every other value to the nearest cent.
  const double eighths = total * 8;
  if (std::fabs(total) < 1e15 && eighths == std::trunc(eighths) && std::fmod(eighths, 2) != 0) {
    const long long cents = std::llround(total * 100);
    const long long whole = std::llabs(cents);
    std::string fraction = std::to_string(whole % 100);
    if (fraction.size() < 2) fraction.insert(0, "0");
    return (cents < 0 ? "-" : "") + std::to_string(whole / 100) + "." + fraction;
  }
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, total, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

asio::awaitable<OpiResponse> OpiClient::_sendAndWait(std::string requestId, std::string document) {
  auto state = state_;
  Completion<OpiResponse> response;
  state->pending.insert_or_assign(requestId, response);
  // Whichever way the wait ends, the entry goes (a response already took it out).
  struct PendingEntry {
    std::shared_ptr<State> state;
    std::string requestId;
    ~PendingEntry() { state->pending.erase(requestId); }
  } entry{state, requestId};

  auto sendThenWait = [](std::shared_ptr<State> state, std::string document,
                         Completion<OpiResponse> response) -> asio::awaitable<OpiResponse> {
    co_await state->sendFramed(std::move(document));
    co_return co_await response.wait();
  };
  // The limit also covers the send: a terminal that stops reading must not hold the payment.
  co_return co_await withTimeout(sendThenWait(state, std::move(document), response), state->responseTimeout,
                                 "Timeout auf Antwort für RID=" + requestId);
}

asio::awaitable<void> OpiClient::_sendFramed(std::string document) {
  auto state = state_;
  co_await state->sendFramed(std::move(document));
}

std::string OpiClient::_oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inWhitespace = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = whitespaceLength(text, i); n > 0) {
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
