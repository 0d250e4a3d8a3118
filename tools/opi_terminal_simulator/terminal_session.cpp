#include "tools/opi_terminal_simulator/terminal_session.hpp"

#include "engine/async/timers.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdio>
#include <sstream>
#include <tuple>

namespace vz::opisim {
namespace {

using Clock = std::chrono::steady_clock;
// With this token an operation returns its error code as part of the result instead of throwing.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// The encoding named here has to agree with the bytes frameDocument() writes.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
constexpr const char* kTerminalId = "52000001";

std::string attributeOr(const std::optional<XmlElement>& element, const char* name, const char* fallback) {
  if (!element) return fallback;
  return element->attribute(name).value_or(fallback);
}

// "12.34" as the receipt shows it: "12,34 EUR".
std::string receiptAmount(std::string amount) {
  for (char& c : amount) {
    if (c == '.') c = ',';
  }
  return amount + " EUR";
}

// What the cashier's display shows while the customer pays.
std::vector<std::string> displayLines(const std::string& amount) {
  return {"Bitte Karte einführen", "Betrag: " + receiptAmount(amount)};
}

// The merchant's receipt, as terminals hand it to the point of sale's printer.
std::vector<std::string> receiptLines(const std::string& amount, bool approved) {
  return {"Händlerbeleg", "Kartenzahlung", "Betrag: " + receiptAmount(amount),
          "Terminal-ID: " + std::string(kTerminalId), approved ? "Zahlung erfolgt" : "Zahlung nicht möglich"};
}

// Builds the answers to payments and to AbortRequests. `authorisations` is the session's counter
// and is advanced only by a successful CardPayment.
std::string paymentResponse(const std::string& requestType, const std::string& workstationId,
                            const std::string& requestId, const std::string& result, const std::string& amount,
                            int& authorisations) {
  std::string response = kDeclaration;
  response += "<CardServiceResponse RequestType=\"" + requestType + "\" WorkstationID=\"" + workstationId +
              "\" RequestID=\"" + requestId + "\" OverallResult=\"" + result + "\">\n" + "  <Terminal TerminalID=\"" +
              kTerminalId + "\"/>\n";
  // The answer to an AbortRequest ends here without a Tender, which is why abort() and
  // customerPays() can pass an empty amount.
  if (requestType != "CardPayment") return response + "</CardServiceResponse>\n";
  response += "  <Tender>\n    <TotalAmount Currency=\"EUR\">" + amount + "</TotalAmount>\n";
  if (result == "Success") {
    char approval[16];
    // Approval codes run from 000001 within a connection; a failed or aborted payment uses none
    // up.
    std::snprintf(approval, sizeof approval, "%06d", ++authorisations);
    response += std::string("    <Authorisation CardCircuit=\"GIROCARD\" CardPAN=\"672559XXXXXXXXX1234\" ApprovalCode=\"") +
                approval + "\"/>\n";
  }
  return response + "  </Tender>\n</CardServiceResponse>\n";
}

// The OverallResult configured for a request (other request types succeed).
std::string resultFor(const TerminalOptions& options, bool payment, const std::string& requestType) {
  // Comes first, so a CardServiceRequest gets the payment result whatever its RequestType.
  if (payment) return options.paymentResult;
  if (requestType == "Login") return options.loginResult;
  if (requestType == "Logoff") return options.logoffResult;
  return "Success";
}

}  // namespace

TerminalSession::TerminalSession(asio::ip::tcp::socket socket, TerminalOptions options, Output output)
    : socket_(std::move(socket)), options_(std::move(options)), output_(std::move(output)),
      reader_(options_.maxDocument), deviceChannelReader_(options_.maxDocument) {
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

// `document` is UTF-8 while `bytes` is the size on the wire, so the two can differ: "ü" takes two
// bytes in the text and one in the frame.
void TerminalSession::print(const char* direction, const std::string& document, std::size_t bytes) {
  auto root = rootElement(document);
  std::string head = std::string(direction) + " ";
  if (root) {
    head += root->name;
    for (const char* name : {"RequestType", "RequestID", "WorkstationID", "OverallResult"}) {
      if (auto value = root->attribute(name)) head += std::string(" ") + name + "=" + *value;
    }
  } else {
    head += bytes == 0 ? "empty document" : "document without a root element";
  }
  output_(head + " (" + std::to_string(bytes) + " bytes)");
  std::istringstream lines(document);
  for (std::string line; std::getline(lines, line);) output_("   " + line);
  // What a terminal would trip over, said where it is seen.
  if (bytes > 0 && document.rfind("<?xml", 0) != 0) output_("!! the document does not start with an XML declaration");
  if (document.find('\r') != std::string::npos) output_("!! the document contains carriage returns");
  if (root && !root->attribute("RequestID")) output_("!! the root element has no RequestID");
}

asio::awaitable<std::optional<std::string>> TerminalSession::nextDocument(Clock::time_point limit) {
  using namespace asio::experimental::awaitable_operators;
  while (ready_.empty() && !ended_) {
    std::error_code ec;
    std::size_t n = 0;
    if (limit == Clock::time_point::max()) {
      std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(buffer_), kTuple);
    } else {
      asio::steady_timer timer(socket_.get_executor(), limit);
      auto result = co_await (socket_.async_read_some(asio::buffer(buffer_), kTuple) ||
                              timer.async_wait(asio::use_awaitable));
      if (result.index() == 1) co_return std::nullopt;
      std::tie(ec, n) = std::get<0>(result);
    }
    if (ec) {
      if (ec == asio::error::eof) {
        output_("connection closed by the point of sale");
      } else {
        output_("connection error: " + ec.message());
      }
      ended_ = true;
      break;
    }
    for (auto& bytes : reader_.feed(std::span(buffer_.data(), n))) {
      std::string document = decodeDocument(bytes);
      print("<-", document, bytes.size());
      ready_.push_back(std::move(document));
    }
    if (reader_.broken()) {
      output_("!! frame length " + std::to_string(reader_.announcedLength()) + " is beyond " +
              std::to_string(options_.maxDocument) + " bytes; closing the connection");
      ended_ = true;
    }
  }
  if (ready_.empty()) co_return std::nullopt;
  std::string document = std::move(ready_.front());
  ready_.pop_front();
  co_return document;
}

asio::awaitable<void> TerminalSession::run() {
  while (auto document = co_await nextDocument(Clock::time_point::max())) {
    const bool request = rootElement(*document).has_value();
    co_await answer(*document);
    if (options_.connectionPerRequest && request && !ended_) {
      output_("closing the connection after the answer (one request per connection)");
      break;
    }
  }
  std::error_code ignored;
  socket_.close(ignored);
  if (deviceChannel_) deviceChannel_->close(ignored);
}

Bytes TerminalSession::frameOf(const std::string& plain) const {
  return frameDocument(styled(dressed(plain, options_.ns, options_.encoding), options_.style), options_.encoding);
}

asio::awaitable<void> TerminalSession::send(const std::string& plain) {
  const std::string document = styled(dressed(plain, options_.ns, options_.encoding), options_.style);
  const Bytes frame = frameDocument(document, options_.encoding);
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(frame), kTuple);
  if (ec) {
    output_("send failed: " + ec.message());
    co_return;
  }
  print("->", document, frame.size() - 4);
}

asio::awaitable<std::optional<std::string>> TerminalSession::exchangeOnDeviceChannel(const std::string& plain) {
  using namespace asio::experimental::awaitable_operators;
  if (!deviceChannel_) {
    std::error_code ec;
    const auto pointOfSale = socket_.remote_endpoint(ec).address();
    deviceChannel_.emplace(socket_.get_executor());
    asio::steady_timer timer(socket_.get_executor(), options_.deviceAnswerTimeout);
    auto connected = co_await (deviceChannel_->async_connect({pointOfSale, options_.deviceChannelPort}, kTuple) ||
                               timer.async_wait(asio::use_awaitable));
    if (connected.index() == 1 || std::get<0>(std::get<0>(connected))) {
      output_("!! the point of sale takes no device channel connection on port " +
              std::to_string(options_.deviceChannelPort));
      deviceChannel_.reset();
      co_return std::nullopt;
    }
    output_("device channel connected to " + pointOfSale.to_string() + ":" + std::to_string(options_.deviceChannelPort));
  }
  const Bytes frame = frameOf(plain);
  auto [writeError, written] = co_await asio::async_write(*deviceChannel_, asio::buffer(frame), kTuple);
  if (writeError) co_return std::nullopt;
  print("=>", decodeDocument(std::span(frame).subspan(4)), frame.size() - 4);
  const auto limit = Clock::now() + options_.deviceAnswerTimeout;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    asio::steady_timer timer(socket_.get_executor(), limit);
    auto result = co_await (deviceChannel_->async_read_some(asio::buffer(chunk), kTuple) ||
                            timer.async_wait(asio::use_awaitable));
    if (result.index() == 1) co_return std::nullopt;
    auto [ec, n] = std::get<0>(result);
    if (ec) {
      output_("device channel closed by the point of sale");
      deviceChannel_.reset();
      co_return std::nullopt;
    }
    for (auto& bytes : deviceChannelReader_.feed(std::span(chunk.data(), n))) {
      std::string document = decodeDocument(bytes);
      print("<=", document, bytes.size());
      co_return document;
    }
    if (deviceChannelReader_.broken()) co_return std::nullopt;
  }
}

asio::awaitable<bool> TerminalSession::sendDeviceRequest(const std::string& workstationId,
                                                         const std::string& servedRequestId, const std::string& target,
                                                         const std::vector<std::string>& lines, bool input) {
  const bool topLevel = options_.deviceForm == TerminalOptions::DeviceForm::topLevel;
  const std::string requestId =
      options_.deviceIds == TerminalOptions::DeviceIds::colliding ? servedRequestId : std::to_string(++deviceRequestCounter_);
  const std::string type = input ? "Input" : "Output";
  std::string output = "<Output OutDeviceTarget=\"" + target + "\">\n";
  for (const auto& line : lines) output += "        <TextLine>" + line + "</TextLine>\n";
  output += "      </Output>\n";
  if (input) output += "      <Input InDeviceTarget=\"CashierKeyboard\"/>\n";
  std::string document = kDeclaration;
  if (topLevel) {
    document += "<DeviceRequest RequestType=\"" + type + "\" WorkstationID=\"" + workstationId + "\" RequestID=\"" +
                requestId + "\" POPID=\"" + workstationId + "\">\n      " + output + "</DeviceRequest>\n";
  } else {
    document += "<ServiceRequest RequestType=\"Administration\" WorkstationID=\"" + workstationId + "\" RequestID=\"" +
                requestId + "\">\n" + "  <PrivateData>\n" + "    <DeviceRequest RequestType=\"" + type +
                "\" WorkstationID=\"" + workstationId + "\" RequestID=\"" + requestId + "\">\n      " + output +
                "    </DeviceRequest>\n  </PrivateData>\n</ServiceRequest>\n";
  }

  // The answer in the request's own form, with the same RequestID; anything else waits its turn.
  const std::string answerRoot = topLevel ? "DeviceResponse" : "ServiceResponse";
  std::optional<std::string> answer;
  if (options_.deviceChannelPort != 0) {
    answer = co_await exchangeOnDeviceChannel(document);
  } else {
    co_await send(document);
    const auto limit = Clock::now() + options_.deviceAnswerTimeout;
    std::deque<std::string> other;
    for (;;) {
      auto reply = co_await nextDocument(limit);
      if (!reply) break;
      auto root = rootElement(*reply);
      if (root && root->attribute("RequestID") == requestId && localName(root->name) == answerRoot) {
        answer = std::move(reply);
        break;
      }
      other.push_back(std::move(*reply));
    }
    ready_.insert(ready_.begin(), other.begin(), other.end());
  }
  if (!answer) {
    if (!ended_) output_("!! no answer to device request " + requestId + " within " +
                         std::to_string(options_.deviceAnswerTimeout.count()) + " ms");
    co_return false;
  }
  auto root = rootElement(*answer);
  if (!root || localName(root->name) != answerRoot || root->attribute("RequestID") != requestId) {
    output_("!! device request " + requestId + " was not answered as a " + answerRoot);
    co_return false;
  }
  std::string result;
  if (topLevel) {
    result = root->attribute("OverallResult").value_or("(no OverallResult)");
    const bool namespaced = options_.ns != Namespace::none;
    const bool sameNamespace = !namespaced || (options_.ns == Namespace::prefixed
                                                   ? root->attribute("xmlns:" + std::string(kPrefix)) == kStandardNamespace
                                                   : root->attribute("xmlns") == kStandardNamespace);
    if (!sameNamespace) {
      output_("!! device request " + requestId + " was answered outside its namespace");
      co_return false;
    }
  } else {
    auto device = findElement(*answer, "DeviceResponse");
    result = attributeOr(device, "OverallResult", "(no DeviceResponse)");
  }
  output_("   device request " + requestId + (input ? " (input)" : "") + " answered: " + result);
  co_return true;
}

asio::awaitable<void> TerminalSession::abort(const std::string& requestId, const std::string& workstationId) {
  // Only a silent payment is ever open, so an abort for one already answered, or with another
  // RequestID, is answered with Failure.
  if (!openPayment_ || openPayment_->requestId != requestId) {
    output_("   (no open payment " + requestId + " to abort)");
    co_await send(paymentResponse("AbortRequest", workstationId, requestId, "Failure", "", authorisations_));
    co_return;
  }
  // Copied because the payment's own answer below still needs its workstation and amount after the
  // reset. The reset makes a repeated abort fail.
  const OpenPayment payment = *openPayment_;
  openPayment_.reset();
  output_("   payment " + requestId + " aborted");
  co_await send(paymentResponse("AbortRequest", workstationId, requestId, "Success", "", authorisations_));
  co_await send(paymentResponse("CardPayment", payment.workstationId, requestId, "Aborted", payment.amount, authorisations_));
}

asio::awaitable<bool> TerminalSession::customerPays(const std::string& requestId, const std::string& workstationId) {
  const auto limit = Clock::now() + options_.paymentDelay;
  std::deque<std::string> other;
  bool aborted = false;
  // Ends on the matching abort, on the limit or on the end of the connection. The last two both
  // give false, so the caller must look at ended_ as well.
  while (auto next = co_await nextDocument(limit)) {
    auto root = rootElement(*next);
    if (root && root->attribute("RequestType") == "AbortRequest" && root->attribute("RequestID") == requestId) {
      output_("   payment " + requestId + " aborted");
      // Confirms only the abort; answer() sends the payment's own response with "Aborted"
      // afterwards.
      co_await send(paymentResponse("AbortRequest", workstationId, requestId, "Success", "", authorisations_));
      aborted = true;
      break;
    }
    other.push_back(std::move(*next));
  }
  ready_.insert(ready_.begin(), other.begin(), other.end());
  co_return aborted;
}

asio::awaitable<void> TerminalSession::answer(const std::string& document) {
  auto root = rootElement(document);
  if (!root) co_return;
  const std::string requestType = root->attribute("RequestType").value_or("");
  const auto requestId = root->attribute("RequestID");
  const std::string workstationId = root->attribute("WorkstationID").value_or("");
  if (!requestId) co_return;
  if (root->name != "ServiceRequest" && root->name != "CardServiceRequest") {
    output_("   (" + root->name + " is not a request; nothing to answer)");
    co_return;
  }
  if (requestType == "AbortRequest") {
    co_await abort(*requestId, workstationId);
    co_return;
  }

  const bool payment = root->name == "CardServiceRequest";
  const std::string amount = elementText(document, "TotalAmount").value_or("0.00");
  if (options_.silentFor.count(requestType) != 0) {
    output_("   (staying silent on " + requestType + ")");
    if (payment) openPayment_ = OpenPayment{*requestId, workstationId, amount};
    co_return;
  }
  std::string result = resultFor(options_, payment, requestType);
  // A device request that gets no answer fails the request it came with, as at a real terminal.
  bool answered = true;
  if (!payment && requestType == "Login" && options_.deviceRequests &&
      options_.deviceIds == TerminalOptions::DeviceIds::colliding) {
    const std::vector<std::string> ready{std::string("Terminal bereit")};
    answered = co_await sendDeviceRequest(workstationId, *requestId, "CashierDisplay", ready);
    if (ended_) co_return;
  }
  if (payment && options_.deviceRequests) {
    answered = co_await sendDeviceRequest(workstationId, *requestId, "CashierDisplay", displayLines(amount));
    if (ended_) co_return;
    if (answered && options_.inputRequest) {
      // The cashier's confirmation: the point of sale may refuse it, but must answer.
      const std::vector<std::string> confirm{"Betrag " + receiptAmount(amount) + " bestätigen?"};
      answered = co_await sendDeviceRequest(workstationId, *requestId, "CashierDisplay", confirm, true);
      if (ended_) co_return;
    }
    if (answered) {
      answered = co_await sendDeviceRequest(workstationId, *requestId, "Printer", receiptLines(amount, result == "Success"));
      if (ended_) co_return;
    }
  }
  if (!answered) {
    output_("!! " + requestType + " " + *requestId + " fails: a device request went unanswered");
    result = "Failure";
  }
  if (options_.delay.count() > 0) co_await sleepFor(options_.delay);
  bool aborted = false;
  if (payment && options_.paymentDelay.count() > 0) {
    aborted = co_await customerPays(*requestId, workstationId);
    if (ended_) co_return;
  }
  if (aborted) result = "Aborted";

  std::string response;
  if (payment) {
    response = paymentResponse(requestType, workstationId, *requestId, result, amount, authorisations_);
  } else {
    response = std::string(kDeclaration) + "<ServiceResponse RequestType=\"" + requestType + "\" WorkstationID=\"" +
               workstationId + "\" RequestID=\"" + *requestId + "\" OverallResult=\"" + result + "\">\n" +
               "  <Terminal TerminalID=\"" + kTerminalId + "\"/>\n" + "</ServiceResponse>\n";
  }
  co_await send(response);
  if (requestType == "Logoff") loggedOff_ = true;
}

}  // namespace vz::opisim
