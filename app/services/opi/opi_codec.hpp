// The OPI documents of a card payment, read and written as pure functions: a received frame is
// read with a real streaming XML parser (every legal way of writing it reads alike: quotes,
// references, a namespace with or without a prefix, ISO-8859-1 or UTF-8), ours are written with
// every value that came from outside escaped, so the terminal always gets well-formed XML. Also
// the frame around a document and the one-line form in which documents are logged.
#pragma once

#include "app/services/opi/opi_xml_reader.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::app::opi {

// Root elements.
inline constexpr std::string_view kServiceRequest = "ServiceRequest";
inline constexpr std::string_view kCardServiceRequest = "CardServiceRequest";
inline constexpr std::string_view kDeviceRequest = "DeviceRequest";
// Request types.
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kLogoff = "Logoff";
inline constexpr std::string_view kCardPayment = "CardPayment";
inline constexpr std::string_view kAbortRequest = "AbortRequest";
// What a device request names when it leaves its ids out.
inline constexpr std::string_view kDefaultRequestId = "0";
inline constexpr std::string_view kDefaultWorkstationId = "001";
// The standard's namespace, in which "ixretail" documents are written.
inline constexpr std::string_view kIxRetailNamespace = "http://www.nrf-arts.org/IXRetail/namespace";
// OPI documents nest a handful of levels; deeper is refused while parsing.
inline constexpr int kMaxNesting = 64;

// How a terminal's device request reached us.
enum class DeviceRequestForm {
  none,      // not a device request
  wrapped,   // a DeviceRequest inside a ServiceRequest
  topLevel,  // a DeviceRequest as the document's root, as the standard writes it
};

// One output of a device request: its target ("CashierDisplay", "Printer", ...) and text lines.
struct DeviceOutput {
  std::string target;
  std::vector<std::string> textLines;
};

// What the point of sale takes from a received document: the root element and its attributes
// (an attribute written empty counts as absent), and what a device request asks for. Names are
// compared without their namespace.
struct Document {
  std::string root;
  std::string namespaceUri;  // of the root element
  std::string prefix;        // of the root element, as written
  Encoding encoding = Encoding::iso88591;
  std::optional<std::string> requestId;
  std::optional<std::string> workstationId;
  std::optional<std::string> overallResult;
  std::optional<std::string> requestType;
  std::optional<std::string> popId;
  DeviceRequestForm deviceRequest = DeviceRequestForm::none;
  // Of the DeviceRequest element: its RequestType ("Output", "Input"), its outputs, and whether it
  // asks for input (RequestType "Input" or an Input element): the cashier would have to answer.
  std::optional<std::string> deviceRequestType;
  std::vector<DeviceOutput> outputs;
  bool asksForInput = false;
  // For each output of a device request to a printer (a receipt), its text lines joined by "\n".
  std::vector<std::string> printerTexts;
};

// Reads a frame's document (its bytes as they came, in the encoding it declares); throws
// DocumentError when it is not well-formed or refused.
Document readDocument(std::span<const std::uint8_t> bytes);
Document readDocument(std::string_view bytes);

// What a received document is to the client with requests waiting.
enum class Match {
  deviceRequest,  // the terminal asks something of us: answered, never taken as a response
  response,       // completes the waiting request with its RequestID
  abortAnswer,    // the answer to our AbortRequest: the payment's own response tells the outcome
  unmatched,      // no RequestID, or none that waits: dropped
};
Match match(const Document& document, const std::function<bool(const std::string& requestId)>& waiting);

// Text for an attribute value or element content: & < > " ' as references, TAB, LF and CR as
// character references; what XML cannot carry (other C0 controls, U+FFFE, U+FFFF, bytes that are
// not UTF-8) is left out.
std::string escape(std::string_view text);
// Whether escape() keeps every character of `text`.
bool xmlCarries(std::string_view text);

// A document as one log line: every run of white space becomes one blank, the ends are trimmed.
std::string oneLine(std::string_view text);

// The document (UTF-8 text) as a frame: the four-byte big-endian length, then the document in
// `encoding`. A character outside ISO-8859-1 fails an ISO-8859-1 frame (std::invalid_argument).
std::vector<std::uint8_t> frameOf(std::string_view document, Encoding encoding = Encoding::iso88591);
// A frame's document as UTF-8 text for the log, decoded as the document declares.
std::string textOf(std::span<const std::uint8_t> bytes, Encoding encoding);

// The local time as YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds within the
// millisecond are not zero; no zone.
std::string posTimeStamp(std::chrono::system_clock::time_point time);

// TotalAmount: two decimals, a point, no grouping (12.5 → "12.50", 1234 → "1234.00").
std::string totalAmountText(double total);

// How our requests are written. `spec`: as the shell always wrote them, byte for byte.
// `ixretail`: in the standard's namespace with ApplicationSender and POPID, and the currency as
// <TotalAmount Currency="EUR">, for terminals that read it only from there.
enum class DocumentStyle { spec, ixretail };

// Login and Logoff.
std::string writeServiceRequest(std::string_view requestType, std::string_view workstationId,
                                std::string_view requestId, std::string_view timeStamp,
                                DocumentStyle style = DocumentStyle::spec);
std::string writeCardPayment(std::string_view workstationId, std::string_view requestId,
                             std::string_view timeStamp, double total, DocumentStyle style = DocumentStyle::spec);
// Asks the terminal to end the payment with RequestID `paymentRequestId`.
std::string writeAbortRequest(std::string_view workstationId, std::string_view paymentRequestId,
                              std::string_view timeStamp, DocumentStyle style = DocumentStyle::spec);
// The answer to a device request wrapped in a ServiceRequest, with the terminal's own ids
// (escaped); "Success" gives the default answer.
std::string writeDeviceSuccessResponse(std::string_view workstationId, std::string_view requestId,
                                       std::string_view result = "Success");

// Our answer to a device request, and the encoding its frame is written in.
struct DeviceAnswer {
  std::string document;
  Encoding encoding = Encoding::iso88591;
};
// The answer a device request gets from us: a wrapped one the default answer, a top-level one a
// top-level DeviceResponse in the request's namespace and encoding with one Output per output.
// A request that asks for input is refused ("Failure"): nobody at the counter was asked.
DeviceAnswer answerTo(const Document& deviceRequest);

}  // namespace vz::app::opi
