#include "zvt/zvt_connection.hpp"

#include "channels/viva_wallet_pos.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "zvt/zvt_status_information_builder.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <string_view>

namespace vz::zvt {
namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// The longest text a print line can carry with its one-byte length (attribute byte included).
constexpr std::size_t kMaxPrintLineText = 253;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

bool startsWithLinkAck(const Bytes& apdu) {
  return apdu.size() >= 3 && apdu[0] == 0x80 && apdu[1] == 0x00 && apdu[2] == 0x00;
}

Bytes withHeader(std::uint8_t cls, std::uint8_t ins, const Bytes& data) {
  Bytes apdu{cls, ins, static_cast<std::uint8_t>(data.size())};
  apdu.insert(apdu.end(), data.begin(), data.end());
  return apdu;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<ZvtConnection> ZvtConnection::create(ZvtEventBus& eventBus, Callbacks callbacks,
                                                     asio::ip::tcp::socket socket,
                                                     std::shared_ptr<ZvtClientState> clientState,
                                                     std::shared_ptr<ZvtTrafficLogger> trafficLogger) {
  return std::shared_ptr<ZvtConnection>(new ZvtConnection(
      eventBus, std::move(callbacks), std::move(socket), std::move(clientState), std::move(trafficLogger)));
}

ZvtConnection::ZvtConnection(ZvtEventBus& eventBus, Callbacks callbacks, asio::ip::tcp::socket socket,
                             std::shared_ptr<ZvtClientState> clientState,
                             std::shared_ptr<ZvtTrafficLogger> trafficLogger)
    : callbacks_(std::move(callbacks)),
      socket_(std::move(socket)),
      clientState_(std::move(clientState)),
      trafficLogger_(std::move(trafficLogger)),
      _paymentService(VivaWalletGateway{VivaWalletPos::instance()}),
      _handler([this](const std::string& line) { _log(line); }, callbacks_.payment,
               callbacks_.refund, callbacks_.reversal,
               [this](Duration delay, std::function<void()> action) {
                 _schedule(delay, std::move(action));
               },
               *this, clientState_, eventBus, _paymentService) {
  clientState_->resetTransport();
}

ZvtConnection::~ZvtConnection() = default;

void ZvtConnection::_log(const std::string& line) {
  if (callbacks_.log) callbacks_.log(line);
}

void ZvtConnection::start() {
  std::error_code ec;
  // Answers are single small frames: send each at once.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Sends are tried at once and never wait; what the socket does not take is written later.
  socket_.non_blocking(true, ec);
  spawn([](std::shared_ptr<ZvtConnection> self) -> asio::awaitable<void> {
    co_await self->_readLoop();
  }(shared_from_this()));
}

std::string ZvtConnection::_remoteText() {
  std::error_code ec;
  const auto remote = socket_.remote_endpoint(ec);
  if (ec) return "(remote info nicht verfügbar)";
  return remote.address().to_string() + ":" + std::to_string(remote.port());
}

asio::awaitable<void> ZvtConnection::_readLoop() {
  std::array<std::uint8_t, kReadChunk> chunk;
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), kTuple);
    if (ec == asio::error::eof) {
      _log("Client getrennt: " + _remoteText());
      dispose();
      co_return;
    }
    if (ec) {
      _log("Socket-Fehler: " + ec.message());
      dispose();
      co_return;
    }
    // A disposed connection belongs to a stopped server: what still arrives is not handled.
    if (disposed_) continue;
    _onBytes(ByteSpan(chunk.data(), n));
  }
}

void ZvtConnection::dispose() {
  if (disposed_) return;
  disposed_ = true;
  outbound_.clear();
  if (linkAckWaiter_ && !linkAckWaiter_->isCompleted()) linkAckWaiter_->complete();
  clientState_->resetTransport();
  if (callbacks_.disposed) callbacks_.disposed();
}

// ---- receiving -------------------------------------------------------------------------------

void ZvtConnection::_onBytes(ByteSpan bytes) {
  _log("Empfangen (" + std::to_string(bytes.size()) + " B): " + ZvtProtocol::hex(bytes));
  trafficLogger_->logBytes("from client", bytes, "IN");
  auto& buffer = clientState_->receiveBuffer;
  if (buffer.size() + bytes.size() > kMaxReceiveBuffer) {
    _log("Empfangspuffer übergelaufen (" + std::to_string(buffer.size() + bytes.size()) +
         " B) – Puffer verworfen.");
    buffer.clear();
  }
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  _processClientBuffer();
}

void ZvtConnection::_processClientBuffer() {
  auto& buffer = clientState_->receiveBuffer;
  while (!buffer.empty()) {
    try {
      if (_tryConsumeOutboundLinkAck()) continue;
      const bool consumed = buffer.front() == kStx ? _tryConsumeFramed() : _tryConsumeLengthPrefixed();
      if (!consumed) break;
    } catch (const std::exception& e) {
      // The unit that failed has already left the buffer; the rest waits for the next bytes.
      _log(std::string("Fehler beim Parsen des Client-Puffers: ") + e.what());
      debugLog(std::string("ZVT: failure while handling the register's bytes: ") + e.what());
      break;
    }
  }
}

bool ZvtConnection::_tryConsumeOutboundLinkAck() {
  auto& buffer = clientState_->receiveBuffer;
  if (buffer.empty()) return false;
  if (buffer.size() >= 3 && buffer[0] == 0x80 && buffer[1] == 0x00 && buffer[2] == 0x00) {
    buffer.erase(buffer.begin(), buffer.begin() + 3);
    _log("Link-ACK (80 00 00) vom Client empfangen.");
    if (linkAckWaiter_) linkAckWaiter_->complete();
    linkAckWaiter_.reset();
    return true;
  }
  if (buffer[0] == kAck && linkAckWaiter_) {
    buffer.pop_front();
    _log("ASCII-ACK (0x06) vom Client empfangen.");
    linkAckWaiter_->complete();
    linkAckWaiter_.reset();
    return true;
  }
  return false;
}

bool ZvtConnection::_tryConsumeFramed() {
  auto& buffer = clientState_->receiveBuffer;
  if (buffer.size() < 5) return false;
  const std::size_t length = std::size_t(buffer[1]) * 256 + buffer[2];
  if (buffer.size() < length + 4) return false;
  Bytes apdu(buffer.begin() + 3, buffer.begin() + 3 + std::ptrdiff_t(length));
  const std::uint8_t received = buffer[length + 3];
  std::uint8_t computed = buffer[1] ^ buffer[2];
  for (std::uint8_t b : apdu) computed ^= b;
  buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(length + 4));

  if (received == computed) {
    _safeSend({kAck}, "ACK für STX-Frame");
    _log("ACK gesendet (STX-Frame).");
    _handlePayload(apdu, true, std::nullopt);
  } else {
    _log("LRC falsch (empf=" + ZvtProtocol::hexByte(received) + ", soll=" +
         ZvtProtocol::hexByte(computed) + ") – sende NAK.");
    _safeSend({kNak}, "NAK für fehlerhaften STX-Frame");
  }
  return true;
}

bool ZvtConnection::_tryConsumeLengthPrefixed() {
  auto& buffer = clientState_->receiveBuffer;
  if (buffer.size() <= 2) return false;
  std::size_t length = buffer[2];
  const std::size_t headerLength = length == 0xFF ? 5 : 3;
  if (buffer.size() < headerLength) return false;
  if (length == 0xFF) length = std::size_t(buffer[3]) + std::size_t(buffer[4]) * 256;
  const std::size_t total = headerLength + length;
  if (buffer.size() < total) return false;

  Bytes apdu(buffer.begin(), buffer.begin() + std::ptrdiff_t(total));
  _log("Payload vorbereitet (Len-Präfix): " + ZvtProtocol::hex(apdu) + " (declared=" +
       std::to_string(length) + ", headerLen=" + std::to_string(headerLength) + ", total=" +
       std::to_string(total) + ", bufferSize=" + std::to_string(buffer.size()) + ")");
  buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(total));
  _handlePayload(apdu, false, length);
  return true;
}

void ZvtConnection::_handlePayload(const Bytes& apdu, bool framed,
                                   std::optional<std::size_t> declaredLength) {
  clientState_->stxFramed = framed;
  const std::size_t dataLength = ZvtProtocol::apduDataLength(apdu);
  _log(std::string("Beginne Payload-Verarbeitung: framed=") + boolText(framed) +
       ", declaredLen=" + (declaredLength ? std::to_string(*declaredLength) : "null") +
       ", dataLen=" + std::to_string(dataLength) + ", payload=" + ZvtProtocol::hex(apdu));
  if (apdu.size() <= 1) {
    _log("Payload zu kurz für Command-Code.");
    return;
  }
  const std::uint8_t cls = apdu[0];
  const std::uint8_t ins = apdu[1];
  std::string line = "ZVT Command: " + ZvtProtocol::hexByte(cls) + " " + ZvtProtocol::hexByte(ins);
  if (auto name = ZvtProtocol::commandName(cls, ins)) line += " (" + std::string(*name) + ")";
  line += framed ? " – STX-Frame" : " – Length-Prefix";
  line += " (Daten: " + std::to_string(dataLength) + " B";
  if (declaredLength) line += ", erwartet: " + std::to_string(*declaredLength) + " B";
  line += ").";
  _log(line);

  if ((cls == 0x80 && ins == 0x00) || cls == 0x84) {
    _log("Host-Antwort ignoriert: " + ZvtProtocol::hex(apdu));
    return;
  }
  auto amount = ZvtProtocol::extractAmount(cls, ins, apdu);
  if (!amount) amount = clientState_->lastAmount;
  if (amount) clientState_->lastAmount = amount;
  _handler.handle(cls, ins, apdu, amount);
}

// ---- sending ---------------------------------------------------------------------------------

void ZvtConnection::_enqueueFrame(Bytes apdu) {
  if (disposed_) return;
  if (outbound_.size() >= kMaxOutboundFrames) {
    _log("Ausgangswarteschlange voll – APDU verworfen: " + ZvtProtocol::hex(apdu));
    return;
  }
  outbound_.push_back(std::move(apdu));
  if (sending_) return;
  // Started after the current pass over the receive buffer: a waiter created now would take the
  // first byte of a command that follows in the same segment for an acknowledgement.
  asio::post(loop(), [self = shared_from_this()] {
    spawn([](std::shared_ptr<ZvtConnection> connection) -> asio::awaitable<void> {
      co_await connection->_processOutboundQueue();
    }(self));
  });
}

asio::awaitable<void> ZvtConnection::_processOutboundQueue() {
  if (sending_ || outbound_.empty()) co_return;
  sending_ = true;
  while (!outbound_.empty()) {
    if (disposed_) {
      outbound_.clear();
      break;
    }
    Bytes apdu = std::move(outbound_.front());
    outbound_.pop_front();
    Bytes wire = clientState_->stxFramed ? _prepareStxFrame(apdu) : apdu;
    const bool isLinkAck = startsWithLinkAck(apdu);
    Completion<void> waiter;
    // Nothing acknowledges our own 80 00 00, so no waiter for it: one would take the 06 of a
    // command the register sends right after it for an acknowledgement.
    if (!isLinkAck) linkAckWaiter_ = waiter;
    _safeSend(std::move(wire), "Queue Outbound");
    if (isLinkAck) {
      co_await sleepFor(kLinkAckPause);
    } else {
      std::string failure;
      try {
        co_await withTimeout(waiter.wait(), kAckWait, "Kein Link-ACK innerhalb von 5 s");
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure.empty()) _log("Timeout oder Fehler beim Warten auf Link-ACK: " + failure);
    }
    linkAckWaiter_.reset();
    co_await sleepFor(kFramePause);
  }
  sending_ = false;
}

Bytes ZvtConnection::_prepareStxFrame(ByteSpan apdu) {
  const auto high = static_cast<std::uint8_t>((apdu.size() >> 8) & 0xFF);
  const auto low = static_cast<std::uint8_t>(apdu.size() & 0xFF);
  Bytes frame{kStx, high, low};
  std::uint8_t check = high ^ low;
  for (std::uint8_t b : apdu) {
    frame.push_back(b);
    check ^= b;
  }
  frame.push_back(check);
  return frame;
}

void ZvtConnection::_safeSend(Bytes bytes, std::string_view label) {
  if (disposed_) return;
  trafficLogger_->logBytes(label, bytes, "OUT");
  if (unsent_.empty()) {
    std::error_code ec;
    const std::size_t written = socket_.write_some(asio::buffer(bytes), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      _log("Senden fehlgeschlagen (" + std::string(label) + "): " + ec.message());
      return;
    }
    if (!ec && written == bytes.size()) return;
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(ec ? 0 : written));
  }
  if (unsentBytes_ + bytes.size() > kMaxUnsentBytes) {
    _log("Senden fehlgeschlagen (" + std::string(label) + "): Sendepuffer voll, der Client liest nicht.");
    return;
  }
  unsentBytes_ += bytes.size();
  unsent_.emplace_back(std::move(bytes), std::string(label));
  if (writing_) return;
  writing_ = true;
  spawn([](std::shared_ptr<ZvtConnection> self) -> asio::awaitable<void> {
    co_await self->_writeLoop();
  }(shared_from_this()));
}

asio::awaitable<void> ZvtConnection::_writeLoop() {
  while (!unsent_.empty()) {
    auto& [bytes, label] = unsent_.front();
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), kTuple);
    if (ec) _log("Senden fehlgeschlagen (" + label + "): " + ec.message());
    unsentBytes_ -= unsent_.front().first.size();
    unsent_.pop_front();
  }
  writing_ = false;
}

void ZvtConnection::_schedule(Duration delay, std::function<void()> action) {
  std::weak_ptr<ZvtConnection> weak = weak_from_this();
  clientState_->schedule(delay, [weak, action = std::move(action)] {
    auto self = weak.lock();
    if (!self || self->disposed_) return;
    action();
  });
}

// ---- the answers -----------------------------------------------------------------------------

void ZvtConnection::sendPositiveCompletion() { _enqueueFrame({0x80, 0x00, 0x00}); }

void ZvtConnection::sendNotSupported() { _enqueueFrame({0x84, 0x83, 0x00}); }

void ZvtConnection::sendIntermediateStatus(int statusCode) {
  _enqueueFrame({0x04, 0xFF, 0x01, static_cast<std::uint8_t>(statusCode & 0xFF)});
  _log("Intermediate-Status gesendet (0x" + ZvtProtocol::hexByte(statusCode) + ").");
}

std::optional<int> ZvtConnection::sendStatusInformation(const StatusInformation& options) {
  const auto& state = options.state ? options.state : clientState_;
  ZvtStatusInformationBuilder builder;
  if (options.status != 0) {
    builder.error(options.status);
  } else {
    builder.success();
  }
  std::optional<int> receiptNumber;
  if (options.detailed) {
    builder.terminalIdentifier();
    builder.timestamp(LocalDateTime::now());
    builder.amount(options.amount.value_or(AmountInfo{0, 978}));
    builder.traceNumber(state->nextTraceNumberInt());
    receiptNumber = state->nextReceiptNumber();
    builder.receiptNumber(*receiptNumber);
    const auto& payment = options.payment ? options.payment : state->lastPayment;
    if (payment) builder.card(payment->card);
  }
  _enqueueFrame(withHeader(0x04, 0x0F, builder.build()));
  _log("Status-Information gesendet (Code 0x" + ZvtProtocol::hexByte(options.status) +
       ", detailed=" + boolText(options.detailed) + ").");
  return receiptNumber;
}

void ZvtConnection::sendCompletionApdu(const CompletionFields& fields) {
  Bytes data;
  if (fields.statusByte) {
    data.push_back(0x19);
    data.push_back(static_cast<std::uint8_t>(*fields.statusByte & 0xFF));
  }
  if (fields.terminalId) {
    data.push_back(0x29);
    const Bytes id = ZvtProtocol::encodeIntToBcd(*fields.terminalId, 4);
    data.insert(data.end(), id.begin(), id.end());
  }
  _enqueueFrame(withHeader(0x06, 0x0F, data));
  std::string line = "Completion (06 0F) gesendet";
  if (fields.statusByte) line += " mit StatusByte 0x" + ZvtProtocol::hexByte(*fields.statusByte);
  if (fields.terminalId) line += " und TerminalID " + std::to_string(*fields.terminalId);
  if (fields.serviceByte) line += " und ServiceByte 0x" + ZvtProtocol::hexByte(*fields.serviceByte);
  line += ".";
  _log(line);
}

void ZvtConnection::sendReceipt(const std::vector<std::string>& lines) {
  _log("Sende Beleg mit " + std::to_string(lines.size()) + " Zeilen.");
  if (lines.empty()) {
    sendStatusInformation({.status = 0x8F});
    return;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) _sendPrintLine(lines[i], i + 1 == lines.size());
}

void ZvtConnection::_sendPrintLine(const std::string& text, bool isLastLine) {
  std::string ascii = ZvtProtocol::toAscii(_sanitizeReceiptText(text));
  if (ascii.size() > kMaxPrintLineText) ascii.resize(kMaxPrintLineText);
  Bytes data{static_cast<std::uint8_t>(isLastLine ? 0x80 : 0x00)};
  data.insert(data.end(), ascii.begin(), ascii.end());
  _enqueueFrame(withHeader(0x06, 0xD1, data));
  _log("PrintLine gesendet: \"" + ascii + "\"");
}

std::string ZvtConnection::_sanitizeReceiptText(std::string text) {
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return " ";
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"}};
  for (const auto& [from, to] : kReplacements) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

}  // namespace vz::zvt
