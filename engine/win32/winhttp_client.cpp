// HTTP requests over WinHTTP in its asynchronous mode. WinHTTP calls back on threads of its own;
// each callback only posts what happened to the loop, where the transfer goes on (receive the
// answer, read the body chunk by chunk, fail or finish). Nothing here blocks the loop. HTTPS
// checks the certificate against the system's store, as WinHTTP always does.
#include "engine/http_client.hpp"

#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/http_request_checks.hpp"
#include "engine/win32/utf.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <memory>

#ifndef VAVEDEREZO_VERSION
// Without a version from the build, the agent name that session() sends becomes "vavederezo/0".
#define VAVEDEREZO_VERSION "0"
#endif

namespace vz {
namespace {

using http_checks::invalid;

// Status line and headers of one answer; far beyond what any real server sends.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
// Bounds one read, not the body: a body of 100000 bytes needs at least two reads, as a single one
// brings at most 65536.
constexpr std::size_t kReadChunk = 64 * 1024;

// Sorts WinHTTP's error codes into the kinds callers can tell apart. A code that isn't listed,
// such as a connection broken off midway, counts as a transfer failure.
HttpError::Kind kindOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpError::Kind::connection;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return HttpError::Kind::tls;
    case ERROR_WINHTTP_TIMEOUT:
      return HttpError::Kind::timeout;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return HttpError::Kind::invalidRequest;
    default:
      return HttpError::Kind::transfer;
  }
}

// One request in flight. WinHTTP holds a raw pointer to it (the handles' context) until it
// reports the request handle closed; `keepAlive` keeps it until then.
struct Transfer {
  HINTERNET connection = nullptr;
  // Null until start() opens it and again after close(). The handlers on the loop take null as
  // "this transfer is over" and drop whatever WinHTTP still reports.
  HINTERNET request = nullptr;
  std::shared_ptr<Transfer> keepAlive;
  std::string server;  // "host:port" for error texts
  std::string method;
  // Kept here because the asynchronous send goes on reading these bytes after WinHttpSendRequest
  // has returned.
  std::string requestBody;
  std::chrono::milliseconds timeLimit{0};
  std::size_t maxResponseBytes = 0;
  // WinHTTP writes into this between read() and the matching onRead(), so it must neither move nor
  // be resized meanwhile. One buffer is enough because the next read starts only after the last
  // chunk was appended.
  std::string buffer = std::string(kReadChunk, '\0');
  HttpResponse response;
  Completion<void> done;
  asio::steady_timer deadline{loop()};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  HttpError error(HttpError::Kind kind, const std::string& detail) const {
    return HttpError(kind, "HTTP request to " + server + " failed: " + detail);
  }

  // Hands the failure to the waiting task through `done`, then closes the handles, so that later
  // callbacks for this transfer find `request` null.
  void fail(const HttpError& failure) {
    done.fail(std::make_exception_ptr(failure));
    close();
  }

  // Ends WinHTTP's work on the request; its last callback (handle closing) releases the transfer.
  void close() {
    // May run more than once: finish() or fail() calls it first, and the guard in
    // sendHttpRequest() again. Each handle is set to null once closed, so the second call closes
    // nothing twice.
    deadline.cancel();
    if (request != nullptr) {
      ::WinHttpCloseHandle(request);
      request = nullptr;
    }
    if (connection != nullptr) {
      ::WinHttpCloseHandle(connection);
      connection = nullptr;
    }
  }

  // Takes the status and headers, then picks how to go on: fail on a declared length over the
  // limit, finish at once for HEAD, which has no body to read, or start the first read.
  void onHeaders() {
    if (request == nullptr) return;
    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    // Stays 0 if the query above fails, as `status` is then left untouched.
    response.status = static_cast<int>(status);
    readHeaders();
    if (auto declared = response.header("Content-Length")) {
      unsigned long long length = 0;
      auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
      // Fails before any of the body is read. With a limit of 1000, a declared 1000 passes and
      // 1001 doesn't. A length that is missing, unreadable or too big for the type is skipped
      // here; onRead() counts the bytes that really arrive.
      if (ec == std::errc() && length > maxResponseBytes) {
        fail(tooLarge());
        return;
      }
    }
    if (method == "HEAD") {
      finish();
      return;
    }
    read();
  }

  // Fetches all headers as one text and splits it into lines. If the text can't be fetched or
  // converted, the answer simply goes on without headers.
  void readHeaders() {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    // The first query has no buffer and is meant to fail: it only reports the size needed, in
    // bytes rather than characters and with the terminating null.
    if (size == 0) return;
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                               raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      return;
    }
    // On success the size no longer counts the terminating null, so this cuts it off.
    raw.resize(size / sizeof(wchar_t));
    std::string text = win32::toUtf8(raw).value_or(std::string());
    // The first line is the status line.
    std::size_t start = text.find("\r\n");
    // `start` stands on the line break before the next line. In "HTTP/1.1 200 OK",
    // "Content-Length: 5" and the closing empty line, it is 15 first; the header runs from 17 to
    // 34, the empty line at 36 has no colon, and as 36 + 2 reaches the text's size of 38 the loop
    // ends.
    while (start != std::string::npos && start + 2 < text.size()) {
      start += 2;
      std::size_t end = text.find("\r\n", start);
      std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
      auto colon = line.find(':');
      // Only the first colon divides, so a value may contain more of them. Lines without a colon
      // or without a name are left out, and a repeated header gets an entry for each time it
      // occurs.
      if (colon != std::string_view::npos && colon > 0) {
        response.headers.emplace_back(http_checks::trimmed(line.substr(0, colon)),
                                      http_checks::trimmed(line.substr(colon + 1)));
      }
      start = end;
    }
  }

  // Starts one asynchronous read. The byte count pointer is null because in this mode the count
  // comes with the callback, which leads to onRead().
  void read() {
    if (request == nullptr) return;
    if (!::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr)) {
      fail(error(kindOf(::GetLastError()), win32::errorText(::GetLastError())));
    }
  }

  void onRead(DWORD bytes) {
    if (request == nullptr) return;
    // Zero bytes is how WinHTTP reports the end of the body.
    if (bytes == 0) {
      finish();
      return;
    }
    // Checked before appending, so the stored body never exceeds the limit. With a limit of 100000
    // and 65536 bytes stored, a chunk of 34464 still fits and one byte more fails.
    if (response.body.size() + bytes > maxResponseBytes) {
      fail(tooLarge());
      return;
    }
    response.body.append(buffer.data(), bytes);
    read();
  }

  void finish() {
    done.complete();
    close();
  }

  HttpError tooLarge() const {
    return error(HttpError::Kind::tooLarge,
                 "the answer is larger than " + std::to_string(maxResponseBytes) + " bytes");
  }

  void onError(DWORD code) {
    // Closing a handle with work pending makes WinHTTP report that work as cancelled. That report
    // arrives after close() and must not count as a failure.
    if (request == nullptr) return;
    // A single step that ran out of time gets the same text as the overall deadline, since start()
    // gives both the same limit.
    if (code == ERROR_WINHTTP_TIMEOUT) {
      fail(error(HttpError::Kind::timeout,
                 "no complete answer within " + std::to_string(timeLimit.count()) + " ms"));
      return;
    }
    fail(error(kindOf(code), win32::errorText(code)));
  }
};

// Runs on WinHTTP's threads (and sometimes inside a WinHTTP call on the loop's thread): hands
// what happened to the loop and returns.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  // The context is null for handles that were never given a transfer, such as the connection, and
  // for the request until start() sets it.
  auto* transfer = reinterpret_cast<Transfer*>(context);
  if (transfer == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      asio::post(loop(), [transfer] {
        // The request may have been closed between the callback and this turn of the loop, hence
        // the null check.
        if (transfer->request != nullptr && !::WinHttpReceiveResponse(transfer->request, nullptr)) {
          transfer->onError(::GetLastError());
        }
      });
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      asio::post(loop(), [transfer] { transfer->onHeaders(); });
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      asio::post(loop(), [transfer, length] { transfer->onRead(length); });
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      // `information` is valid only during the callback, so the code is copied out before posting.
      DWORD code = static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError;
      asio::post(loop(), [transfer, code] { transfer->onError(code); });
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last word about the request handle: WinHTTP lets go of the transfer.
      asio::post(loop(), [transfer] { transfer->keepAlive.reset(); });
      break;
    default:
      break;
  }
}

// The process's one WinHTTP session, asynchronous. Never closed: it lives as long as the process.
HINTERNET session() {
  // Opened on first use. A failure is kept as null too, which start() checks before connecting.
  static HINTERNET handle = [] {
    const std::wstring agent = win32::toUtf16("vavederezo/" VAVEDEREZO_VERSION);
    // The system's proxy settings (automatic ones from Windows 8.1 on).
    HINTERNET h = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (h == nullptr) {
      h = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    // Connections and requests opened from the session inherit this callback. The handle
    // notifications are needed as well as the completions: without them the closing report
    // wouldn't come and `keepAlive` would hold each transfer forever.
    if (h != nullptr) {
      ::WinHttpSetStatusCallback(h, &onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    }
    return h;
  }();
  return handle;
}

// The address in the pieces WinHTTP wants separately: host and port for the connection, path and
// scheme for the request.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

Target crack(const std::string& url) {
  std::wstring wide = win32::toUtf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHTTP to point into `wide` instead of copying. The
  // parts are therefore copied into `target` before `wide` goes away.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (wide.empty() || !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    invalid("the address is not a valid URL");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    invalid("only http and https addresses are fetched");
  }
  if (parts.dwHostNameLength == 0) invalid("the address is not a valid URL");
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  // WinHTTP fills in 80 or 443 when the address names no port.
  target.port = parts.nPort;
  target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra part begins with its own question mark, so "/a" and "?b=1" join to "/a?b=1".
  target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.pathAndQuery.empty()) target.pathAndQuery = L"/";
  return target;
}

// Checks the request, opens the handles and sends. It throws if any of that fails, and closes what
// it opened itself, because the caller's guard doesn't exist yet.
void start(const std::shared_ptr<Transfer>& t, HttpRequest& request) {
  if (!request.trustedCaFileForTests.empty()) {
    invalid("a test authority file is not supported on Windows: the system's store decides");
  }
  Target target = crack(request.url);
  // Set before the first use of error(), which puts it into the text.
  t->server = win32::toUtf8(target.host).value_or("?") + ":" + std::to_string(target.port);
  if (!http_checks::isToken(request.method)) invalid("the method is not a valid HTTP method");
  std::wstring headers;
  for (const auto& [name, value] : request.headers) {
    if (!http_checks::isToken(name) || !http_checks::isHeaderValue(value)) {
      invalid("a header name or value is not valid");
    }
    // WinHTTP takes extra headers as one string, each line ended by CRLF. The parts are joined
    // without escaping, so they are checked first.
    headers += win32::toUtf16(name + ": " + value + "\r\n");
  }
  if (request.timeLimit.count() <= 0) invalid("the time limit must be positive");
  if (session() == nullptr) throw t->error(HttpError::Kind::transfer, win32::errorText(::GetLastError()));

  t->method = request.method;
  t->requestBody = std::move(request.body);
  t->timeLimit = request.timeLimit;
  t->maxResponseBytes = request.maxResponseBytes;

  auto failed = [&] { return t->error(kindOf(::GetLastError()), win32::errorText(::GetLastError())); };
  t->connection = ::WinHttpConnect(session(), target.host.c_str(), target.port, 0);
  if (t->connection == nullptr) throw failed();
  t->request = ::WinHttpOpenRequest(t->connection, win32::toUtf16(request.method).c_str(),
                                    target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
  if (t->request == nullptr) {
    // The error is built before close(), whose calls could overwrite the thread's last error.
    HttpError error = failed();
    t->close();
    throw error;
  }
  // From here on WinHTTP reports to the transfer, and holds it until the handle closes.
  t->keepAlive = t;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(t.get());
  ::WinHttpSetOption(t->request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);

  // WinHTTP takes an int: a limit of 30 days, 2592000000 ms, is cut to 2147483647 here, while the
  // deadline below keeps the full value.
  const int ms = static_cast<int>(std::min<long long>(request.timeLimit.count(), 0x7FFFFFFF));
  ::WinHttpSetTimeouts(t->request, ms, ms, ms, ms);
  // With redirects disabled, a 3xx answer is returned to the caller like any other.
  if (request.maxRedirects <= 0) {
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(t->request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
  } else {
    DWORD most = static_cast<DWORD>(request.maxRedirects);
    ::WinHttpSetOption(t->request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
  }
  DWORD headerLimit = kMaxHeaderBytes;
  ::WinHttpSetOption(t->request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerLimit, sizeof headerLimit);

  // The whole exchange has one limit; WinHTTP's own time-outs count each step.
  std::weak_ptr<Transfer> weak = t;
  t->deadline.expires_after(request.timeLimit);
  // The timer belongs to the transfer, so its handler holds only a weak pointer and doesn't
  // prolong the transfer's life. A wait cancelled by close() arrives with `ec` set and does
  // nothing.
  t->deadline.async_wait([weak](const std::error_code& ec) {
    auto transfer = weak.lock();
    if (ec || !transfer) return;
    transfer->fail(transfer->error(HttpError::Kind::timeout, "no complete answer within " +
                                                               std::to_string(transfer->timeLimit.count()) +
                                                               " ms"));
  });

  const DWORD bodySize = static_cast<DWORD>(t->requestBody.size());
  if (!::WinHttpSendRequest(t->request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L),
                            bodySize > 0 ? t->requestBody.data() : WINHTTP_NO_REQUEST_DATA, bodySize,
                            bodySize, context)) {
    HttpError error = failed();
    // From `keepAlive` on, the transfer holds itself. Only closing the request brings the callback
    // that lets it go, so leaving without close() would leak it.
    t->close();
    throw error;
  }
}

}  // namespace

// The task sleeps in `done` while the callbacks drive the transfer on the loop; finish() or fail()
// wakes it.
asio::awaitable<HttpResponse> sendHttpRequest(HttpRequest request) {
  auto transfer = std::make_shared<Transfer>();
  start(transfer, request);
  // However this task ends (answer, failure, cancellation), WinHTTP lets go of the request.
  struct Closing {
    std::shared_ptr<Transfer> transfer;
    ~Closing() { transfer->close(); }
  } closing{transfer};
  co_await transfer->done.wait();
  // The response is moved out before `closing` is destroyed, while the transfer is still held.
  co_return std::move(transfer->response);
}

}  // namespace vz
