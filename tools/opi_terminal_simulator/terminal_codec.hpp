// The terminal simulator's own reading and writing of OPI frames, independent of the shell's
// client so that each checks the other: four-byte big-endian length plus an ISO-8859-1 XML
// document, and just enough XML to read start tags, their attributes and simple element texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::opisim {

using Bytes = std::vector<std::uint8_t>;

// ISO-8859-1 bytes as UTF-8 text, and back; characters outside ISO-8859-1 (and bytes that are not
// UTF-8) are written as "?".
std::string latin1ToUtf8(std::span<const std::uint8_t> bytes);
Bytes utf8ToLatin1(std::string_view text);

// How the terminal writes its documents on the wire.
enum class TextEncoding { iso88591, utf8 };

// The frame of a document given as UTF-8 text, written in `encoding`.
Bytes frameDocument(std::string_view text, TextEncoding encoding = TextEncoding::iso88591);
// A received document as UTF-8 text: as it is when its declaration names UTF-8, else ISO-8859-1.
std::string decodeDocument(std::span<const std::uint8_t> bytes);

// Cuts the byte stream into documents. Fed with whatever the socket delivered; keeps an
// incomplete frame until the rest arrives.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxDocument) : maxDocument_(maxDocument) {}

  // The documents completed by these bytes (ISO-8859-1, without their length), in order. After an
  // announced length above the limit the reader is broken and takes nothing more.
  std::vector<Bytes> feed(std::span<const std::uint8_t> bytes);
  bool broken() const { return state_ == State::broken; }
  std::uint32_t announcedLength() const { return length_; }

 private:
  enum class State { readingLength, readingDocument, broken };
  State state_ = State::readingLength;
  std::size_t maxDocument_;
  std::uint8_t lengthBytes_[4]{};
  std::size_t lengthRead_ = 0;
  std::uint32_t length_ = 0;
  Bytes document_;
};

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order, as written

  std::optional<std::string> attribute(std::string_view attributeName) const;
};

// Legal ways of writing the same document, as other terminals write their answers.
enum class AnswerStyle {
  plain,   // RequestID="2"
  single,  // RequestID='2'
  spaced,  // RequestID = "2"
  entity,  // the last character of each attribute value as a character reference: "Succes&#115;"
};

// The document (written plain) in `style`; the XML declaration stays as it is.
std::string styled(std::string_view document, AnswerStyle style);

// Where the terminal's elements live: in no namespace, in the standard's as the default
// namespace, or in the standard's under a prefix ("ix:").
enum class Namespace { none, byDefault, prefixed };
inline constexpr std::string_view kStandardNamespace = "http://www.nrf-arts.org/IXRetail/namespace";
inline constexpr std::string_view kPrefix = "ix";

// The document (written plain, without a namespace, declared ISO-8859-1) in `ns`, declared in
// `encoding`.
std::string dressed(std::string_view document, Namespace ns, TextEncoding encoding);
// An element's name without its prefix.
std::string_view localName(std::string_view name);

// The first element of the document: after the XML declaration, comments and white space.
std::optional<XmlElement> rootElement(std::string_view document);
// Every start tag of the document, in order.
std::vector<XmlElement> startTags(std::string_view document);
// The first element named `name` anywhere in the document.
std::optional<XmlElement> findElement(std::string_view document, std::string_view name);
// The text between <name ...> and the next "</", for elements that hold text only.
std::optional<std::string> elementText(std::string_view document, std::string_view name);

}  // namespace vz::opisim
