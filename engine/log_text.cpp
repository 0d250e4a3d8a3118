/*
 * Copies text in one pass, printable ASCII byte by byte and the rest by decoded character,
 * replacing what could break or disguise a log line.
 */
#include "engine/log_text.hpp"

#include "engine/utf8.hpp"

#include <cstdio>

namespace vz {
namespace {

void appendLogEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string escapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {  // the common case: printable ASCII, backslash included
      out += char(byte);
      ++at;
      continue;
    }
    const utf8::CodePoint next = utf8::decode(text, at);
    if (!next.valid) {
      appendLogEscape(out, "\\x%02X", byte);
    } else if (next.value == '\n') {
      out += "\\n";
    } else if (next.value == '\r') {
      out += "\\r";
    } else if (next.value == '\t') {
      out += "\\t";
    } else if (next.value < 0x20 || next.value == 0x7F) {
      appendLogEscape(out, "\\x%02X", unsigned(next.value));
    } else if ((next.value >= 0x80 && next.value <= 0x9F) || next.value == 0x2028 || next.value == 0x2029) {
      appendLogEscape(out, "\\u%04X", unsigned(next.value));
    } else {
      out.append(text.substr(at, next.length));
    }
    // Invalid input advances by the decoder's length too, so that must never be 0.
    at += next.length;
  }
  return out;
}

}  // namespace vz
