// The register's side of one TCP connection to a terminal: opens each dialogue with its command,
// acknowledges what the terminal sends, prints every APDU decoded, and decides whether the
// dialogue ended with a positive completion.
#pragma once

#include "tools/zvt_register_simulator/register_command.hpp"
#include "tools/zvt_register_simulator/register_stream_reader.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

namespace vz::regsim {

using Clock = std::chrono::steady_clock;

struct SessionOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool stx = false;  // STX frames (02, length, APDU, XOR check byte) instead of bare APDUs
  // A dialogue must end within this time; a card payment waits for the customer at the app.
  Clock::duration dialogueTimeout = std::chrono::seconds(120);
  // After a completion the terminal may still send its receipt or a late status information; the
  // dialogue ends after this much silence.
  Clock::duration trailingWait = std::chrono::seconds(1);
  Clock::duration connectTimeout = std::chrono::seconds(10);
  // The terminal's ACK of an STX frame comes at once; three frames refused end the dialogue.
  Clock::duration ackTimeout = std::chrono::seconds(5);
};

struct DialogueResult {
  std::string command;
  bool positive = false;
  bool canContinue = true;      // false: connection lost or dialogue state unknown (timeout)
  bool connectionLost = false;
  std::string outcome;      // "positive completion", "result code 8F", ...
  std::vector<Bytes> received;  // the terminal's APDUs, in order
};

class ConnectionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegisterSession {
 public:
  using Output = std::function<void(const std::string& line)>;

  RegisterSession(SessionOptions options, Output output);

  // Throws ConnectionFailure: "Cannot connect to 127.0.0.1:20007: Connection refused".
  asio::awaitable<void> connect();
  // Never throws for what the terminal does; the result says how the dialogue ended.
  asio::awaitable<DialogueResult> run(const RegisterCommand& command);
  void close();

 private:
  struct DialogueFailure {
    std::string reason;
    bool canContinue;
    bool connectionLost = false;
  };

  asio::awaitable<void> dialogue(const RegisterCommand& command, DialogueResult& result);
  asio::awaitable<void> sendCommand(const Bytes& apdu, Clock::time_point deadline);
  asio::awaitable<void> acknowledge();
  asio::awaitable<void> write(const Bytes& bytes);
  // The next unit from the terminal, or none when `limit` passed first.
  asio::awaitable<std::optional<StreamUnit>> nextUnit(Clock::time_point limit);
  asio::awaitable<std::optional<StreamUnit>> readUnit(Clock::time_point limit);
  void printApdu(const char* direction, const Bytes& apdu);

  SessionOptions options_;
  Output output_;
  asio::ip::tcp::socket socket_;
  RegisterStreamReader reader_;
  std::deque<StreamUnit> held_;  // arrived while an STX frame of ours awaited its ACK
  std::array<std::uint8_t, 4096> buffer_{};
};

}  // namespace vz::regsim
