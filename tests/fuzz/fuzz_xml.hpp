// Whether text is well-formed XML, as expat itself reads it, with namespaces (as our reader
// parses): for the fuzz targets of the OPI documents.
#pragma once

#include <expat.h>

#include <string_view>

namespace vz::fuzz {

// `encoding`: the one to assume whatever the text declares, or null to go by its declaration.
inline bool wellFormedXml(std::string_view text, const char* encoding) {
  XML_Parser parser = XML_ParserCreateNS(encoding, '\x01');
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace vz::fuzz
