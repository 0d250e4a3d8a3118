// The OPI documents of a card payment, read and written as pure functions: a received document is
// read with a real XML parser (every legal way of writing it reads alike), ours are written with
// every value that came from outside escaped, so the terminal always gets well-formed XML.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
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

// A received document that is not well-formed XML (or nests deeper than any OPI document does).
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the point of sale takes from a received document: the root element and its attributes
// (an attribute written empty counts as absent), and what a device request asks for.
struct Document {
  std::string root;
  std::optional<std::string> requestId;
  std::optional<std::string> workstationId;
  std::optional<std::string> overallResult;
  std::optional<std::string> requestType;
  // A ServiceRequest holding a DeviceRequest: the terminal asks something of our devices.
  bool deviceRequest = false;
  // For each output of a device request to a printer (a receipt), its text lines joined by "\n".
  std::vector<std::string> printerTexts;
};

// Reads a document given as UTF-8 text (the frame's ISO-8859-1 already decoded); throws
// DocumentError when it is not well-formed.
Document readDocument(std::string_view text);

// Text for an attribute value or element content: & < > " ' as references.
std::string escape(std::string_view text);

// The local time as YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds within the
// millisecond are not zero; no zone.
std::string posTimeStamp(std::chrono::system_clock::time_point time);

// TotalAmount: two decimals, a point, no grouping (12.5 → "12.50", 1234 → "1234.00").
std::string totalAmountText(double total);

// Login and Logoff.
std::string writeServiceRequest(std::string_view requestType, std::string_view workstationId,
                                std::string_view requestId, std::string_view timeStamp);
std::string writeCardPayment(std::string_view workstationId, std::string_view requestId,
                             std::string_view timeStamp, double total);
// Asks the terminal to end the payment with RequestID `paymentRequestId`.
std::string writeAbortRequest(std::string_view workstationId, std::string_view paymentRequestId,
                              std::string_view timeStamp);
// The success answer to a device request, with the terminal's own ids (escaped).
std::string writeDeviceSuccessResponse(std::string_view workstationId, std::string_view requestId);

}  // namespace vz::app::opi
