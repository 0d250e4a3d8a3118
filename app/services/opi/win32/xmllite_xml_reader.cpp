// The OPI documents' XML parser on Windows: the system's XmlLite, a pull reader that keeps its
// element stack on the heap. mingw-w64 has XmlLite's header but no import library, so
// CreateXmlReader is looked up in xmllite.dll when the first document comes.
#include "app/services/opi/opi_xml_reader.hpp"

#include "engine/utf8.hpp"
#include "engine/win32/utf.hpp"

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <string>
#include <vector>

namespace vz::app::opi {
namespace {

// IXmlReader's interface id, as xmllite.h names it (its GUID object is in no import library).
constexpr GUID kXmlLiteReaderId = {0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};
constexpr const wchar_t* kXmlLiteNamespaceOfXmlns = L"http://www.w3.org/2000/xmlns/";

using XmlLiteCreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
using XmlLiteCreateInput = HRESULT(WINAPI*)(IUnknown*, IMalloc*, LPCWSTR, BOOL, LPCWSTR, IXmlReaderInput**);

struct XmlLiteLibrary {
  XmlLiteCreateReader createReader = nullptr;
  XmlLiteCreateInput createInput = nullptr;
};

const XmlLiteLibrary& xmlLite() {
  static const XmlLiteLibrary library = [] {
    XmlLiteLibrary found;
    if (HMODULE module = ::LoadLibraryW(L"xmllite.dll")) {
      found.createReader =
          reinterpret_cast<XmlLiteCreateReader>(reinterpret_cast<void*>(::GetProcAddress(module, "CreateXmlReader")));
      found.createInput = reinterpret_cast<XmlLiteCreateInput>(
          reinterpret_cast<void*>(::GetProcAddress(module, "CreateXmlReaderInputWithEncodingName")));
    }
    return found;
  }();
  return library;
}

template <class T>
struct XmlLiteReleased {
  T* p = nullptr;
  ~XmlLiteReleased() {
    if (p != nullptr) p->Release();
  }
};

std::string xmlLiteUtf8(const wchar_t* text, UINT length) {
  if (text == nullptr || length == 0) return {};
  return vz::win32::toUtf8(std::wstring_view(text, length)).value_or(std::string());
}

// One element's names as UTF-8, kept alive while its event is handled.
struct XmlLiteName {
  std::string namespaceUri, localName, prefix;
  XmlName view() const { return XmlName{namespaceUri, localName, prefix}; }
};

XmlLiteName xmlLiteNameOf(IXmlReader& reader) {
  const wchar_t* text = nullptr;
  UINT length = 0;
  XmlLiteName name;
  if (reader.GetNamespaceUri(&text, &length) == S_OK) name.namespaceUri = xmlLiteUtf8(text, length);
  if (reader.GetLocalName(&text, &length) == S_OK) name.localName = xmlLiteUtf8(text, length);
  if (reader.GetPrefix(&text, &length) == S_OK) name.prefix = xmlLiteUtf8(text, length);
  return name;
}

std::string xmlLiteValueOf(IXmlReader& reader) {
  const wchar_t* text = nullptr;
  UINT length = 0;
  if (reader.GetValue(&text, &length) != S_OK) return {};
  return xmlLiteUtf8(text, length);
}

[[noreturn]] void xmlLiteFailed(IXmlReader& reader, HRESULT result) {
  UINT line = 0, column = 0;
  reader.GetLineNumber(&line);
  reader.GetLinePosition(&column);
  char code[16];
  std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(result));
  throw DocumentError(std::string("XmlLite-Fehler 0x") + code + " in Zeile " + std::to_string(line) + ", Spalte " +
                      std::to_string(column));
}

}  // namespace

Encoding parseXml(std::span<const std::uint8_t> bytes, XmlEvents& events) {
  const XmlLiteLibrary& library = xmlLite();
  if (library.createReader == nullptr || library.createInput == nullptr) {
    throw DocumentError("XML-Parser nicht verfügbar (xmllite.dll)");
  }
  // The encoding is given to XmlLite, not left to it: some builds do not switch from their first
  // guess to the declared ISO-8859-1.
  const std::string declaredName = declaredEncodingName(bytes);
  Encoding encoding = Encoding::iso88591;
  if (!declaredName.empty() && !encodingNamed(declaredName, encoding)) {
    throw DocumentError(kUnsupportedEncoding);
  }
  // XmlLite is handed UTF-8 only: some builds (Wine's among them) read no ISO-8859-1. An
  // ISO-8859-1 document becomes the same characters in UTF-8, its declaration naming UTF-8.
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (encoding == Encoding::iso88591) {
    text = utf8::fromLatin1(text);
    if (!declaredName.empty()) {
      const std::size_t named = text.find(declaredName, text.find("encoding"));
      text.replace(named, declaredName.size(), "UTF-8");
    }
  } else if (!utf8::isValid(text)) {
    throw DocumentError("Bytes entsprechen nicht der erklärten Zeichenkodierung UTF-8");
  }
  XmlLiteReleased<IStream> stream{
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()))};
  if (stream.p == nullptr) throw DocumentError("XML-Parser nicht verfügbar (Speicher)");
  XmlLiteReleased<IXmlReader> reader;
  if (FAILED(library.createReader(kXmlLiteReaderId, reinterpret_cast<void**>(&reader.p), nullptr))) {
    throw DocumentError("XML-Parser nicht verfügbar (CreateXmlReader)");
  }
  // A document type without declarations of its own is read past; one with them is refused below.
  reader.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
  reader.p->SetProperty(XmlReaderProperty_MaxEntityExpansion, 0);
  XmlLiteReleased<IXmlReaderInput> input;
  // An undeclared document is ISO-8859-1 whatever its bytes look like; a declaration decides otherwise.
  if (FAILED(library.createInput(stream.p, nullptr, L"UTF-8", FALSE, nullptr, &input.p)) ||
      FAILED(reader.p->SetInput(input.p))) {
    throw DocumentError("XML-Parser nicht verfügbar (SetInput)");
  }

  std::vector<XmlLiteName> attributeNames;
  std::vector<std::string> attributeValues;
  std::vector<XmlAttribute> attributes;
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT result = reader.p->Read(&type);
    if (result == S_FALSE) break;
    if (result != S_OK) xmlLiteFailed(*reader.p, result);
    switch (type) {
      case XmlNodeType_XmlDeclaration:
        for (HRESULT at = reader.p->MoveToFirstAttribute(); at == S_OK; at = reader.p->MoveToNextAttribute()) {
          Encoding named;
          if (xmlLiteNameOf(*reader.p).localName == "encoding" && !encodingNamed(xmlLiteValueOf(*reader.p), named)) {
            throw DocumentError(kUnsupportedEncoding);
          }
        }
        break;
      case XmlNodeType_DocumentType:
        if (!xmlLiteValueOf(*reader.p).empty()) throw DocumentError(kInternalSubset);
        break;
      case XmlNodeType_Element: {
        const XmlLiteName name = xmlLiteNameOf(*reader.p);
        // A prefix the reader could not bind stays in the local name.
        if (name.localName.find(':') != std::string::npos) throw DocumentError(kUnboundPrefix);
        const bool empty = reader.p->IsEmptyElement() != FALSE;
        attributeNames.clear();
        attributeValues.clear();
        for (HRESULT at = reader.p->MoveToFirstAttribute(); at == S_OK; at = reader.p->MoveToNextAttribute()) {
          XmlLiteName attributeName = xmlLiteNameOf(*reader.p);
          if (attributeName.localName == "xmlns" || attributeName.prefix == "xmlns") continue;
          const wchar_t* uri = nullptr;
          UINT length = 0;
          if (reader.p->GetNamespaceUri(&uri, &length) == S_OK && length > 0 &&
              std::wstring_view(uri, length) == kXmlLiteNamespaceOfXmlns) {
            continue;
          }
          attributeNames.push_back(std::move(attributeName));
          attributeValues.push_back(xmlLiteValueOf(*reader.p));
        }
        attributes.clear();
        for (std::size_t i = 0; i < attributeNames.size(); ++i) {
          attributes.push_back(XmlAttribute{attributeNames[i].view(), attributeValues[i]});
        }
        if (const char* why = events.startElement(name.view(), attributes)) throw DocumentError(why);
        if (empty) events.endElement();
        break;
      }
      case XmlNodeType_EndElement:
        events.endElement();
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace:
        events.characters(xmlLiteValueOf(*reader.p));
        break;
      default:
        break;
    }
  }
  return encoding;
}

}  // namespace vz::app::opi
