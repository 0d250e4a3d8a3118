// The register's side of a TCP connection: the socket, its own receive buffer and framing, the
// queue of our answers, our pending delayed answers and the log lines of the dialogue. It feeds
// the register's bytes to the link decoder (zvt_link_codec), answers every unit (acknowledging STX
// frames, releasing our waiting frame on an acknowledgement, handing APDUs to the command
// handler), and sends our answers one at a time, each after the register acknowledged the
// previous one. Only one connection of a server runs a dialogue at a time; a command that comes
// on another one meanwhile is refused, and nothing of the running dialogue is touched.
#pragma once

#include "engine/async/completion.hpp"
#include "engine/async/timers.hpp"
#include "zvt/viva_payment_service.hpp"
#include "zvt/zvt_client_state.hpp"
#include "zvt/zvt_command_handler.hpp"
#include "zvt/zvt_event_bus.hpp"
#include "zvt/zvt_link_codec.hpp"
#include "zvt/zvt_protocol.hpp"
#include "zvt/zvt_traffic_logger.hpp"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::zvt {

class ZvtConnection : public std::enable_shared_from_this<ZvtConnection> {
 public:
  // How long a sent frame waits for the register's acknowledgement before the queue moves on.
  static constexpr std::chrono::seconds kAckWait{5};
  // After our own 80 00 00 nothing is acknowledged; the queue only pauses.
  static constexpr std::chrono::milliseconds kLinkAckPause{50};
  // Between two frames, after the acknowledgement (or its time-out).
  static constexpr std::chrono::milliseconds kFramePause{100};
  // A unit whose rest has not arrived this long after the register's last bytes is dropped: the
  // register has given up on it (or never sent it whole) and its next command must not be read
  // as that unit's rest. Well above a segment's delay on a shop's network, below the 5 s a
  // register waits for our acknowledgement before it repeats a command.
  static constexpr std::chrono::seconds kInterByteLimit{3};
  // While a bare APDU of ours waits, a 06 that came alone may be the register's acknowledgement or
  // the first byte of its next command, whose rest a register writing byte by byte sends only
  // once our TCP stack has acknowledged the 06 (a delayed acknowledgement takes up to 200 ms).
  // With nothing after it for this long, it is the acknowledgement.
  static constexpr std::chrono::milliseconds kSplitUnitWait{300};
  // One read from the socket.
  static constexpr std::size_t kReadChunk = 4096;
  // The largest unit the register can announce: an extended-length APDU, 5 header bytes and
  // 65535 data bytes. Parsing never keeps more than one incomplete unit, so together with one
  // read this bounds the receive buffer; only a unit whose handling failed could leave more, and
  // then the buffer is dropped.
  static constexpr std::size_t kLargestUnit = 5 + 65535;
  static constexpr std::size_t kMaxReceiveBuffer = kLargestUnit + kReadChunk;
  // A real dialogue queues about a dozen frames (a payment with its receipt); a register that
  // floods commands without reading our answers must not grow the queue without end.
  static constexpr std::size_t kMaxOutboundFrames = 256;
  // Bytes handed to the socket that it has not taken yet (the register does not read).
  static constexpr std::size_t kMaxUnsentBytes = 64 * 1024;

  using LogCallback = ZvtCommandHandler::LogCallback;
  using AmountCallback = ZvtCommandHandler::AmountCallback;
  using ReversalCallback = ZvtCommandHandler::ReversalCallback;

  struct Callbacks {
    LogCallback log;
    std::function<void()> disposed;  // once, when the connection is disposed
    AmountCallback payment;
    AmountCallback refund;
    ReversalCallback reversal;
    // Asked before a command of the register is handled: false while another connection's
    // dialogue runs (the command is then refused). None: this connection is alone.
    std::function<bool()> mayStartDialogue;
  };

  static std::shared_ptr<ZvtConnection> create(ZvtEventBus& eventBus, Callbacks callbacks,
                                               asio::ip::tcp::socket socket,
                                               std::shared_ptr<ZvtClientState> clientState,
                                               std::shared_ptr<ZvtTrafficLogger> trafficLogger);
  ~ZvtConnection();

  // Starts reading the register's bytes.
  void start();
  // Stops sending and scheduled answers; does not close the socket. Bytes that still arrive are
  // read and dropped, and the socket is released when the register closes it.
  void dispose();
  bool isDisposed() const { return disposed_; }
  // A command of this register was taken and something of its dialogue is still to come: an
  // answer queued, waiting for its acknowledgement or scheduled, or a payment at the app.
  bool dialogueRunning() const;
  const std::string& remoteText() const { return remote_; }
  // The register's bytes not yet taken as a unit.
  std::size_t bufferedByteCount() const { return receiver_.bufferedSize(); }

  // The answers the command handler sends; each only queues its APDU.
  void sendPositiveCompletion();  // 80 00 00
  void sendNotSupported();        // 84 83 00
  void sendIntermediateStatus(int statusCode);

  struct StatusInformation {
    int status = 0;
    bool detailed = false;
    std::optional<AmountInfo> amount;
    std::optional<PaymentResponse> payment;
    std::shared_ptr<ZvtClientState> state;  // none: this connection's
  };
  // Returns the receipt number a detailed status information reported (it draws fresh trace and
  // receipt numbers); none for the short form.
  std::optional<int> sendStatusInformation(const StatusInformation& options);
  std::optional<int> sendStatusInformation() { return sendStatusInformation(StatusInformation{}); }

  struct CompletionFields {
    std::optional<int> statusByte;
    std::optional<int> terminalId;
    std::optional<int> serviceByte;  // only written to the log line
  };
  void sendCompletionApdu(const CompletionFields& fields);
  void sendCompletionApdu() { sendCompletionApdu(CompletionFields{}); }
  void sendReceipt(const std::vector<std::string>& lines);
  void _sendPrintLine(const std::string& text, bool isLastLine);
  static std::string _sanitizeReceiptText(std::string text);

  // Link layer steps, named as the dialogue describes them.
  void _onBytes(ByteSpan bytes);
  void _handlePayload(const Bytes& apdu, bool framed, std::optional<std::size_t> declaredLength);
  void _enqueueFrame(Bytes apdu);
  void _safeSend(Bytes bytes, std::string_view label);
  static Bytes _prepareStxFrame(ByteSpan apdu);
  // Runs `action` once after `delay` unless the connection ends or cancelScheduledTasks comes
  // first.
  void _schedule(Duration delay, std::function<void()> action);
  void cancelScheduledTasks();
  std::size_t scheduledTimerCount() const { return scheduledTimers_.size(); }

  const std::shared_ptr<ZvtClientState>& clientState() const { return clientState_; }
  std::size_t queuedFrameCount() const { return outbound_.size(); }

 private:
  ZvtConnection(ZvtEventBus& eventBus, Callbacks callbacks, asio::ip::tcp::socket socket,
                std::shared_ptr<ZvtClientState> clientState,
                std::shared_ptr<ZvtTrafficLogger> trafficLogger);

  void _log(const std::string& line);
  // The register closed the connection or it broke: logs a dialogue that ends with it, disposes.
  void _endWithTheConnection();
  // Takes every complete unit out of the receive buffer and answers it.
  // `restOverdue`: a 06 that waits for what follows it has waited kSplitUnitWait.
  void _processClientBuffer(bool restOverdue = false);
  void _onUnit(const LinkAck&);
  void _onUnit(const AsciiAck&);
  void _onUnit(const StxFrame& frame);
  void _onUnit(const BareApdu& unit);
  asio::awaitable<void> _readLoop();
  asio::awaitable<void> _processOutboundQueue();
  asio::awaitable<void> _writeLoop();
  std::string _remoteText();
  // A lone 06 no longer waits for what may follow it (more bytes came, or the connection ended).
  void _stopSplitUnitWait();

  Callbacks callbacks_;
  asio::ip::tcp::socket socket_;
  std::shared_ptr<ZvtClientState> clientState_;
  std::shared_ptr<ZvtTrafficLogger> trafficLogger_;
  std::string remote_;  // address and port, read once: a closed socket no longer tells them
  bool disposed_ = false;
  ZvtLinkDecoder receiver_;  // the register's bytes not yet taken as a unit
  bool stxFramed_ = false;   // the last APDU came STX-framed; our answers follow suit
  std::optional<DelayedAction> splitUnitTimer_;  // a lone 06 waits for what follows it
  bool holdsDialogue_ = false;  // the last command of this register was taken, not refused
  struct ScheduledTimer {
    std::uint64_t id;
    DelayedAction action;
  };
  std::vector<ScheduledTimer> scheduledTimers_;
  std::uint64_t nextTimerId_ = 1;
  // When the register's most recent bytes arrived; an incomplete unit older than
  // kInterByteLimit is dropped before the next bytes are read.
  std::optional<std::chrono::steady_clock::time_point> lastReceivedAt_;
  std::deque<Bytes> outbound_;
  bool sending_ = false;
  std::optional<Completion<void>> linkAckWaiter_;
  bool awaitedFramed_ = false;  // the frame that waits went out STX-framed
  // Bytes the socket has not taken yet, in order, with the label of their send.
  std::deque<std::pair<Bytes, std::string>> unsent_;
  std::size_t unsentBytes_ = 0;
  bool writing_ = false;

  VivaPaymentService _paymentService;
  ZvtCommandHandler _handler;
};

}  // namespace vz::zvt
