// The OPI reader against any frame a terminal could send. Promises checked: only DocumentError
// comes out (nothing else is thrown, nothing crashes), its text quotes nothing of the input (it is
// one of our fixed texts or the parser's, with a position), a document that is read nests at most
// 64 levels, and our answer to whatever was read is well-formed XML that reads back.
#include "app/services/opi/opi_codec.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/fuzz_xml.hpp"

#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

namespace opi = vz::app::opi;

// The error texts the reader may give: ours, and the parser's own for each of its error codes.
const std::set<std::string>& fuzzKnownErrors() {
  static const std::set<std::string> known = [] {
    std::set<std::string> texts = {
        "Elemente tiefer als 64 Ebenen verschachtelt",
        "mehr als ein Wurzelelement",
        "kein Wurzelelement",
        "Zeichenkodierung nicht unterstützt (nur ISO-8859-1 und UTF-8)",
        "Dokumenttyp mit eigenen Deklarationen abgelehnt",
        "Entitätsdeklaration abgelehnt",
        "unbekannte Entität",
        "Präfix ohne Namensraum",
        "Attribut doppelt",
    };
    for (int code = 0; code < 100; ++code) {
      if (const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code))) texts.insert(text);
    }
    return texts;
  }();
  return known;
}

// "<parser's text> in Zeile N, Spalte M" or one of our texts.
bool fuzzIsKnownError(const std::string& message) {
  const auto at = message.rfind(" in Zeile ");
  const std::string head = at == std::string::npos ? message : message.substr(0, at);
  if (at != std::string::npos) {
    const std::string tail = message.substr(at + 10);
    for (char c : tail) {
      if (!(c >= '0' && c <= '9') && std::string(", Spalte").find(c) == std::string::npos) return false;
    }
  }
  return fuzzKnownErrors().count(head) != 0;
}

// Counts the depth of what the parser reports.
class FuzzDepth : public opi::XmlEvents {
 public:
  const char* startElement(const opi::XmlName&, std::span<const opi::XmlAttribute>) override {
    if (++depth_ > deepest_) deepest_ = depth_;
    return depth_ > 1000 ? "too deep" : nullptr;
  }
  void endElement() override { --depth_; }
  void characters(std::string_view) override {}
  int deepest() const { return deepest_; }

 private:
  int depth_ = 0;
  int deepest_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  opi::Document document;
  try {
    document = opi::readDocument(bytes);
  } catch (const opi::DocumentError& e) {
    FUZZ_CHECK_SHOWING(fuzzIsKnownError(e.what()), e.what());
    return 0;
  }
  FuzzDepth depth;
  try {
    opi::parseXml(bytes, depth);
  } catch (const opi::DocumentError&) {
  }
  FUZZ_CHECK(depth.deepest() <= opi::kMaxNesting);

  document.deviceRequest = opi::DeviceRequestForm::topLevel;
  for (const auto form : {opi::DeviceRequestForm::wrapped, opi::DeviceRequestForm::topLevel}) {
    document.deviceRequest = form;
    const opi::DeviceAnswer answer = opi::answerTo(document);
    std::vector<std::uint8_t> frame;
    try {
      frame = opi::frameOf(answer.document, answer.encoding);
    } catch (const std::invalid_argument&) {
      continue;  // a character outside ISO-8859-1: the send is refused, nothing goes out
    }
    // Well-formed as the bytes declare.
    FUZZ_CHECK_SHOWING(vz::fuzz::wellFormedXml(vz::fuzz::textOf(frame.data() + 4, frame.size() - 4), nullptr),
                       answer.document);
    const opi::Document again = opi::readDocument(std::span<const std::uint8_t>(frame).subspan(4));
    if (again.requestId && document.requestId && opi::xmlCarries(*document.requestId)) {
      FUZZ_CHECK_SHOWING(again.requestId == document.requestId, *document.requestId);
    }
  }
  return 0;
}
