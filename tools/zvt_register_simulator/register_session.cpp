/*
 * Runs ZVT dialogues over one TCP socket as the register: it sends a command, then reads units
 * from the terminal until the dialogue is decided. connect() has to succeed before run(), and
 * dialogues run one after another because they share the socket, the stream reader and the queue
 * of held units. Inside a dialogue, failures travel as a thrown DialogueFailure, which run() turns
 * into the result. With STX framing a command waits for the terminal's ACK; without it the command
 * is written and reading starts at once.
 */
#include "tools/zvt_register_simulator/register_session.hpp"

#include "engine/async/loop.hpp"
#include "tools/zvt_register_simulator/apdu_description.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdio>

namespace vz::regsim {
namespace {

constexpr int kStxAttempts = 3;

// Whole milliseconds printed without trailing zeros: 1500 ms becomes "1.5 s", 120000 ms "120 s".
std::string seconds(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g s", static_cast<double>(ms) / 1000);
  return buffer;
}

// 80 00 accepts and 84 refuses; both answer something we sent, so they are not acknowledged in
// turn, unlike the terminal's other APDUs.
bool isTerminalAcknowledgement(const Bytes& apdu) {
  return (apdu.size() >= 2 && apdu[0] == 0x80 && apdu[1] == 0x00) || (!apdu.empty() && apdu[0] == 0x84);
}

// Class and instruction as one number, 04 0F to 0x040F, for the switch in dialogue(); -1 for a
// shorter APDU matches no case.
int code(const Bytes& apdu) { return apdu.size() >= 2 ? apdu[0] << 8 | apdu[1] : -1; }

}  // namespace

// options_ is declared ahead of reader_, so it already holds the moved options when the reader
// takes its framing from it.
RegisterSession::RegisterSession(SessionOptions options, Output output)
    : options_(std::move(options)), output_(std::move(output)), socket_(loop()), reader_(options_.stx) {}

asio::awaitable<void> RegisterSession::connect() {
  using namespace asio::experimental::awaitable_operators;
  using asio::experimental::as_tuple;
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  const std::string timedOut = "Cannot connect to " + where + ": no answer within " + seconds(options_.connectTimeout);
  // Failures come back as error codes: a failing operation must end the wait at once, and `||`
  // would otherwise keep waiting for the timer.
  asio::steady_timer timer(loop(), options_.connectTimeout);
  // One timer serves both steps: if the lookup takes 4 s of 10, the connection has 6 left.
  asio::ip::tcp::resolver resolver(loop());
  auto resolved = co_await (
      resolver.async_resolve(options_.host, std::to_string(options_.port), as_tuple(asio::use_awaitable)) ||
      timer.async_wait(as_tuple(asio::use_awaitable)));
  if (resolved.index() == 1) throw ConnectionFailure(timedOut);
  auto [resolveError, endpoints] = std::get<0>(resolved);
  if (resolveError) throw ConnectionFailure("Cannot connect to " + where + ": " + resolveError.message());

  auto connected = co_await (asio::async_connect(socket_, endpoints, as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(as_tuple(asio::use_awaitable)));
  if (connected.index() == 1) throw ConnectionFailure(timedOut);
  if (auto connectError = std::get<0>(std::get<0>(connected))) {
    throw ConnectionFailure("Cannot connect to " + where + ": " + connectError.message());
  }
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

// Errors are ignored because the terminal may have closed its end first, which can make shutdown
// fail.
void RegisterSession::close() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<DialogueResult> RegisterSession::run(const RegisterCommand& command) {
  DialogueResult result;
  result.command = command.text;
  output_("== " + command.text);
  try {
    co_await dialogue(command, result);
  } catch (const DialogueFailure& failure) {
    // Only the verdict is overwritten; the APDUs received before the failure stay in the result.
    result.positive = false;
    result.canContinue = failure.canContinue;
    result.connectionLost = failure.connectionLost;
    result.outcome = failure.reason;
  }
  output_("== " + command.text + ": " + (result.positive ? "" : "FAILED: ") + result.outcome);
  co_return result;
}

asio::awaitable<void> RegisterSession::dialogue(const RegisterCommand& command, DialogueResult& result) {
  const Bytes opening = command.apdu();
  const auto deadline = Clock::now() + options_.dialogueTimeout;
  co_await sendCommand(opening, deadline);

  // A failing status information can come before the completion, so its nonzero code is kept until
  // 06 0F arrives.
  std::optional<int> failedResultCode;
  bool completed = false;  // the completion came; now only trailing messages (receipt) follow
  // No limit of its own until the completion, so std::min below yields the deadline.
  auto trailingUntil = Clock::time_point::max();
  auto finish = [&](bool positive, std::string outcome) {
    result.positive = positive;
    result.outcome = std::move(outcome);
  };

  for (;;) {
    auto unit = co_await nextUnit(std::min(deadline, trailingUntil));
    if (!unit) {
      if (completed) co_return;  // the terminal has nothing more to say
      throw DialogueFailure{"no completion within " + seconds(options_.dialogueTimeout), false};
    }
    switch (unit->kind) {
      // sendCommand() already took the answer to our frame, so an ACK or NAK here belongs to
      // nothing and is only printed.
      case StreamUnit::Kind::ack:
      case StreamUnit::Kind::nak:
        output_("<- " + toHex(unit->bytes) + "  unexpected " + (unit->bytes[0] == kAck ? "ACK" : "NAK"));
        continue;
      case StreamUnit::Kind::stray:
        output_("<- " + toHex(unit->bytes) + "  unexpected byte outside an STX frame");
        continue;
      case StreamUnit::Kind::badFrame:
        output_("<- " + toHex(unit->bytes) + "  STX frame with a wrong check byte");
        throw DialogueFailure{"the terminal sent an STX frame with a wrong check byte", false};
      case StreamUnit::Kind::apdu:
        break;
    }

    const Bytes& apdu = unit->bytes;
    printApdu("<-", apdu);
    result.received.push_back(apdu);
    // Acknowledged before it is judged, so an abort or a failed completion is answered too before
    // the dialogue ends.
    if (!isTerminalAcknowledgement(apdu)) co_await acknowledge();

    if (apdu[0] == 0x84) {
      throw DialogueFailure{"the terminal refused: " + toHex(apdu), true};
    }
    if (apdu[0] == 0x80) {
      // For other commands 80 00 only says that the command was taken; the completion is still to
      // come.
      if (command.endsWithAcknowledgement()) {
        finish(true, "acknowledged");
        co_return;
      }
      continue;
    }
    // Each further message restarts the silence, though never beyond the deadline: with a 1 s
    // wait, a message 0.8 s after the completion extends it to 1.8 s.
    if (completed) trailingUntil = Clock::now() + options_.trailingWait;
    switch (code(apdu)) {
      case 0x040F: {
        auto resultCode = statusResultCode(apdu);
        if (resultCode && *resultCode != 0) {
          failedResultCode = *resultCode;
          // A late failing status overturns the positive completion recorded earlier.
          if (completed) finish(false, "result code " + hexByte(*resultCode));
        }
        break;
      }
      case 0x061E:
        throw DialogueFailure{"the terminal aborted the transaction", true};
      case 0x060F:
        // With a failing code known, the completion closes the dialogue at once and no trailing
        // wait follows.
        if (failedResultCode) {
          finish(false, "result code " + hexByte(*failedResultCode));
          co_return;
        }
        if (completed) co_return;  // the completion that closes the receipt
        finish(true, "positive completion");
        completed = true;
        trailingUntil = Clock::now() + options_.trailingWait;
        break;
      default:
        break;
    }
  }
}

asio::awaitable<void> RegisterSession::sendCommand(const Bytes& apdu, Clock::time_point deadline) {
  if (!options_.stx) {
    co_await write(apdu);
    printApdu("->", apdu);
    co_return;
  }
  const Bytes frame = stxFrame(apdu);
  for (int attempt = 1;; ++attempt) {
    co_await write(frame);
    printApdu("->", apdu);
    output_("     STX frame " + toHex(frame));
    // The ACK limit starts anew with each attempt but cannot outlast the dialogue.
    const auto limit = std::min(deadline, Clock::now() + options_.ackTimeout);
    for (;;) {
      // readUnit() and not nextUnit(), which would hand back the units just held.
      auto unit = co_await readUnit(limit);
      if (!unit) {
        throw DialogueFailure{"no ACK (06) for the STX frame within " + seconds(options_.ackTimeout), false};
      }
      if (unit->kind == StreamUnit::Kind::ack) {
        output_("<- 06  ACK");
        co_return;
      }
      if (unit->kind == StreamUnit::Kind::nak) {
        output_("<- 15  NAK");
        if (attempt == kStxAttempts) {
          throw DialogueFailure{"the terminal refused the STX frame " + std::to_string(kStxAttempts) + " times", false};
        }
        break;  // send the frame again
      }
      // Other units can arrive ahead of the ACK; they are queued for nextUnit() in order of
      // arrival, so the dialogue does not lose them.
      held_.push_back(std::move(*unit));
    }
  }
}

asio::awaitable<void> RegisterSession::acknowledge() {
  if (options_.stx) {
    const Bytes ack{kAck};
    co_await write(ack);
    output_("-> 06  ACK");
  } else {
    const Bytes ack = positiveAcknowledgement();
    co_await write(ack);
    printApdu("->", ack);
  }
}

asio::awaitable<void> RegisterSession::write(const Bytes& bytes) {
  auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(bytes),
                                                  asio::experimental::as_tuple(asio::use_awaitable));
  (void)written;
  // The last flag marks the connection as lost, which ends the whole run with the connection exit
  // code.
  if (ec) throw DialogueFailure{"sending failed: " + ec.message(), false, true};
}

asio::awaitable<std::optional<StreamUnit>> RegisterSession::nextUnit(Clock::time_point limit) {
  if (!held_.empty()) {
    StreamUnit unit = std::move(held_.front());
    held_.pop_front();
    co_return unit;
  }
  co_return co_await readUnit(limit);
}

asio::awaitable<std::optional<StreamUnit>> RegisterSession::readUnit(Clock::time_point limit) {
  using namespace asio::experimental::awaitable_operators;
  using asio::experimental::as_tuple;
  for (;;) {
    // Buffered units go first, even past the limit, since one read can bring several.
    if (auto unit = reader_.next()) co_return unit;
    if (Clock::now() >= limit) co_return std::nullopt;
    asio::steady_timer timer(loop(), limit);
    auto outcome = co_await (socket_.async_read_some(asio::buffer(buffer_), as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return std::nullopt;
    auto [ec, count] = std::get<0>(outcome);
    if (ec == asio::error::eof) throw DialogueFailure{"the terminal closed the connection", false, true};
    if (ec) throw DialogueFailure{"connection error: " + ec.message(), false, true};
    reader_.feed(std::span<const std::uint8_t>(buffer_.data(), count));
  }
}

void RegisterSession::printApdu(const char* direction, const Bytes& apdu) {
  output_(std::string(direction) + " " + toHex(apdu) + "  " + apduName(apdu));
  for (const auto& line : describeFields(apdu)) output_("     " + line);
}

}  // namespace vz::regsim
