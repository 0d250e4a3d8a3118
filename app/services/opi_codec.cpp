/*
 * Converts between OPI documents and plain values. Reading first measures the nesting with a flat
 * scan, then parses with rapidxml, copies the root's attributes and, for a service request, walks
 * the tree for device requests and their printer texts. Writing joins strings: a shared opening
 * with escaped attributes, the time stamp and the part particular to the request. No state is kept
 * between calls, and character conversion is left to the caller.
 */
#include "app/services/opi_codec.hpp"

#include "engine/local_time.hpp"

#include <rapidxml/rapidxml.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vz::app::opi {
namespace {

using OpiXmlNode = rapidxml::xml_node<char>;

// Names the encoding on the wire, not that of the strings built here: the client converts them to
// ISO-8859-1 when it frames them, and the two have to agree.
constexpr const char* kOpiXmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
// OPI documents nest a handful of levels. The parser descends recursively, so a terminal sending a
// megabyte of opening tags must be stopped before it parses.
constexpr int kOpiMaxNesting = 64;

// Only counts and does not validate; where a tag or section has no end it answers false and leaves
// the error to the parser. With a limit of 2, "<a><b><c>" is too deep, while "<a><b><c/></b></a>"
// is not, because a self-closing element adds no level.
bool opiNestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    // The order matters: comments and CDATA sections also begin with "<!", so the general case has
    // to come last.
    const char* skipTo = rest.starts_with("<!--")        ? "-->"
                         : rest.starts_with("<![CDATA[") ? "]]>"
                         : rest.starts_with("<?")        ? "?>"
                         : rest.starts_with("<!")        ? ">"
                                                         : nullptr;
    if (skipTo != nullptr) {
      const std::size_t end = text.find(skipTo, at + 2);
      if (end == std::string_view::npos) return false;  // the parser reports it
      // May land inside a longer terminator such as "-->"; the rest of it holds no '<', so the
      // next search passes over it.
      at = end + 1;
      continue;
    }
    if (rest.starts_with("</")) {
      --depth;
      ++at;
      continue;
    }
    // A start tag: its end is the first '>' outside quoted attribute values.
    char quote = 0;
    std::size_t end = at + 1;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= text.size()) return false;
    // The short circuit keeps a self-closing tag from raising the depth, as no end tag will lower
    // it again.
    if (text[end - 1] != '/' && ++depth > limit) return true;
    at = end + 1;
  }
  return false;
}

// A view into the parsed buffer, valid only as long as readDocument keeps that buffer.
std::string_view opiNameOf(const OpiXmlNode* node) { return {node->name(), node->name_size()}; }

// The attribute's value when it is there and not empty.
std::optional<std::string> opiAttribute(const OpiXmlNode* node, const char* name) {
  const auto* attribute = node->first_attribute(name);
  // An empty value counts as missing, so the defaults a caller applies also cover RequestID="".
  if (attribute == nullptr || attribute->value_size() == 0) return std::nullopt;
  return std::string(attribute->value(), attribute->value_size());
}

// The element's text: its character data and CDATA sections, in order.
std::string opiElementText(const OpiXmlNode* element) {
  std::string text;
  // Walks the children because rapidxml's own element value holds just the first piece of
  // character data. Text inside nested elements is not included.
  for (const OpiXmlNode* child = element->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() == rapidxml::node_data || child->type() == rapidxml::node_cdata) {
      text.append(child->value(), child->value_size());
    }
  }
  return text;
}

// Every element below `node` in document order (depth is bounded by opiNestsDeeperThan).
template <class Visit>
void opiEachElement(const OpiXmlNode* node, Visit&& visit) {
  for (const OpiXmlNode* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    // Visited before its children, which gives document order; the printer lines depend on it.
    visit(child);
    opiEachElement(child, visit);
  }
}

// A device request's outputs to a printer (OutDeviceTarget "Printer", "PrinterReceipt", ...).
void opiCollectPrinterTexts(const OpiXmlNode* deviceRequest, std::vector<std::string>& out) {
  opiEachElement(deviceRequest, [&](const OpiXmlNode* element) {
    if (opiNameOf(element) != "Output") return;
    const auto target = opiAttribute(element, "OutDeviceTarget");
    if (!target || !target->starts_with("Printer")) return;
    std::string receipt;
    // A flag instead of a test for empty text, so an empty first line keeps its line break: the
    // lines "" and "Total" give "\nTotal".
    bool first = true;
    opiEachElement(element, [&](const OpiXmlNode* line) {
      if (opiNameOf(line) != "TextLine") return;
      if (!first) receipt += '\n';
      receipt += opiElementText(line);
      first = false;
    });
    // Added even when the output has no text lines, so the list has one entry per printer output
    // found.
    out.push_back(std::move(receipt));
  });
}

// Leaves the root element open; the caller must append the matching end tag. `root` is written
// unescaped and has to be a valid element name.
std::string opiRequestHead(std::string_view root, std::string_view requestType, std::string_view workstationId,
                           std::string_view requestId) {
  std::string out = kOpiXmlDeclaration;
  out.append("<").append(root).append(" RequestType=\"").append(escape(requestType));
  out.append("\" WorkstationID=\"").append(escape(workstationId));
  out.append("\" RequestID=\"").append(escape(requestId)).append("\">\n");
  return out;
}

std::string opiPosData(std::string_view timeStamp) {
  return "  <POSdata><POSTimeStamp>" + escape(timeStamp) + "</POSTimeStamp></POSdata>\n";
}

}  // namespace

Document readDocument(std::string_view text) {
  if (opiNestsDeeperThan(text, kOpiMaxNesting)) {
    throw DocumentError("Elemente tiefer als " + std::to_string(kOpiMaxNesting) + " Ebenen verschachtelt");
  }
  // The parser works in place on a terminated copy.
  std::string buffer(text);
  // The nodes point into `buffer`, which is declared first and so destroyed later. Whatever goes
  // into the result is copied out as a string.
  rapidxml::xml_document<char> xml;
  try {
    // By default rapidxml does not compare the name in an end tag with its start tag; this flag
    // makes a mismatch an error.
    xml.parse<rapidxml::parse_validate_closing_tags>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    throw DocumentError(std::string(e.what()) + " bei Byte " + std::to_string(e.where<char>() - buffer.data()));
  }
  const OpiXmlNode* root = nullptr;
  // rapidxml itself accepts several top-level elements or none, so exactly one is enforced here.
  // The declaration and comments are not elements and are skipped.
  for (const OpiXmlNode* node = xml.first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element) continue;
    if (root != nullptr) throw DocumentError("mehr als ein Wurzelelement");
    root = node;
  }
  if (root == nullptr) throw DocumentError("kein Wurzelelement");

  Document document;
  document.root = std::string(opiNameOf(root));
  document.requestId = opiAttribute(root, "RequestID");
  document.workstationId = opiAttribute(root, "WorkstationID");
  document.overallResult = opiAttribute(root, "OverallResult");
  document.requestType = opiAttribute(root, "RequestType");
  // Device requests are looked for only under this root; under another root, such an element
  // leaves the document to be matched by its RequestID.
  if (document.root == kServiceRequest) {
    opiEachElement(root, [&](const OpiXmlNode* element) {
      if (opiNameOf(element) != kDeviceRequest) return;
      document.deviceRequest = true;
      opiCollectPrinterTexts(element, document.printerTexts);
    });
  }
  return document;
}

// Works character by character in one pass, so the '&' of an inserted entity is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes local time without a zone offset. The fraction has three digits, or six when the
// microseconds need them: 123000 µs gives ".123" and 123456 µs gives ".123456".
std::string posTimeStamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
  auto wholeSeconds = duration_cast<seconds>(sinceEpoch);
  // For a quarter second before 1970 the cast gives 0; stepping back to -1 leaves 750000
  // microseconds, so the fraction stays positive.
  if (wholeSeconds > sinceEpoch) wholeSeconds -= seconds(1);  // before 1970: floor, not toward zero
  const auto micros = static_cast<int>((sinceEpoch - wholeSeconds).count());
  std::tm local{};
  if (!toLocalCalendarTime(static_cast<std::time_t>(wholeSeconds.count()), local)) local = std::tm{};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros / 1000);
  std::string out = text;
  if (micros % 1000 != 0) {
    std::snprintf(text, sizeof text, "%03d", micros % 1000);
    out += text;
  }
  return out;
}

std::string totalAmountText(double total) {
  if (!std::isfinite(total)) return std::isnan(total) ? "NaN" : total > 0 ? "Infinity" : "-Infinity";
  // A value exactly halfway between two cents is an odd number of eighths (0.125, 2.375); those
  // round away from zero, every other value to the nearest cent.
  const double eighths = total * 8;
  // Such a half cent needs its own path because to_chars rounds it to the even digit: 0.125 would
  // become "0.12", while llround turns 12.5 into 13 and gives "0.13". The bound keeps the cents
  // below 1e17, well within long long.
  if (std::fabs(total) < 1e15 && eighths == std::trunc(eighths) && std::fmod(eighths, 2) != 0) {
    const long long cents = std::llround(total * 100);
    const long long whole = std::llabs(cents);
    std::string fraction = std::to_string(whole % 100);
    if (fraction.size() < 2) fraction.insert(0, "0");
    return (cents < 0 ? "-" : "") + std::to_string(whole / 100) + "." + fraction;
  }
  // The largest double has 309 digits before the point; with sign, point and two decimals it still
  // fits, so the result needs no error check.
  char text[400];
  // Rounds the value as stored: 1.005 lies slightly below its decimal text and gives "1.00".
  const auto result = std::to_chars(text, text + sizeof text, total, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

// The end tag is written out literally and must stay equal to kServiceRequest, which the opening
// uses.
std::string writeServiceRequest(std::string_view requestType, std::string_view workstationId,
                                std::string_view requestId, std::string_view timeStamp) {
  return opiRequestHead(kServiceRequest, requestType, workstationId, requestId) + opiPosData(timeStamp) +
         "</ServiceRequest>\n";
}

std::string writeCardPayment(std::string_view workstationId, std::string_view requestId, std::string_view timeStamp,
                             double total) {
  return opiRequestHead(kCardServiceRequest, kCardPayment, workstationId, requestId) + opiPosData(timeStamp) +
         "  <TotalAmount>" + totalAmountText(total) + "</TotalAmount>\n" +
         "  <Currency>EUR</Currency>\n"
         "  \n"
         "</CardServiceRequest>\n";
}

// Carries the id of the payment to be ended and no amount; since the id is shared, only the
// request type tells its answer from the payment's.
std::string writeAbortRequest(std::string_view workstationId, std::string_view paymentRequestId,
                              std::string_view timeStamp) {
  return opiRequestHead(kCardServiceRequest, kAbortRequest, workstationId, paymentRequestId) +
         opiPosData(timeStamp) + "</CardServiceRequest>\n";
}

// Repeats the ids of the device request it answers, so the reply can be matched to it.
std::string writeDeviceSuccessResponse(std::string_view workstationId, std::string_view requestId) {
  std::string out = kOpiXmlDeclaration;
  out.append("<ServiceResponse OverallResult=\"Success\" RequestType=\"Administration\" WorkstationID=\"");
  out.append(escape(workstationId)).append("\" RequestID=\"").append(escape(requestId)).append("\">\n");
  out.append("  <PrivateData>\n"
             "    <DeviceResponse OverallResult=\"Success\"/>\n"
             "  </PrivateData>\n"
             "</ServiceResponse>\n");
  return out;
}

}  // namespace vz::app::opi
