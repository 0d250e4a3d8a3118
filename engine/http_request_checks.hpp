// What every HTTP client implementation checks and reads the same way: header names and values
// that can be sent, the failure for a request that is not sent, header names compared without
// regard to case.
#pragma once

#include "engine/http_client.hpp"

#include <string>
#include <string_view>

namespace vz::http_checks {

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool hasHeader(const HttpHeaders& headers, std::string_view name);
// An HTTP token (a method or a header name).
bool isToken(std::string_view text);
// A header value without line breaks or NUL.
bool isHeaderValue(std::string_view text);
std::string trimmed(std::string_view text);
// Fails with HttpError::Kind::invalidRequest, "HTTP request not sent: " + reason.
[[noreturn]] void invalid(const std::string& reason);

}  // namespace vz::http_checks
