#include "engine/url.hpp"

#include <algorithm>
#include <cctype>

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

}  // namespace

std::string Origin::text() const {
  std::string out = scheme + "://" + host;
  auto standard = defaultPort(scheme);
  if (port != 0 && (!standard || *standard != port)) out += ":" + std::to_string(port);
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
  if (scheme.empty() || host.empty()) return std::nullopt;
  Origin o;
  o.scheme = scheme;
  o.host = host;
  o.port = port ? *port : defaultPort(scheme).value_or(0);
  return o;
}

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
