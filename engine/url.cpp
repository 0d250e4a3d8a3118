#include "engine/url.hpp"

#include <asio/ip/address_v6.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace vz {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

std::optional<int> defaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Dotted decimal, four parts, no leading zeros: the only way a browser writes an IPv4 host.
bool isCanonicalIpv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    std::size_t end = host.find('.', at);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(at, end - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return false;
    }
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

// An IPv6 literal in brackets as a browser writes it: lower case, shortest form.
bool isCanonicalIpv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inner = host.substr(1, host.size() - 2);
  if (!std::all_of(inner.begin(), inner.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':'; })) {
    return false;
  }
  std::error_code ec;
  auto address = asio::ip::make_address_v6(std::string(inner), ec);
  return !ec && address.to_string() == inner;
}

// Whether a browser reads `host` (already lower case) exactly as it is written. Hosts a browser
// rewrites (percent-escapes, backslashes, non-ASCII names, numbers it reads as an IPv4
// address, IPv6 in a longer form) have no origin here, so a host we read differently from the
// browser can never be trusted by mistake.
bool isPlainHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return isCanonicalIpv6(host);
  for (char c : host) {
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '.' || c == '-' || c == '_')) {
      return false;
    }
  }
  // A name whose last label is a number is an IPv4 address to a browser.
  std::string_view name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  std::string_view last = name.substr(name.rfind('.') == std::string_view::npos ? 0 : name.rfind('.') + 1);
  const bool numeric = !last.empty() && (std::all_of(last.begin(), last.end(), [](char c) {
                                           return std::isdigit(static_cast<unsigned char>(c));
                                         }) || last.rfind("0x", 0) == 0);
  return !numeric || isCanonicalIpv4(host);
}

}  // namespace

std::string Origin::text() const {
  std::string out = scheme + "://" + host;
  auto standard = defaultPort(scheme);
  // Without a default, 0 stands for "none"; with one, every other port was written explicitly.
  if (standard ? *standard != port : port != 0) out += ":" + std::to_string(port);
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  // Control characters never belong in an address; everything else a browser would escape.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  Url url;
  std::string_view rest = text;

  auto colon = rest.find(':');
  auto firstDelimiter = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 &&
      (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
    url.scheme = schemeOf(rest);
    if (url.scheme.empty()) return std::nullopt;
    rest.remove_prefix(colon + 1);
  } else if (colon == 0) {
    return std::nullopt;
  }

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    url.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

    std::string_view hostPort = url.authority;
    if (auto at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
    std::string_view portText;
    if (!hostPort.empty() && hostPort.front() == '[') {
      auto close = hostPort.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host = lower(hostPort.substr(0, close + 1));
      auto after = hostPort.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        portText = after.substr(1);
      }
    } else {
      auto portColon = hostPort.rfind(':');
      if (portColon != std::string_view::npos) {
        portText = hostPort.substr(portColon + 1);
        hostPort = hostPort.substr(0, portColon);
      }
      if (hostPort.find_first_of(" \t[]") != std::string_view::npos) return std::nullopt;
      url.host = lower(hostPort);
    }
    if (!portText.empty()) {
      if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
          })) {
        return std::nullopt;
      }
      int port = std::stoi(std::string(portText));
      if (port > 65535) return std::nullopt;
      url.port = port;
    }
  }
  url.pathAndRest = std::string(rest);
  return url;
}

std::optional<Origin> Url::origin() const {
  // A browser reads a backslash in the authority as the path's start ("https://a\\@b" is a's).
  if (scheme.empty() || authority.find('\\') != std::string::npos || !isPlainHost(host)) {
    return std::nullopt;
  }
  Origin o;
  o.scheme = scheme;
  o.host = host;
  o.port = port ? *port : defaultPort(scheme).value_or(0);
  return o;
}

int defaultPortOf(std::string_view scheme) { return defaultPort(std::string(scheme)).value_or(0); }

std::string schemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  auto scheme = url.substr(0, colon);
  if (!isSchemeStart(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
    return "";
  }
  return lower(scheme);
}

std::optional<Origin> originOf(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::nullopt;
  return parsed->origin();
}

}  // namespace vz
