#include "tools/opi_terminal_simulator/terminal_codec.hpp"

#include <iterator>

namespace vz::opisim {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 letter passes without being
// decoded. The cast is needed where char is signed, since such a byte would be negative there.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads the start tag whose "<" is at `at`; none for end tags, declarations, comments and tags
// that are not well-formed. `end` is set past the tag.
std::optional<XmlElement> readStartTag(std::string_view text, std::size_t at, std::size_t& end) {
  std::size_t i = at + 1;
  std::size_t nameStart = i;
  while (i < text.size() && isNameChar(text[i])) ++i;
  // An end tag, a declaration or a comment has "/", "?" or "!" here, none of them a name
  // character, so the name stays empty.
  if (i == nameStart) return std::nullopt;
  XmlElement element{std::string(text.substr(nameStart, i - nameStart)), {}};
  for (;;) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    // The element does not record which of the two endings it had; elementText() looks at the text
    // before `end` to find out.
    if (text[i] == '>' || (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>')) {
      end = i + (text[i] == '>' ? 1 : 2);
      return element;
    }
    const std::size_t attributeStart = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    if (i == attributeStart) return std::nullopt;
    std::string attributeName(text.substr(attributeStart, i - attributeStart));
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
    const char quote = text[i++];
    // Searches for the same quote that opened the value, so a ">" or the other kind of quote
    // inside it is kept as text.
    const std::size_t valueEnd = text.find(quote, i);
    if (valueEnd == std::string_view::npos) return std::nullopt;
    element.attributes.emplace_back(std::move(attributeName), std::string(text.substr(i, valueEnd - i)));
    i = valueEnd + 1;
  }
}

// Past a declaration "<?...?>", a comment "<!--...-->" or another "<!...>" at `at`.
std::size_t skipMarkup(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  // A comment needs its own ending because it may contain a ">", as in "<!-- a > b -->".
  const char* close = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : ">";
  const std::size_t end = text.find(close, at + 2);
  // Markup that is never closed runs to the end of the text, which also ends the scanning loops of
  // the callers.
  return end == std::string_view::npos ? text.size() : end + std::string_view(close).size();
}

}  // namespace

std::string latin1ToUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // ISO-8859-1 codes equal the Unicode code points, so two bytes are always enough: 0xFC gives
      // 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the UTF-8 form of "ü".
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

Bytes utf8ToLatin1(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      continue;
    }
    // The lead byte tells the length of the sequence. A length of 1 marks a byte that cannot start
    // one, which `valid` then turns down.
    std::size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    char32_t cp = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = length > 1 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = cp << 6 | (next & 0x3F);
    }
    // For 0xC3 0xBC, cp is 3 << 6 | 0x3C = 0xFC and one byte goes out. A well-formed character
    // above 0xFF, such as the three-byte euro sign, becomes a single "?". In a broken sequence
    // only the first byte is replaced, and reading resumes at the next one.
    out.push_back(valid && cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
    if (valid) i += length - 1;
  }
  return out;
}

Bytes frameDocument(std::string_view text, TextEncoding encoding) {
  Bytes frame = encoding == TextEncoding::utf8 ? Bytes(text.begin(), text.end()) : utf8ToLatin1(text);
  const auto n = static_cast<std::uint32_t>(frame.size());
  const std::uint8_t length[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  frame.insert(frame.begin(), std::begin(length), std::end(length));
  return frame;
}

std::string decodeDocument(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string_view head = raw.substr(0, raw.find("?>"));
  const bool utf8 = raw.starts_with("<?xml") && (head.find("encoding=\"UTF-8\"") != std::string_view::npos ||
                                                 head.find("encoding='UTF-8'") != std::string_view::npos);
  return utf8 ? std::string(raw) : latin1ToUtf8(bytes);
}

std::string dressed(std::string_view document, Namespace ns, TextEncoding encoding) {
  std::string out(document);
  if (encoding == TextEncoding::utf8) {
    const std::string latin1 = "encoding=\"ISO-8859-1\"";
    if (const auto at = out.find(latin1); at != std::string::npos) out.replace(at, latin1.size(), "encoding=\"UTF-8\"");
  }
  if (ns == Namespace::none) return out;
  // Every element name gets the prefix; the root element declares the namespace.
  std::string named;
  bool declared = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    named += out[i];
    if (out[i] != '<' || i + 1 >= out.size()) continue;
    const bool end = out[i + 1] == '/';
    const std::size_t nameAt = i + (end ? 2 : 1);
    if (nameAt >= out.size() || !isNameChar(out[nameAt]) || out[nameAt] == '?' || out[nameAt] == '!') continue;
    if (end) named += '/';
    if (ns == Namespace::prefixed) named += std::string(kPrefix) + ":";
    std::size_t k = nameAt;
    while (k < out.size() && isNameChar(out[k])) named += out[k++];
    if (!end && !declared) {
      named += ns == Namespace::prefixed ? " xmlns:" + std::string(kPrefix) + "=\"" : std::string(" xmlns=\"");
      named += std::string(kStandardNamespace) + "\"";
      declared = true;
    }
    i = k - 1;
  }
  return named;
}

std::string_view localName(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::vector<Bytes> FrameReader::feed(std::span<const std::uint8_t> bytes) {
  std::vector<Bytes> documents;
  std::size_t i = 0;
  while (i < bytes.size() && state_ != State::broken) {
    if (state_ == State::readingLength) {
      // The bytes and their count are members, so a length split over two reads is still put
      // together.
      lengthBytes_[lengthRead_++] = bytes[i++];
      if (lengthRead_ < 4) continue;
      lengthRead_ = 0;
      length_ = std::uint32_t(lengthBytes_[0]) << 24 | std::uint32_t(lengthBytes_[1]) << 16 |
                std::uint32_t(lengthBytes_[2]) << 8 | lengthBytes_[3];
      // Tested before a document byte is stored, so an announced length alone never makes the
      // buffer grow. length_ keeps the refused value for announcedLength().
      if (length_ > maxDocument_) {
        state_ = State::broken;
        break;
      }
      state_ = State::readingDocument;
    } else {
      // Takes no more than this document still lacks: with 10 bytes announced, 4 held and 9 left
      // in the input, 6 are taken and 3 remain for the next frame.
      const std::size_t take = std::min<std::size_t>(length_ - document_.size(), bytes.size() - i);
      document_.insert(document_.end(), bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + take));
      i += take;
    }
    // Stands after both branches so that a length of 0 yields an empty document at once, without
    // waiting for another byte.
    if (state_ == State::readingDocument && document_.size() == length_) {
      documents.push_back(std::move(document_));
      // A moved-from vector has no guaranteed content, and the size must be 0 when the next
      // document begins.
      document_.clear();
      state_ = State::readingLength;
    }
  }
  return documents;
}

std::optional<std::string> XmlElement::attribute(std::string_view attributeName) const {
  for (const auto& [key, value] : attributes) {
    if (key == attributeName) return value;
  }
  return std::nullopt;
}

std::vector<XmlElement> startTags(std::string_view document) {
  std::vector<XmlElement> tags;
  std::size_t at = document.find('<');
  while (at != std::string_view::npos) {
    const char next = at + 1 < document.size() ? document[at + 1] : '\0';
    std::size_t end = at + 1;
    if (next == '?' || next == '!') {
      end = skipMarkup(document, at);
    } else if (auto tag = readStartTag(document, at, end)) {
      tags.push_back(std::move(*tag));
    } else {
      // Resumes just past this "<", so that a proper tag starting inside a malformed one is still
      // found.
      end = at + 1;
    }
    at = document.find('<', end);
  }
  return tags;
}

std::optional<XmlElement> rootElement(std::string_view document) {
  std::size_t at = 0;
  for (;;) {
    while (at < document.size() && isSpace(document[at])) ++at;
    if (at >= document.size() || document[at] != '<') return std::nullopt;
    const char next = at + 1 < document.size() ? document[at + 1] : '\0';
    if (next == '?' || next == '!') {
      at = skipMarkup(document, at);
      continue;
    }
    std::size_t end = 0;
    return readStartTag(document, at, end);
  }
}

std::optional<XmlElement> findElement(std::string_view document, std::string_view name) {
  for (auto& tag : startTags(document)) {
    if (tag.name == name) return std::move(tag);
  }
  return std::nullopt;
}

std::optional<std::string> elementText(std::string_view document, std::string_view name) {
  const std::string opening = "<" + std::string(name);
  for (std::size_t at = document.find(opening); at != std::string_view::npos;
       at = document.find(opening, at + 1)) {
    std::size_t end = 0;
    auto tag = readStartTag(document, at, end);
    // The search matches prefixes, so "<Total" also stops at <TotalAmount>; the parsed name
    // decides. A self-closing element holds no text and is passed over as well.
    if (!tag || tag->name != name || document.substr(0, end).ends_with("/>")) continue;
    const std::size_t close = document.find("</", end);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(document.substr(end, close - end));
  }
  return std::nullopt;
}

}  // namespace vz::opisim

namespace vz::opisim {

std::string styled(std::string_view document, AnswerStyle style) {
  if (style == AnswerStyle::plain) return std::string(document);
  const std::size_t declarationEnd = document.starts_with("<?") ? document.find("?>") : std::string_view::npos;
  const std::size_t from = declarationEnd == std::string_view::npos ? 0 : declarationEnd + 2;
  std::string out(document.substr(0, from));
  bool inTag = false;
  for (std::size_t i = from; i < document.size(); ++i) {
    const char c = document[i];
    if (!inTag) {
      inTag = c == '<';
      out += c;
      continue;
    }
    // Attribute values are consumed whole further down, so a ">" inside one does not reach this
    // test and cannot end the tag early.
    if (c == '>') inTag = false;
    const std::size_t valueEnd =
        c == '=' && i + 1 < document.size() && document[i + 1] == '"' ? document.find('"', i + 2) : std::string_view::npos;
    if (valueEnd == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string value(document.substr(i + 2, valueEnd - i - 2));
    // RequestID="2" becomes RequestID="&#50;". A last byte of 0x80 or more is only part of a UTF-8
    // character and cannot be a reference by itself, so such a value stays as it is.
    if (style == AnswerStyle::entity && !value.empty() && static_cast<unsigned char>(value.back()) < 0x80) {
      const char last = value.back();
      value.pop_back();
      value += "&#" + std::to_string(int(last)) + ";";
    }
    if (style == AnswerStyle::single) {
      out += "='" + value + "'";
    } else if (style == AnswerStyle::spaced) {
      out += " = \"" + value + "\"";
    } else {
      out += "=\"" + value + "\"";
    }
    // Moves to the closing quote, which the loop's own step then passes.
    i = valueEnd;
  }
  return out;
}

}  // namespace vz::opisim
