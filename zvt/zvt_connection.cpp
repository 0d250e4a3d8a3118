#include "zvt/zvt_connection.hpp"

#include "channels/viva_wallet_pos.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "zvt/zvt_link_codec.hpp"
#include "zvt/zvt_status_information_builder.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <string_view>
#include <variant>

namespace vz::zvt {
namespace {

using namespace link;

// The longest text a print line can carry with its one-byte length (attribute byte included).
constexpr std::size_t kMaxPrintLineText = 253;

// Makes an awaited socket operation return its error code as a value instead of throwing, so the
// read and write loops can tell the outcomes apart in plain code.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// The constructor is private, which rules out std::make_shared, hence the explicit new. Going
// through here guarantees the shared ownership that shared_from_this() relies on.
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
  remote_ = _remoteText();
}

ZvtConnection::~ZvtConnection() = default;

void ZvtConnection::_log(const std::string& line) {
  if (callbacks_.log) callbacks_.log(line);
}

void ZvtConnection::start() {
  // Option errors are collected here and ignored: a failure to set one does not keep the
  // connection from reading.
  std::error_code ec;
  // Answers are single small frames: send each at once.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Sends are tried at once and never wait; what the socket does not take is written later.
  socket_.non_blocking(true, ec);
  // The connection is passed as a parameter, not captured: a coroutine keeps its parameters in its
  // own frame, while captures would die with the temporary lambda. This reference keeps the object
  // alive as long as the read loop runs.
  spawn([](std::shared_ptr<ZvtConnection> self) -> asio::awaitable<void> {
    co_await self->_readLoop();
  }(shared_from_this()));
}

// The peer may already be gone when this is called after a disconnect; the error_code overload
// then gives the fallback text instead of an exception.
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
      _endWithTheConnection();
      co_return;
    }
    if (ec) {
      _log("Socket-Fehler: " + ec.message());
      _endWithTheConnection();
      co_return;
    }
    // A disposed connection belongs to a stopped server: what still arrives is not handled.
    if (disposed_) continue;
    _onBytes(ByteSpan(chunk.data(), n));
  }
}

void ZvtConnection::_endWithTheConnection() {
  if (!disposed_ && dialogueRunning()) {
    _log("Dialog mit " + remote_ + " abgebrochen: die Verbindung ist beendet, ihre ausstehenden "
         "Antworten entfallen.");
  }
  dispose();
}

void ZvtConnection::dispose() {
  if (disposed_) return;
  disposed_ = true;
  outbound_.clear();
  if (linkAckWaiter_ && !linkAckWaiter_->isCompleted()) linkAckWaiter_->complete();
  // What this register was to receive goes with its connection; the session stays.
  cancelScheduledTasks();
  _stopSplitUnitWait();
  receiver_.clear();
  stxFramed_ = false;
  if (callbacks_.disposed) callbacks_.disposed();
}

void ZvtConnection::_stopSplitUnitWait() {
  if (splitUnitTimer_) splitUnitTimer_->cancel();
  splitUnitTimer_.reset();
}

bool ZvtConnection::dialogueRunning() const {
  if (!holdsDialogue_ || disposed_) return false;
  return sending_ || !outbound_.empty() || linkAckWaiter_.has_value() || !scheduledTimers_.empty() ||
         _handler.paymentFlowsRunning() > 0;
}

// ---- receiving -------------------------------------------------------------------------------

void ZvtConnection::_onBytes(ByteSpan bytes) {
  _log("Empfangen (" + std::to_string(bytes.size()) + " B): " + ZvtProtocol::hex(bytes));
  trafficLogger_->logBytes("from client", bytes, "IN");
  _stopSplitUnitWait();
  auto& receiver = receiver_;
  const auto now = std::chrono::steady_clock::now();
  if (!receiver.empty() && lastReceivedAt_ && now - *lastReceivedAt_ > kInterByteLimit) {
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastReceivedAt_);
    _log("Unvollständige Daten verworfen (" + std::to_string(receiver.bufferedSize()) + " B, " +
         std::to_string(silence.count()) + " ms ohne weitere Bytes) – beginne neu.");
    receiver.clear();
  }
  lastReceivedAt_ = now;
  if (receiver.bufferedSize() + bytes.size() > kMaxReceiveBuffer) {
    _log("Empfangspuffer übergelaufen (" + std::to_string(receiver.bufferedSize() + bytes.size()) +
         " B) – Puffer verworfen.");
    receiver.clear();
  }
  receiver.feed(bytes);
  _processClientBuffer();
}

void ZvtConnection::_processClientBuffer(bool restOverdue) {
  auto& receiver = receiver_;
  while (!receiver.empty()) {
    try {
      // A unit is taken out of the buffer before it is handled; an incomplete one waits.
      using Awaiting = ZvtLinkDecoder::Awaiting;
      auto unit = receiver.next(!linkAckWaiter_ ? Awaiting::nothing
                                : awaitedFramed_ ? Awaiting::frame
                                                 : Awaiting::apdu,
                                restOverdue);
      if (!unit) break;
      std::visit([this](auto& u) { _onUnit(u); }, *unit);
    } catch (const std::exception& e) {
      // The unit that failed has already left the buffer; the rest waits for the next bytes.
      _log(std::string("Fehler beim Parsen des Client-Puffers: ") + e.what());
      debugLog(std::string("ZVT: failure while handling the register's bytes: ") + e.what());
      break;
    }
  }
  if (receiver.state() == ZvtLinkDecoder::State::ackOrCommand && !splitUnitTimer_ && !disposed_) {
    std::weak_ptr<ZvtConnection> weak = weak_from_this();
    splitUnitTimer_.emplace(kSplitUnitWait, [weak] {
      auto self = weak.lock();
      if (!self || self->disposed_) return;
      self->splitUnitTimer_.reset();
      self->_processClientBuffer(true);
    });
  }
}

// Completing the waiter resumes the queue coroutine, which holds its own copy. The member is
// emptied at once, so that a 06 later in the same buffer counts as a class byte again. Without a
// waiter the acknowledgement is only logged.
void ZvtConnection::_onUnit(const LinkAck&) {
  _log("Link-ACK (80 00 00) vom Client empfangen.");
  if (linkAckWaiter_) linkAckWaiter_->complete();
  linkAckWaiter_.reset();
}

void ZvtConnection::_onUnit(const AsciiAck&) {
  _log("ASCII-ACK (0x06) vom Client empfangen.");
  if (linkAckWaiter_) linkAckWaiter_->complete();
  linkAckWaiter_.reset();
}

// The one-byte reply goes straight to _safeSend, past the queue: it is not acknowledged itself and
// must not wait behind frames that are. It is sent before the APDU is handled, so it precedes the
// answers that handling queues. A frame with a wrong check byte gets a NAK and its APDU is not
// looked at.
void ZvtConnection::_onUnit(const StxFrame& frame) {
  if (frame.intact()) {
    _safeSend({kAck}, "ACK für STX-Frame");
    _log("ACK gesendet (STX-Frame).");
    _handlePayload(frame.apdu, true, std::nullopt);
  } else {
    _log("LRC falsch (empf=" + ZvtProtocol::hexByte(frame.receivedCheck) + ", soll=" +
         ZvtProtocol::hexByte(frame.computedCheck) + ") – sende NAK.");
    _safeSend({kNak}, "NAK für fehlerhaften STX-Frame");
  }
}

// Bare APDUs have no check byte and get no link-level reply here; the answer comes from the
// handler.
void ZvtConnection::_onUnit(const BareApdu& unit) {
  _log("Payload vorbereitet (Len-Präfix): " + ZvtProtocol::hex(unit.apdu) + " (declared=" +
       std::to_string(unit.declaredLength) + ", headerLen=" + std::to_string(unit.headerLength) +
       ", total=" + std::to_string(unit.apdu.size()) + ", bufferSize=" +
       std::to_string(unit.bufferedBefore) + ")");
  _handlePayload(unit.apdu, false, unit.declaredLength);
}

void ZvtConnection::_handlePayload(const Bytes& apdu, bool framed,
                                   std::optional<std::size_t> declaredLength) {
  stxFramed_ = framed;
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

  if ((cls == kPositiveCompletion.classByte && ins == kPositiveCompletion.instruction) ||
      cls == kHostAnswerClass) {
    _log("Host-Antwort ignoriert: " + ZvtProtocol::hex(apdu));
    return;
  }
  // Another connection's register is in the middle of its dialogue: this command gets the answer
  // to what we do not do, and nothing of the session changes.
  if (callbacks_.mayStartDialogue && !callbacks_.mayStartDialogue()) {
    holdsDialogue_ = false;
    _log("Befehl " + ZvtProtocol::hexByte(cls) + " " + ZvtProtocol::hexByte(ins) + " von " + remote_ +
         " abgelehnt: der Dialog einer anderen Verbindung läuft – sende \"Nicht unterstützt\".");
    sendNotSupported();
    return;
  }
  holdsDialogue_ = true;
  auto amount = ZvtProtocol::extractAmount(cls, ins, apdu);
  if (!amount) amount = clientState_->lastAmount;
  if (amount) clientState_->lastAmount = amount;
  _handler.handle(cls, ins, apdu, amount);
}

// ---- sending ---------------------------------------------------------------------------------

void ZvtConnection::_enqueueFrame(Bytes apdu) {
  if (disposed_) return;
  // When the queue is full the newest frame is refused, so those already waiting keep their order.
  if (outbound_.size() >= kMaxOutboundFrames) {
    _log("Ausgangswarteschlange voll – APDU verworfen: " + ZvtProtocol::hex(apdu));
    return;
  }
  outbound_.push_back(std::move(apdu));
  // A running pass picks up the new frame by itself. Several frames queued before the posted start
  // has run each post one; the first takes the work and the others return at the guard.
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
    Bytes wire = stxFramed_ ? _prepareStxFrame(apdu) : apdu;
    const bool isLinkAck = ZvtLinkEncoder::isLinkAck(apdu);
    Completion<void> waiter;
    // Nothing acknowledges our own 80 00 00, so no waiter for it: one would take the 06 of a
    // command the register sends right after it for an acknowledgement.
    if (!isLinkAck) {
      linkAckWaiter_ = waiter;
      awaitedFramed_ = stxFramed_;
    }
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

// For the APDU 06 0F 00 the frame is STX 00 03 06 0F 00 0A: the length with its high byte first,
// and at the end the XOR of everything after the STX.
Bytes ZvtConnection::_prepareStxFrame(ByteSpan apdu) { return ZvtLinkEncoder::stxFrame(apdu); }

// Writes directly if it can and leaves the remainder to _writeLoop, so callers never wait. This
// relies on the non-blocking mode set in start().
void ZvtConnection::_safeSend(Bytes bytes, std::string_view label) {
  if (disposed_) return;
  trafficLogger_->logBytes(label, bytes, "OUT");
  // A direct write is allowed only while nothing is pending; otherwise these bytes would overtake
  // earlier ones, possibly in the middle of a frame.
  if (unsent_.empty()) {
    std::error_code ec;
    const std::size_t written = socket_.write_some(asio::buffer(bytes), ec);
    // A full socket buffer is no failure, it just means that nothing was taken. Other errors drop
    // the bytes.
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      _log("Senden fehlgeschlagen (" + std::string(label) + "): " + ec.message());
      return;
    }
    if (!ec && written == bytes.size()) return;
    // Keeps what the socket did not take: of 300 bytes with 120 written, 180 remain. With an error
    // set, nothing is cut off.
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(ec ? 0 : written));
  }
  if (unsentBytes_ + bytes.size() > kMaxUnsentBytes) {
    _log("Senden fehlgeschlagen (" + std::string(label) + "): Sendepuffer voll, der Client liest nicht.");
    return;
  }
  unsentBytes_ += bytes.size();
  unsent_.emplace_back(std::move(bytes), std::string(label));
  // One writer at a time: two overlapping async_write calls on the same socket could mix their
  // bytes.
  if (writing_) return;
  writing_ = true;
  spawn([](std::shared_ptr<ZvtConnection> self) -> asio::awaitable<void> {
    co_await self->_writeLoop();
  }(shared_from_this()));
}

asio::awaitable<void> ZvtConnection::_writeLoop() {
  while (!unsent_.empty()) {
    // The entry stays at the front during the write because the buffer points into it; appending
    // to a deque leaves this reference valid. It also keeps unsent_ non-empty, which holds back
    // direct writes.
    auto& [bytes, label] = unsent_.front();
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), kTuple);
    // After an error the entry is removed like a written one and the loop tries the next, so the
    // queue always drains.
    if (ec) _log("Senden fehlgeschlagen (" + label + "): " + ec.message());
    unsentBytes_ -= unsent_.front().first.size();
    unsent_.pop_front();
  }
  writing_ = false;
}

void ZvtConnection::_schedule(Duration delay, std::function<void()> action) {
  if (disposed_) return;
  const std::uint64_t id = nextTimerId_++;
  std::weak_ptr<ZvtConnection> weak = weak_from_this();
  DelayedAction timer(delay, [weak, id, action = std::move(action)] {
    auto self = weak.lock();
    if (!self) return;
    std::erase_if(self->scheduledTimers_, [id](const ScheduledTimer& t) { return t.id == id; });
    if (self->disposed_) return;
    action();
  });
  scheduledTimers_.push_back({id, std::move(timer)});
}

void ZvtConnection::cancelScheduledTasks() {
  // Taken out first: a cancelled action must not find itself in a list being walked.
  auto timers = std::move(scheduledTimers_);
  scheduledTimers_.clear();
  for (auto& timer : timers) timer.action.cancel();
}

// ---- the answers -----------------------------------------------------------------------------

void ZvtConnection::sendPositiveCompletion() { _enqueueFrame(ZvtLinkEncoder::apdu(kPositiveCompletion)); }

void ZvtConnection::sendNotSupported() { _enqueueFrame(ZvtLinkEncoder::apdu(kNotSupported)); }

void ZvtConnection::sendIntermediateStatus(int statusCode) {
  const Bytes status{static_cast<std::uint8_t>(statusCode & 0xFF)};
  _enqueueFrame(ZvtLinkEncoder::apdu(kIntermediateStatus, status));
  _log("Intermediate-Status gesendet (0x" + ZvtProtocol::hexByte(statusCode) + ").");
}

std::optional<int> ZvtConnection::sendStatusInformation(const StatusInformation& options) {
  // Trace and receipt numbers and the last payment come from the state passed in, if there is one.
  const auto& state = options.state ? options.state : clientState_;
  ZvtStatusInformationBuilder builder;
  if (options.status != 0) {
    builder.error(options.status);
  } else {
    builder.success();
  }
  std::optional<int> receiptNumber;
  // The short form carries the status alone and draws no numbers. A missing amount is reported as
  // zero, and a missing payment is replaced by the last one in the state.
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
  _enqueueFrame(ZvtLinkEncoder::apdu(kStatusInformation, builder.build()));
  _log("Status-Information gesendet (Code 0x" + ZvtProtocol::hexByte(options.status) +
       ", detailed=" + boolText(options.detailed) + ").");
  return receiptNumber;
}

// Each field is written only if given, as its tag byte followed by its value. With none set, the
// APDU is just 06 0F 00.
void ZvtConnection::sendCompletionApdu(const CompletionFields& fields) {
  Bytes data;
  if (fields.statusByte) {
    data.push_back(kBmpStatusByte);
    data.push_back(static_cast<std::uint8_t>(*fields.statusByte & 0xFF));
  }
  if (fields.terminalId) {
    data.push_back(kBmpTerminalId);
    const Bytes id = ZvtProtocol::encodeIntToBcd(*fields.terminalId, 4);
    data.insert(data.end(), id.begin(), id.end());
  }
  _enqueueFrame(ZvtLinkEncoder::apdu(kCompletion, data));
  std::string line = "Completion (06 0F) gesendet";
  if (fields.statusByte) line += " mit StatusByte 0x" + ZvtProtocol::hexByte(*fields.statusByte);
  if (fields.terminalId) line += " und TerminalID " + std::to_string(*fields.terminalId);
  if (fields.serviceByte) line += " und ServiceByte 0x" + ZvtProtocol::hexByte(*fields.serviceByte);
  line += ".";
  _log(line);
}

// Each line is a frame of its own and is acknowledged separately. Only the last carries the end
// mark, for three lines the one at index 2.
void ZvtConnection::sendReceipt(const std::vector<std::string>& lines) {
  _log("Sende Beleg mit " + std::to_string(lines.size()) + " Zeilen.");
  if (lines.empty()) {
    // Without lines there is nothing to carry the end mark, so a short status information with a
    // non-zero code is sent instead.
    sendStatusInformation({.status = 0x8F});
    return;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) _sendPrintLine(lines[i], i + 1 == lines.size());
}

// Umlauts are spelled out before the ASCII conversion, which could not keep them. The cut comes
// last, on single-byte text, so it cannot split a character; 253 characters and the attribute byte
// make 254 data bytes.
void ZvtConnection::_sendPrintLine(const std::string& text, bool isLastLine) {
  std::string ascii = ZvtProtocol::toAscii(_sanitizeReceiptText(text));
  if (ascii.size() > kMaxPrintLineText) ascii.resize(kMaxPrintLineText);
  Bytes data{static_cast<std::uint8_t>(isLastLine ? kLastPrintLine : 0x00)};
  data.insert(data.end(), ascii.begin(), ascii.end());
  _enqueueFrame(ZvtLinkEncoder::apdu(kPrintLine, data));
  _log("PrintLine gesendet: \"" + ascii + "\"");
}

std::string ZvtConnection::_sanitizeReceiptText(std::string text) {
  // An empty or blank line becomes one space, so it is still sent as a line with text.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return " ";
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"}};
  for (const auto& [from, to] : kReplacements) {
    // The search resumes behind the inserted text, so a replacement is not scanned again: "Größe"
    // becomes "Groesse".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

}  // namespace vz::zvt
