// HTTP and HTTPS requests from the loop (receipt images, crash reports): one portable interface,
// libcurl's multi interface on Linux (engine/linux/curl_http_client.cpp), WinHTTP on Windows.
//
//   HttpRequest request;
//   request.url = "https://images.shop.example/logo.png";
//   request.timeLimit = std::chrono::seconds(10);
//   request.maxResponseBytes = 4 * 1024 * 1024;
//   HttpResponse answer = co_await sendHttpRequest(std::move(request));
//   if (answer.status != 200) ...
//
// Waiting never blocks the loop. Every answer with a status is a result, 404 and 500 included;
// HttpError means no complete answer arrived: the address was unusable, the connection or TLS
// failed, the time limit passed, or the answer outgrew its size limit (the transfer is aborted as
// soon as it does, so memory stays bounded). HTTPS checks the server's certificate against the
// system's trust store. Cancelling the waiting task (withTimeout) removes the transfer at once.
// Only http and https addresses are fetched, also after a redirect.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given, in this order. Without a Content-Type nothing is added for a body.
  HttpHeaders headers;
  std::string body;  // bytes, not necessarily text
  // The whole exchange: name lookup, connecting, TLS, sending and receiving.
  std::chrono::milliseconds timeLimit = std::chrono::seconds(30);
  // Most bytes of the answer's body that are accepted.
  std::size_t maxResponseBytes = 16 * 1024 * 1024;
  // Redirects followed (to http and https only); 0: a redirect is the answer.
  int maxRedirects = 5;
  // For tests only: a PEM file of authorities trusted instead of the system's store.
  std::string trustedCaFileForTests;
};

struct HttpResponse {
  int status = 0;
  // As received, in order (of the last answer when redirects were followed).
  HttpHeaders headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    invalidRequest,  // not sent: the address or a header cannot be used
    connection,      // the server could not be reached (name lookup, refused, unreachable)
    tls,             // the TLS handshake or the certificate check failed
    timeout,         // no complete answer within the time limit
    tooLarge,        // the answer is larger than its limit
    transfer,        // the connection broke or the answer was not HTTP
  };
  HttpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Sends the request and waits for the whole answer. Fails with HttpError as above; the text
// names the server (host and port), never the path, the query or the headers, which can carry
// secrets.
asio::awaitable<HttpResponse> sendHttpRequest(HttpRequest request);

}  // namespace vz
