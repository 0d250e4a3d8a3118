// The terminal's side of one OPI connection: reads the point of sale's requests, prints every
// frame decoded, sends device requests of its own (a cashier display text, a receipt to print)
// before it answers a payment, and answers Login, CardPayment and Logoff as configured.
#pragma once

#include "tools/opi_terminal_simulator/terminal_codec.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vz::opisim {

struct TerminalOptions {
  std::string loginResult = "Success";    // OverallResult of the Login response
  std::string paymentResult = "Success";  // ... of the CardPayment response
  std::string logoffResult = "Success";   // ... of the Logoff response
  bool deviceRequests = false;            // display text and receipt before a payment's answer
  std::chrono::milliseconds delay{0};     // before each answer
  // The customer at the terminal: how long a payment takes before it is answered. An AbortRequest
  // for the payment during this time ends it with "Aborted".
  std::chrono::milliseconds paymentDelay{0};
  AnswerStyle style = AnswerStyle::plain;  // how the answers are written
  std::set<std::string> silentFor;        // request types never answered ("Login", "CardPayment", ...)
  std::chrono::milliseconds deviceAnswerTimeout{5000};
  std::size_t maxDocument = 1024 * 1024;
  // How the device requests are written: inside a ServiceRequest, or as a top-level DeviceRequest
  // as the standard writes it.
  enum class DeviceForm { wrapped, topLevel } deviceForm = DeviceForm::wrapped;
  // Their RequestIDs: our own sequence (101, 102, ...), or the RequestID of the point of sale's
  // request being served (1 during the Login, 2 during the CardPayment), as some terminals number.
  // Colliding ids also send a device request during the Login.
  enum class DeviceIds { own, colliding } deviceIds = DeviceIds::own;
  Namespace ns = Namespace::none;                 // of every document we send
  TextEncoding encoding = TextEncoding::iso88591;  // ... and the encoding it is declared and written in
  bool connectionPerRequest = false;               // close the connection after each answer
  std::uint16_t deviceChannelPort = 0;  // device requests on a connection of ours to the point of sale
  bool inputRequest = false;            // also ask the cashier to confirm the amount (an Input request)
};

class TerminalSession {
 public:
  using Output = std::function<void(const std::string& line)>;

  TerminalSession(asio::ip::tcp::socket socket, TerminalOptions options, Output output);

  // Runs until the point of sale closes the connection (or breaks the framing), or, with a
  // connection per request, until the first request is answered.
  asio::awaitable<void> run();
  // A Logoff was answered on this connection: the payment is over.
  bool loggedOff() const { return loggedOff_; }

 private:
  // The next document, from those held back or from the socket; none when the connection ended
  // or `limit` passed.
  asio::awaitable<std::optional<std::string>> nextDocument(std::chrono::steady_clock::time_point limit);
  asio::awaitable<void> answer(const std::string& document);
  // Sends a device request and waits for its answer; false when none came in its own form.
  asio::awaitable<bool> sendDeviceRequest(const std::string& workstationId, const std::string& servedRequestId,
                                          const std::string& target, const std::vector<std::string>& lines,
                                          bool input = false);
  // The device channel: the connection we open to the point of sale for device requests.
  asio::awaitable<std::optional<std::string>> exchangeOnDeviceChannel(const std::string& document);
  asio::awaitable<void> send(const std::string& document);
  Bytes frameOf(const std::string& plain) const;
  // An AbortRequest: ends the payment it names when that payment is still open.
  asio::awaitable<void> abort(const std::string& requestId, const std::string& workstationId);
  // Waits out the payment delay; true when an AbortRequest for the payment came meanwhile.
  asio::awaitable<bool> customerPays(const std::string& requestId, const std::string& workstationId);
  void print(const char* direction, const std::string& document, std::size_t bytes);

  asio::ip::tcp::socket socket_;
  TerminalOptions options_;
  Output output_;
  FrameReader reader_;
  std::deque<std::string> ready_;  // decoded, printed, not handled yet
  bool ended_ = false;
  bool loggedOff_ = false;
  std::optional<asio::ip::tcp::socket> deviceChannel_;
  FrameReader deviceChannelReader_;
  int deviceRequestCounter_ = 100;
  int authorisations_ = 0;
  // A payment left unanswered (silent), which an AbortRequest can still end.
  struct OpenPayment {
    std::string requestId;
    std::string workstationId;
    std::string amount;
  };
  std::optional<OpenPayment> openPayment_;
  std::array<std::uint8_t, 4096> buffer_{};
};

}  // namespace vz::opisim
