/*
 * Turns OPI documents into Document structs and back, and wraps outgoing text in length-prefixed
 * frames. Incoming bytes go through readDocument, where parseXml drives an OpiDocumentBuilder that
 * fills the Document event by event; match then sorts the result for the client, and answerTo
 * composes the reply to a device request from the same Document. The write functions build XML by
 * plain concatenation and rely on escape for the strings they are handed; frameOf encodes the
 * outcome. The encoding travels with each document, so that the XML declaration, the bytes and the
 * reply agree.
 */
#include "app/services/opi/opi_codec.hpp"

#include "engine/local_time.hpp"
#include "engine/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace vz::app::opi {
namespace {

// Names ISO-8859-1, so a document that starts with this has to be framed with Encoding::iso88591.
constexpr const char* kOpiXmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
constexpr const char* kOpiApplicationSender = "vavederezo";

// The length of a white-space character at `at` in UTF-8 text, 0 when there is none: ASCII
// blanks and controls, NEL, no-break space and the other Unicode spaces, and the byte-order mark.
std::size_t opiWhitespaceLength(std::string_view text, std::size_t at) {
  // Reads relative to `at`, which must lie inside the text: byte(0) is fetched before any length
  // check.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::size_t left = text.size() - at;
  const std::uint8_t b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (left >= 2 && b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  // The remaining spaces take three bytes each; with fewer left, reading b1 and b2 would run past
  // the end.
  if (left < 3) return 0;
  const std::uint8_t b1 = byte(1), b2 = byte(2);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
  return 0;
}

// A character XML 1.0 can carry.
bool opiXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool opiAsciiEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds ASCII letters only and ignores the locale, so the comparison gives the same
           // result on every machine.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A prefix we can write back as it came: the parser only gives names, but a Document may be built
// by other hands.
bool opiSimplePrefix(std::string_view prefix) {
  if (prefix.empty() || prefix.size() > 64) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(prefix[0])) return false;
  return std::all_of(prefix.begin(), prefix.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

std::optional<std::string> opiValueOf(std::span<const XmlAttribute> attributes, std::string_view name) {
  for (const auto& attribute : attributes) {
    // Only unqualified attributes: OPI writes none with a prefix.
    if (attribute.name.namespaceUri.empty() && attribute.name.localName == name) {
      // An empty value counts as missing. A document with RequestID="" is therefore unmatched in
      // match() unless it is a device request, and answerTo gives it the default ID.
      if (attribute.value.empty()) return std::nullopt;
      return std::string(attribute.value);
    }
  }
  return std::nullopt;
}

// Builds the Document from the parser's events. The depth is counted here, in the start-element
// callback, so the limit is the parser's own and nothing reads the document before it.
class OpiDocumentBuilder : public XmlEvents {
 public:
  explicit OpiDocumentBuilder(Document& document) : document_(document) {}

  // Returns null to go on, or the reason for which the parser must stop. The name and attribute
  // views belong to the parser, so whatever the Document keeps is copied into strings here.
  const char* startElement(const XmlName& name, std::span<const XmlAttribute> attributes) override {
    // Counts the element before testing it, so depth_ is the element's own level, with the root at
    // 1. The depth fields below rely on that numbering.
    if (++depth_ > kMaxNesting) return "Elemente tiefer als 64 Ebenen verschachtelt";
    // What a conformant parser refuses itself; checked here too, so every platform's parser
    // agrees (some builds of XmlLite let them through).
    if (!name.prefix.empty() && name.namespaceUri.empty()) return kUnboundPrefix;
    // Compares each attribute with those before it by namespace and local name. Two different
    // prefixes bound to the same URI therefore still make a duplicate, as XML namespaces demand.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (!attributes[i].name.prefix.empty() && attributes[i].name.namespaceUri.empty()) {
        return kUnboundPrefix;
      }
      for (std::size_t k = 0; k < i; ++k) {
        if (attributes[k].name.localName == attributes[i].name.localName &&
            attributes[k].name.namespaceUri == attributes[i].name.namespaceUri) {
          return "Attribut doppelt";
        }
      }
    }
    if (depth_ == 1) {
      if (sawRoot_) return "mehr als ein Wurzelelement";
      sawRoot_ = true;
      document_.root = std::string(name.localName);
      document_.namespaceUri = std::string(name.namespaceUri);
      document_.prefix = std::string(name.prefix);
      document_.requestId = opiValueOf(attributes, "RequestID");
      document_.workstationId = opiValueOf(attributes, "WorkstationID");
      document_.overallResult = opiValueOf(attributes, "OverallResult");
      document_.requestType = opiValueOf(attributes, "RequestType");
      document_.popId = opiValueOf(attributes, "POPID");
      if (name.localName == kDeviceRequest) enterDeviceRequest(attributes, DeviceRequestForm::topLevel);
      return nullptr;
    }
    // A wrapped request counts only below a ServiceRequest root and outside another DeviceRequest.
    // A root DeviceRequest has already set deviceDepth_ to 1, so one nested in it does not start
    // anew.
    if (name.localName == kDeviceRequest && deviceDepth_ == 0 && document_.root == kServiceRequest) {
      enterDeviceRequest(attributes, DeviceRequestForm::wrapped);
      return nullptr;
    }
    // Outside a device request nothing more is collected, so an Input or Output elsewhere in a
    // document has no effect.
    if (deviceDepth_ == 0) return nullptr;
    if (name.localName == "Input") document_.asksForInput = true;
    // An Output inside an open Output opens no entry of its own. That keeps outputs.back() the one
    // that the following TextLine elements belong to.
    if (name.localName == "Output" && outputDepth_ == 0) {
      outputDepth_ = depth_;
      document_.outputs.push_back(DeviceOutput{opiValueOf(attributes, "OutDeviceTarget").value_or(""), {}});
    } else if (name.localName == "TextLine" && outputDepth_ != 0 && lineDepth_ == 0) {
      // The line is added when its element opens, so an empty TextLine still yields an empty line
      // on the receipt.
      lineDepth_ = depth_;
      document_.outputs.back().textLines.emplace_back();
    }
    return nullptr;
  }

  void endElement() override {
    // Runs before depth_ goes down, because the marks hold the level of the element now closing.
    // With an Output at level 4 and its TextLine at 5, the end at 5 clears lineDepth_ and the end
    // at 4 clears outputDepth_. A cleared mark is 0 and never matches, as depth_ is at least 1
    // here.
    if (depth_ == lineDepth_) lineDepth_ = 0;
    if (depth_ == outputDepth_) outputDepth_ = 0;
    // A mark of 1 is the root itself, after which no element can follow, so only a wrapped request
    // is left again.
    if (depth_ == deviceDepth_ && deviceDepth_ != 1) deviceDepth_ = 0;
    --depth_;
  }

  void characters(std::string_view text) override {
    // A parser may deliver one text in several pieces, so each is appended. A set lineDepth_
    // guarantees that an output and a line exist; text of elements nested in the TextLine lands in
    // the same line.
    if (lineDepth_ != 0) document_.outputs.back().textLines.back().append(text);
  }

 private:
  // Can run more than once for a ServiceRequest with several DeviceRequest children. The type is
  // then that of the last one, while the outputs add up and asksForInput, once set, stays set.
  void enterDeviceRequest(std::span<const XmlAttribute> attributes, DeviceRequestForm form) {
    document_.deviceRequest = form;
    deviceDepth_ = depth_;
    document_.deviceRequestType = opiValueOf(attributes, "RequestType");
    if (document_.deviceRequestType == "Input") document_.asksForInput = true;
  }

  Document& document_;
  int depth_ = 0;
  bool sawRoot_ = false;
  int deviceDepth_ = 0;  // depth of the DeviceRequest element we are in, 0 outside
  int outputDepth_ = 0;
  int lineDepth_ = 0;
};

// Leaves the start tag open, without its closing bracket, so that the caller can append
// attributes.
std::string opiRootOpen(std::string_view root, DocumentStyle style) {
  std::string out = "<";
  out.append(root);
  if (style == DocumentStyle::ixretail) out.append(" xmlns=\"").append(kIxRetailNamespace).append("\"");
  return out;
}

std::string opiRequestHead(std::string_view root, std::string_view requestType, std::string_view workstationId,
                           std::string_view requestId, DocumentStyle style) {
  std::string out = kOpiXmlDeclaration;
  // Each piece from here on first closes the quote of the attribute before it. This lets the
  // ixretail attributes drop out without disturbing their neighbours; the last append closes the
  // final quote and the tag.
  out.append(opiRootOpen(root, style)).append(" RequestType=\"").append(escape(requestType));
  if (style == DocumentStyle::ixretail) out.append("\" ApplicationSender=\"").append(kOpiApplicationSender);
  out.append("\" WorkstationID=\"").append(escape(workstationId));
  // The workstation's ID serves as the POPID as well.
  if (style == DocumentStyle::ixretail) out.append("\" POPID=\"").append(escape(workstationId));
  out.append("\" RequestID=\"").append(escape(requestId)).append("\">\n");
  return out;
}

std::string opiPosData(std::string_view timeStamp) {
  return "  <POSdata><POSTimeStamp>" + escape(timeStamp) + "</POSTimeStamp></POSdata>\n";
}

}  // namespace

// Ignores case, so "utf-8" is accepted, but "UTF8" without the hyphen is not. On false `out` keeps
// its old value.
bool encodingNamed(std::string_view name, Encoding& out) {
  if (opiAsciiEqualNoCase(name, "ISO-8859-1")) {
    out = Encoding::iso88591;
    return true;
  }
  if (opiAsciiEqualNoCase(name, "UTF-8")) {
    out = Encoding::utf8;
    return true;
  }
  return false;
}

std::string declaredEncodingName(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A byte-order mark settles the matter before any declaration is looked at.
  if (text.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (!text.starts_with("<?xml")) return "";
  // Confines the search to the declaration, so the word "encoding" further down in the document is
  // not taken for it.
  const std::string_view declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return "";
  at = declaration.find_first_of("\"'", at);
  if (at == std::string_view::npos) return "";
  // The closing quote must be the same character as the opening one, as XML allows both kinds.
  // From encoding='UTF-8' the result is UTF-8; without a closing quote it is empty, as if nothing
  // were declared.
  const std::size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return "";
  return std::string(declaration.substr(at + 1, end - at - 1));
}

Document readDocument(std::span<const std::uint8_t> bytes) {
  Document document;
  // The builder writes into `document` through a reference while parseXml runs. When the parse
  // throws, the half-filled Document is lost with the exception and no caller sees it.
  OpiDocumentBuilder builder(document);
  document.encoding = parseXml(bytes, builder);
  if (document.root.empty()) throw DocumentError("kein Wurzelelement");
  for (const auto& output : document.outputs) {
    // Outputs to other devices stay in document.outputs, which answerTo still needs in full. Each
    // printer output gives one text: the lines "A" and "B" become "A\nB", and an output without
    // lines becomes an empty string.
    if (!output.target.starts_with("Printer")) continue;
    std::string receipt;
    for (std::size_t i = 0; i < output.textLines.size(); ++i) {
      if (i > 0) receipt += '\n';
      receipt += output.textLines[i];
    }
    document.printerTexts.push_back(std::move(receipt));
  }
  return document;
}

Document readDocument(std::string_view bytes) {
  return readDocument(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Match match(const Document& document, const std::function<bool(const std::string& requestId)>& waiting) {
  // Whatever RequestID it carries: terminals number their device requests in their own sequence,
  // and one that happens to carry our payment's number is still no answer to it.
  if (document.deviceRequest != DeviceRequestForm::none) return Match::deviceRequest;
  // From here on the ID is known to exist. The client dereferences it without a check for
  // abortAnswer and response, so this test has to come before both.
  if (!document.requestId) return Match::unmatched;
  // An AbortRequest reuses the payment's RequestID, so `waiting` would say yes for its answer.
  // Tested later, that answer would complete the payment's pending entry with the wrong result.
  if (document.requestType == kAbortRequest) return Match::abortAnswer;
  return waiting(*document.requestId) ? Match::response : Match::unmatched;
}

// Serves attribute values and element text alike, which is why both kinds of quote are replaced
// too. "Tom & Co" grows from 8 to 12 bytes.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::CodePoint c = utf8::decode(text, at);
    const std::string_view bytes = text.substr(at, c.length);
    at += c.length;
    // Invalid UTF-8 and characters XML cannot carry are left out, not replaced. `at` has already
    // moved on, so the skip cannot stall the loop.
    if (!c.valid || !opiXmlChar(c.value)) continue;
    switch (c.value) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // In an attribute value a parser turns them into blanks; as references they arrive.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += bytes;
    }
  }
  return out;
}

// Applies the same test by which escape drops characters: true means that escape loses nothing.
// Empty text passes.
bool xmlCarries(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const utf8::CodePoint c = utf8::decode(text, at);
    if (!c.valid || !opiXmlChar(c.value)) return false;
    at += c.length;
  }
  return true;
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inWhitespace = false;
  for (std::size_t i = 0; i < text.size();) {
    // Blanks are only noted here and written once another character follows. Leading and trailing
    // ones thus disappear and a run in between shrinks to one: "  A \r\n B " becomes "A B".
    if (const std::size_t n = opiWhitespaceLength(text, i); n > 0) {
      inWhitespace = true;
      i += n;
      continue;
    }
    if (inWhitespace && !out.empty()) out.push_back(' ');
    inWhitespace = false;
    // Copies byte by byte, yet cannot split a character: the later bytes of a UTF-8 sequence are
    // 0x80 to 0xBF, and no white space recognised above starts with one of those.
    out.push_back(text[i++]);
  }
  return out;
}

std::vector<std::uint8_t> frameOf(std::string_view document, Encoding encoding) {
  std::string body;
  if (encoding == Encoding::utf8) {
    body = std::string(document);
  } else {
    std::size_t badAt = 0;
    auto latin1 = utf8::toLatin1(document, &badAt);
    if (!latin1) {
      // Thrown before a frame exists, so no part of such a document reaches the connection.
      throw std::invalid_argument("Invalid argument (document): the character at byte " + std::to_string(badAt) +
                                  " is not in ISO-8859-1");
    }
    body = std::move(*latin1);
  }
  std::vector<std::uint8_t> frame(4 + body.size());
  // The length counts the encoded body without its own four bytes, so it can be taken only after
  // the conversion: "ü" is one byte in ISO-8859-1 but two in UTF-8. It goes out high byte first; a
  // body of 300 bytes gives 00 00 01 2C.
  const auto n = static_cast<std::uint32_t>(body.size());
  frame[0] = std::uint8_t(n >> 24);
  frame[1] = std::uint8_t(n >> 16);
  frame[2] = std::uint8_t(n >> 8);
  frame[3] = std::uint8_t(n);
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return frame;
}

std::string textOf(std::span<const std::uint8_t> bytes, Encoding encoding) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // In ISO-8859-1 every byte is a character, so readReceivedFrame can use that encoding to log a
  // frame that failed to parse and whose encoding is unknown.
  return encoding == Encoding::utf8 ? utf8::repaired(raw) : utf8::fromLatin1(raw);
}

std::string posTimeStamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
  auto wholeSeconds = duration_cast<seconds>(sinceEpoch);
  // A quarter second before 1970 is cut to 0 seconds, which is later than the time itself. One
  // second less gives -1 and leaves 750000 microseconds, so the fraction is never negative.
  if (wholeSeconds > sinceEpoch) wholeSeconds -= seconds(1);  // before 1970: floor, not toward zero
  const auto micros = static_cast<int>((sinceEpoch - wholeSeconds).count());
  std::tm local{};
  if (!toLocalCalendarTime(static_cast<std::time_t>(wholeSeconds.count()), local)) local = std::tm{};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros / 1000);
  std::string out = text;
  // Microseconds are added only when they are not zero: 123456 gives ".123456", while 123000 stays
  // ".123".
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
  // to_chars rounds an exact tie to the even digit and would write 0.125 as "0.12". Here 0.125 * 8
  // is 1, an odd whole number, so llround(12.5) gives 13 and the text is "0.13". 0.5 gives 4
  // eighths and takes the other path. The bound keeps the cents within a long long.
  if (std::fabs(total) < 1e15 && eighths == std::trunc(eighths) && std::fmod(eighths, 2) != 0) {
    const long long cents = std::llround(total * 100);
    const long long whole = std::llabs(cents);
    // Works on the absolute value and adds the sign at the end. For -0.125 the cents are -13,
    // whose whole part is 0 and would lose the minus. The padding turns 5 cents into "05".
    std::string fraction = std::to_string(whole % 100);
    if (fraction.size() < 2) fraction.insert(0, "0");
    return (cents < 0 ? "-" : "") + std::to_string(whole / 100) + "." + fraction;
  }
  char text[400];
  // Rounds the exact binary value: 2.675 is stored slightly below that number and gives "2.67".
  // The buffer holds even the largest double, which has 309 digits before the point.
  const auto result = std::to_chars(text, text + sizeof text, total, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

std::string writeServiceRequest(std::string_view requestType, std::string_view workstationId,
                                std::string_view requestId, std::string_view timeStamp, DocumentStyle style) {
  return opiRequestHead(kServiceRequest, requestType, workstationId, requestId, style) + opiPosData(timeStamp) +
         "</ServiceRequest>\n";
}

std::string writeCardPayment(std::string_view workstationId, std::string_view requestId, std::string_view timeStamp,
                             double total, DocumentStyle style) {
  std::string out = opiRequestHead(kCardServiceRequest, kCardPayment, workstationId, requestId, style) +
                    opiPosData(timeStamp);
  // The two styles place the currency differently: ixretail as an attribute of TotalAmount, the
  // other as an element after it.
  if (style == DocumentStyle::ixretail) {
    return out + "  <TotalAmount Currency=\"EUR\">" + totalAmountText(total) + "</TotalAmount>\n" +
           "</CardServiceRequest>\n";
  }
  return out + "  <TotalAmount>" + totalAmountText(total) + "</TotalAmount>\n" +
         "  <Currency>EUR</Currency>\n"
         "  \n"
         "</CardServiceRequest>\n";
}

std::string writeAbortRequest(std::string_view workstationId, std::string_view paymentRequestId,
                              std::string_view timeStamp, DocumentStyle style) {
  // Carries the RequestID of the payment to be ended instead of a new one, which is how the
  // terminal can tell which payment is meant.
  return opiRequestHead(kCardServiceRequest, kAbortRequest, workstationId, paymentRequestId, style) +
         opiPosData(timeStamp) + "</CardServiceRequest>\n";
}

// Despite its name it also reports a failure: answerTo passes "Failure" for a request that asks
// for input. The result appears twice, on the ServiceResponse and on the DeviceResponse inside it.
std::string writeDeviceSuccessResponse(std::string_view workstationId, std::string_view requestId,
                                       std::string_view result) {
  std::string out = kOpiXmlDeclaration;
  out.append("<ServiceResponse OverallResult=\"").append(escape(result));
  out.append("\" RequestType=\"Administration\" WorkstationID=\"");
  out.append(escape(workstationId)).append("\" RequestID=\"").append(escape(requestId)).append("\">\n");
  out.append("  <PrivateData>\n"
             "    <DeviceResponse OverallResult=\"").append(escape(result)).append("\"/>\n"
             "  </PrivateData>\n"
             "</ServiceResponse>\n");
  return out;
}

DeviceAnswer answerTo(const Document& request) {
  const std::string result = request.asksForInput ? "Failure" : "Success";
  const std::string workstationId = request.workstationId.value_or(std::string(kDefaultWorkstationId));
  const std::string requestId = request.requestId.value_or(std::string(kDefaultRequestId));
  // A wrapped request is answered with a ServiceResponse in ISO-8859-1, whatever encoding it came
  // in; the rest of the method answers only a DeviceRequest that is the root itself.
  if (request.deviceRequest != DeviceRequestForm::topLevel) {
    return DeviceAnswer{writeDeviceSuccessResponse(workstationId, requestId, result), Encoding::iso88591};
  }
  // The request's own namespace, under the prefix it used (a name: nothing to escape). A prefix we
  // cannot write as it came (the parser allows letters beyond ASCII) gives the default namespace.
  const std::string namespaceUri = escape(request.namespaceUri);
  // A prefix needs a namespace to be bound to, so without a URI it is dropped. `qualifier` then
  // goes before each element name, in start and end tags alike, which keeps the tags paired.
  const std::string prefix = opiSimplePrefix(request.prefix) && !namespaceUri.empty() ? request.prefix : "";
  const std::string qualifier = prefix.empty() ? "" : prefix + ":";
  // The declaration has to name the encoding returned at the end, since frameOf encodes the text
  // by that value.
  std::string out = request.encoding == Encoding::utf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                       : kOpiXmlDeclaration;
  out.append("<").append(qualifier).append("DeviceResponse");
  if (!namespaceUri.empty()) {
    out.append(prefix.empty() ? " xmlns" : " xmlns:" + prefix);
    out.append("=\"").append(namespaceUri).append("\"");
  }
  out.append(" RequestType=\"").append(escape(request.deviceRequestType.value_or("Output")));
  out.append("\" WorkstationID=\"").append(escape(workstationId));
  out.append("\" RequestID=\"").append(escape(requestId));
  if (request.popId) out.append("\" POPID=\"").append(escape(*request.popId));
  out.append("\" OverallResult=\"").append(result).append("\">\n");
  // The reply names each output of the request in its original order, with the target it asked for
  // and the same result for all.
  for (const auto& output : request.outputs) {
    out.append("  <").append(qualifier).append("Output OutDeviceTarget=\"").append(escape(output.target));
    out.append("\" OutResult=\"").append(result).append("\"/>\n");
  }
  out.append("</").append(qualifier).append("DeviceResponse>\n");
  return DeviceAnswer{std::move(out), request.encoding};
}

}  // namespace vz::app::opi
