// The OPI documents' XML parser on Linux: expat, fed the whole frame at once. Expat keeps its
// element stack on the heap and never recurses per element; our start-element callback stops it
// when the codec says the document is too deep.
#include "app/services/opi/opi_xml_reader.hpp"

#include <expat.h>

#include <string>
#include <vector>

namespace vz::app::opi {
namespace {

// Between namespace, local name and prefix in the names expat hands us. U+0001 cannot appear in a
// well-formed document, so it never splits a name wrongly.
constexpr char kExpatSeparator = '\x01';

// Expat hands over one of three shapes: `local`, `uri SEP local` or `uri SEP local SEP prefix`.
// From `urn:a SEP Output SEP p` come the URI `urn:a`, the local name `Output` and the prefix `p`.
// The parts are views into expat's string, so they hold only during the callback.
XmlName expatName(std::string_view triplet) {
  XmlName name;
  const std::size_t first = triplet.find(kExpatSeparator);
  if (first == std::string_view::npos) {
    name.localName = triplet;
    return name;
  }
  name.namespaceUri = triplet.substr(0, first);
  const std::string_view rest = triplet.substr(first + 1);
  const std::size_t second = rest.find(kExpatSeparator);
  name.localName = rest.substr(0, second);
  if (second != std::string_view::npos) name.prefix = rest.substr(second + 1);
  return name;
}

struct ExpatRun {
  XML_Parser parser = nullptr;
  XmlEvents* events = nullptr;
  const char* stopped = nullptr;  // why we stopped the parse
  Encoding encoding = Encoding::iso88591;
  std::vector<XmlAttribute> attributes;

  // The first reason wins, since a later callback may call this again. Only the pointer is kept,
  // so callers pass strings that outlive the parse. XML_FALSE makes the stop final: the parse
  // cannot be resumed.
  void stop(const char* why) {
    if (stopped == nullptr) stopped = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

ExpatRun& expatRunOf(void* data) { return *static_cast<ExpatRun*>(data); }

void XMLCALL expatStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  ExpatRun& run = expatRunOf(data);
  // Expat may still deliver an event after XML_StopParser, such as the end of an empty element, so
  // the handlers that feed `events` check this first.
  if (run.stopped != nullptr) return;
  run.attributes.clear();
  // Names and values alternate up to a null name, hence the step of two.
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    run.attributes.push_back(XmlAttribute{expatName(a[0]), std::string_view(a[1])});
  }
  if (const char* why = run.events->startElement(expatName(name), run.attributes)) run.stop(why);
}

void XMLCALL expatEnd(void* data, const XML_Char*) {
  ExpatRun& run = expatRunOf(data);
  if (run.stopped == nullptr) run.events->endElement();
}

void XMLCALL expatCharacters(void* data, const XML_Char* text, int length) {
  ExpatRun& run = expatRunOf(data);
  if (run.stopped == nullptr) run.events->characters(std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLCALL expatDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
  // A declaration without an encoding leaves the value parseXml preset, a supported name
  // overwrites it, and another name ends the parse.
  if (encoding != nullptr && !encodingNamed(encoding, expatRunOf(data).encoding)) {
    expatRunOf(data).stop(kUnsupportedEncoding);
  }
}

void XMLCALL expatDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int internalSubset) {
  // A DOCTYPE that only names an external subset passes here; that subset is not loaded, because
  // parseXml turns parameter-entity parsing off.
  if (internalSubset != 0) expatRunOf(data).stop(kInternalSubset);
}

void XMLCALL expatEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                    const XML_Char*, const XML_Char*, const XML_Char*) {
  expatRunOf(data).stop("Entitätsdeklaration abgelehnt");
}

void XMLCALL expatSkippedEntity(void* data, const XML_Char*, int) {
  // With an external subset left unread, expat can report an undeclared entity as skipped instead
  // of failing; stopping here keeps its text from vanishing silently.
  expatRunOf(data).stop("unbekannte Entität");
}

struct ExpatParser {
  XML_Parser parser;
  ~ExpatParser() { XML_ParserFree(parser); }
};

}  // namespace

Encoding parseXml(std::span<const std::uint8_t> bytes, XmlEvents& events) {
  const bool declared = !declaredEncodingName(bytes).empty();
  // XML's default without a declaration is UTF-8, so ISO-8859-1 has to be forced here. With a
  // declared name or a byte-order mark, null lets expat work the encoding out from the document.
  ExpatParser owner{XML_ParserCreateNS(declared ? nullptr : "ISO-8859-1", kExpatSeparator)};
  if (owner.parser == nullptr) throw DocumentError("XML-Parser nicht verfügbar");
  ExpatRun run;
  run.parser = owner.parser;
  run.events = &events;
  // A byte-order mark without a declaration means UTF-8; a declaration's name replaces this.
  run.encoding = declared ? Encoding::utf8 : Encoding::iso88591;
  XML_SetUserData(owner.parser, &run);
  XML_SetReturnNSTriplet(owner.parser, 1);
  XML_SetParamEntityParsing(owner.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(owner.parser, expatStart, expatEnd);
  XML_SetCharacterDataHandler(owner.parser, expatCharacters);
  XML_SetXmlDeclHandler(owner.parser, expatDeclaration);
  XML_SetStartDoctypeDeclHandler(owner.parser, expatDoctype);
  XML_SetEntityDeclHandler(owner.parser, expatEntityDeclaration);
  XML_SetSkippedEntityHandler(owner.parser, expatSkippedEntity);

  const auto* text = reinterpret_cast<const char*>(bytes.data());
  const XML_Status status = XML_Parse(owner.parser, text, static_cast<int>(bytes.size()), XML_TRUE);
  // Checked before the status: after a stop XML_Parse fails too, with a generic abort code that
  // would hide our reason.
  if (run.stopped != nullptr) throw DocumentError(run.stopped);
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(owner.parser);
    if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) {
      throw DocumentError(kUnsupportedEncoding);
    }
    // Expat counts lines from 1 but columns from 0, hence the added 1.
    throw DocumentError(std::string(XML_ErrorString(code)) + " in Zeile " +
                        std::to_string(XML_GetCurrentLineNumber(owner.parser)) + ", Spalte " +
                        std::to_string(XML_GetCurrentColumnNumber(owner.parser) + 1));
  }
  return run.encoding;
}

}  // namespace vz::app::opi
