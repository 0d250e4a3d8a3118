// The one seam between the OPI codec and the platform's streaming XML parser (expat on Linux,
// XmlLite on Windows): a document's bytes in, its elements, attributes and text out as events,
// names split into namespace, local name and prefix. Neither parser recurses per element; the
// codec's start-element callback counts the depth and stops the parse when it is too deep.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vz::app::opi {

// A received document that is not well-formed XML, or one we refuse (too deep, an encoding or an
// entity we do not read). Its text is ours alone: nothing of the document is quoted in it.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct XmlName {
  std::string_view namespaceUri;  // empty: no namespace
  std::string_view localName;
  std::string_view prefix;  // as written; empty for the default namespace or none
};

struct XmlAttribute {
  XmlName name;
  std::string_view value;  // UTF-8, references resolved
};

class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // Returns why the parse must stop (a fixed text), or nullptr to go on.
  virtual const char* startElement(const XmlName& name, std::span<const XmlAttribute> attributes) = 0;
  virtual void endElement() = 0;
  // Character data and CDATA sections, in UTF-8 (a run may come in several pieces).
  virtual void characters(std::string_view text) = 0;
};

// Why a document is refused, in the words of the log line "RX verworfen: ...", whichever parser
// found it.
inline constexpr const char* kUnsupportedEncoding = "Zeichenkodierung nicht unterstützt (nur ISO-8859-1 und UTF-8)";
inline constexpr const char* kInternalSubset = "Dokumenttyp mit eigenen Deklarationen abgelehnt";
inline constexpr const char* kUnboundPrefix = "Präfix ohne Namensraum";

// The encodings a terminal's document may be written in. A document without a declaration of its
// encoding is ISO-8859-1, as the terminal's frames have always been.
enum class Encoding { iso88591, utf8 };

// The encoding an XML declaration names (case does not matter), or none when we do not read it.
bool encodingNamed(std::string_view name, Encoding& out);

// Parses `bytes` as one XML document and reports it to `events`; returns the encoding it was read
// in. Throws DocumentError (fixed texts and positions, never the document's own text) when it is
// not well-formed, names an encoding other than ISO-8859-1 or UTF-8, declares entities or has an
// internal document type subset, refers to an unknown entity, or when `events` stops it.
Encoding parseXml(std::span<const std::uint8_t> bytes, XmlEvents& events);

// The encoding the document declares for itself: the name in its XML declaration, "UTF-8" for a
// byte-order mark, empty when it declares none (it is then read as ISO-8859-1).
std::string declaredEncodingName(std::span<const std::uint8_t> bytes);

}  // namespace vz::app::opi
