/*
 * Checks the parts of a request before a client sends it and finds headers by name. The lookup in
 * a request's headers and the one in an answer share one comparison, so both ignore case in the
 * same way.
 */
#include "engine/http_request_checks.hpp"

#include <algorithm>
#include <cctype>

namespace vz {
namespace http_checks {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

bool isToken(std::string_view text) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Refuses blanks, control characters, DEL and bytes above 126, then the separators; "X-Id"
    // passes, "X Id" does not.
    return u > 32 && u < 127 && kSeparators.find(c) == std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string trimmed(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  auto end = text.find_last_not_of(" \t\r\n");
  // For "  a " begin and end are both 2, so the length is 1.
  return std::string(text.substr(begin, end - begin + 1));
}

void invalid(const std::string& reason) {
  throw HttpError(HttpError::Kind::invalidRequest, "HTTP request not sent: " + reason);
}

}  // namespace http_checks

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http_checks::equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace vz
