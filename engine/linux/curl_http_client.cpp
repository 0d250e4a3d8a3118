// HTTP requests over libcurl's multi interface, driven by the loop: curl tells us which sockets to
// watch and when to wake it (socket and timer callbacks); Asio waits for exactly that and hands
// the readiness back. Nothing here blocks; curl's name lookups run on curl's own resolver thread.
#include "engine/http_client.hpp"

#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/http_request_checks.hpp"
#include "engine/linux/curl_library.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <unistd.h>

#ifndef VAVEDEREZO_VERSION
#define VAVEDEREZO_VERSION "0"
#endif

namespace vz {
namespace {

// Status line and headers of one answer; far beyond what any real server sends.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

using http_checks::hasHeader;
using http_checks::invalid;
using http_checks::isHeaderValue;
using http_checks::isToken;
using http_checks::trimmed;

// Owns one parsed URL. A Transfer keeps it as a member because curl reads the address from this
// handle for as long as the transfer runs.
struct CurlUrl {
  CURLU* handle = curl::library().url();
  ~CurlUrl() { curl::library().url_cleanup(handle); }

  // Returns an empty string both when the part is absent and when curl fails. curl allocates the
  // text, so it is copied and given back through curl's own free.
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl::library().url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) return "";
    std::string out(text);
    curl::library().free(text);
    return out;
  }
};

// One request in flight: the easy handle and everything curl reads from or writes to.
struct Transfer {
  // easy_init can return null; setUp checks this before it uses the handle.
  CURL* easy = curl::library().easy_init();
  curl_slist* headerList = nullptr;
  CurlUrl url;
  std::string server;  // "host:port" for error texts
  std::string requestBody;
  std::chrono::milliseconds timeLimit{0};
  std::size_t maxResponseBytes = 0;

  HttpResponse response;
  std::size_t headerBytes = 0;
  // The two flags are set by the callbacks just before they abort, because curl itself then
  // reports only a general write error.
  bool tooLarge = false;
  bool headersTooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};

  // True from a successful add until remove, so that a second remove has no effect.
  bool inMulti = false;
  Completion<void> done;

  Transfer() = default;
  // curl holds raw pointers to this object (&t in setUp), so it must keep its address.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The easy handle goes first: it still refers to the header list, and to the URL handle, which
  // as a member is destroyed after this body.
  ~Transfer() {
    curl::library().easy_cleanup(easy);
    curl::library().slist_free_all(headerList);
  }

  // curl calls this for each piece of the body and stops the transfer when the result differs from
  // n. The check comes before the append, so the stored body never exceeds the limit: with a limit
  // of 10 and 8 bytes stored, a piece of 2 is kept and a piece of 3 aborts.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    if (t->response.body.size() + n > t->maxResponseBytes) {
      t->tooLarge = true;
      return 0;  // aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
  }

  // curl delivers one complete line per call, including the status line and the blank line at the
  // end. The status is not read here; finish() asks curl for it.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    t->headerBytes += n;
    if (t->headerBytes > kMaxHeaderBytes) {
      t->headersTooLarge = true;
      return 0;
    }
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer begins (after a redirect or an interim 100): only the last one counts.
      t->response.headers.clear();
      t->response.body.clear();
      return n;
    }
    // Lines without a name are skipped, such as the blank one that ends the headers. Only the
    // first colon splits: "X: a:b" gives the name "X" and the value "a:b".
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    t->response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    return n;
  }
};

// Checks the request, then puts what the transfer needs into `t` and configures the easy handle.
// The checks come first, so a refused request throws before curl is set up for it.
void setUp(Transfer& t, HttpRequest& request) {
  if (t.easy == nullptr || t.url.handle == nullptr) throw std::bad_alloc();
  // With no flags curl does not guess a scheme, so an address without one is refused here.
  if (curl::library().url_set(t.url.handle, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    invalid("the address is not a valid URL");
  }
  std::string scheme = t.url.part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") invalid("only http and https addresses are fetched");
  // The flag fills in a port the address leaves out: an https address without one gives
  // "host:443".
  t.server = t.url.part(CURLUPART_HOST) + ":" + t.url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!isToken(request.method)) invalid("the method is not a valid HTTP method");
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would start another header line in the request.
    if (!isToken(name) || !isHeaderValue(value)) invalid("a header name or value is not valid");
  }
  // curl takes a timeout of 0 as no limit at all.
  if (request.timeLimit.count() <= 0) invalid("the time limit must be positive");

  t.requestBody = std::move(request.body);
  t.timeLimit = request.timeLimit;
  t.maxResponseBytes = request.maxResponseBytes;

  CURL* e = t.easy;
  curl::library().easy_setopt(e, CURLOPT_CURLU, t.url.handle);
  curl::library().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The scheme check above sees just the first address; this one covers those that redirects lead
  // to.
  curl::library().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl::library().easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl::library().easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.maxRedirects, 0)));
  // Keeps curl from using signals, which would affect the whole process and its other threads.
  curl::library().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl::library().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
  // Lets curl stop early when the server announces a larger length; onBody enforces the limit when
  // none is announced. The clamp keeps a huge size_t from turning negative in curl_off_t. To curl
  // 0 means unlimited, but onBody then still refuses the first byte.
  curl::library().easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(
      std::min<std::size_t>(request.maxResponseBytes, std::numeric_limits<curl_off_t>::max())));
  curl::library().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
  curl::library().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl::library().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl::library().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl::library().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl::library().easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl::library().easy_setopt(e, CURLOPT_USERAGENT, "vavederezo/" VAVEDEREZO_VERSION);
  if (!request.trustedCaFileForTests.empty()) {
    curl::library().easy_setopt(e, CURLOPT_CAINFO, request.trustedCaFileForTests.c_str());
    // Clearing the directory keeps the system's certificates from being trusted next to the given
    // file.
    curl::library().easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }

  // These three methods send a body even when it is empty, so that the request states a length of
  // 0.
  bool sendsBody = !t.requestBody.empty() || request.method == "POST" || request.method == "PUT" ||
                   request.method == "PATCH";
  if (request.method == "HEAD") {
    curl::library().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    // curl keeps this pointer instead of copying, so the body must already be in `t` and stay
    // unchanged. The explicit size lets it contain NUL bytes.
    curl::library().easy_setopt(e, CURLOPT_POSTFIELDS, t.requestBody.data());
    curl::library().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.requestBody.size()));
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    // Replaces just the method word: a PUT is set up as a POST by the fields above and sent under
    // the name PUT.
    curl::library().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  auto add = [&](const std::string& line) {
    // On failure the old list is left as it was, so it is replaced only after the check and the
    // destructor can still free it.
    curl_slist* next = curl::library().slist_append(t.headerList, line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    t.headerList = next;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl would otherwise add a form content type and a 100-continue round trip on its own.
  if (sendsBody && !hasHeader(request.headers, "Content-Type")) add("Content-Type:");
  if (!hasHeader(request.headers, "Expect")) add("Expect:");
  curl::library().easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
}

// Turns a failed transfer into one HttpError. The order matters: an abort by onBody or onHeader
// arrives as a write error, so the flags are looked at before the code is sorted into a kind.
// Codes not listed below count as `transfer`.
HttpError errorOf(const Transfer& t, CURLcode code) {
  std::string prefix = "HTTP request to " + t.server + " failed: ";
  if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return HttpError(HttpError::Kind::tooLarge, prefix + "the answer is larger than " +
                                                    std::to_string(t.maxResponseBytes) + " bytes");
  }
  if (t.headersTooLarge) {
    return HttpError(HttpError::Kind::tooLarge, prefix + "the answer's headers are larger than " +
                                                    std::to_string(kMaxHeaderBytes) + " bytes");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return HttpError(HttpError::Kind::timeout, prefix + "no complete answer within " +
                                                   std::to_string(t.timeLimit.count()) + " ms");
  }
  // The buffer holds curl's more exact text when it was filled; otherwise the general text for the
  // code is used.
  std::string detail = t.errorText[0] != '\0' ? std::string(t.errorText) : curl::library().easy_strerror(code);
  HttpError::Kind kind = HttpError::Kind::transfer;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      kind = HttpError::Kind::connection;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      kind = HttpError::Kind::tls;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      kind = HttpError::Kind::invalidRequest;
      break;
    default:
      break;
  }
  return HttpError(kind, prefix + detail);
}

// The process's one multi handle. Never destroyed: transfers still waiting when the loop goes
// away remove themselves from it.
class CurlMulti {
 public:
  static CurlMulti& instance() {
    static CurlMulti* multi = new CurlMulti();
    return *multi;
  }

  // Registers the transfer without running it: curl asks for a timer through onTimer, and the
  // act() of that timer starts the work. When curl refuses the handle, this throws with inMulti
  // still false. The map entry keeps the transfer alive while curl has pointers into it.
  void add(const std::shared_ptr<Transfer>& transfer) {
    curl::library().easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onCloseSocket);
    // curl can keep a connection for reuse after its easy handle is gone and close it later, so
    // this pointer has to stay valid beyond the transfer; the instance is never destroyed.
    curl::library().easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETDATA, this);
    CURLMcode code = curl::library().multi_add_handle(multi_, transfer->easy);
    if (code != CURLM_OK) {
      throw HttpError(HttpError::Kind::transfer,
                      "HTTP request to " + transfer->server + " failed: " + curl::library().multi_strerror(code));
    }
    transfer->inMulti = true;
    transfers_[transfer->easy] = transfer;
  }

  // A transfer that nobody waits for any more (cancelled, or its task went away).
  void remove(Transfer& transfer) {
    if (!transfer.inMulti) return;
    transfer.inMulti = false;
    // This can make curl call onSocket or onCloseSocket, which change watches_ but not transfers_.
    // Both callers hold their own reference, so the erase does not destroy `transfer` under them.
    curl::library().multi_remove_handle(multi_, transfer.easy);
    transfers_.erase(transfer.easy);
  }

 private:
  // One of curl's sockets as Asio sees it. curl decides when the socket is closed, so the
  // descriptor must be released before the watch goes away. `reading` and `writing` tell whether a
  // wait is outstanding in that direction.
  struct Watch {
    explicit Watch(curl_socket_t fd) : descriptor(loop()), fd(fd) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = CURL_POLL_NONE;
    bool reading = false;
    bool writing = false;
  };

  CurlMulti() : multi_(nullptr), timer_(loop()) {
    multi_ = curl::library().multi_init();
    if (multi_ == nullptr) throw std::bad_alloc();
    curl::library().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl::library().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl::library().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl::library().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<CurlMulti*>(self)->updateWatch(fd, what);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* self) {
    static_cast<CurlMulti*>(self)->updateTimer(milliseconds);
    return 0;
  }

  static int onCloseSocket(void* self, curl_socket_t fd) {
    // Asio lets go of the descriptor before it is closed, so a reused number is never confused.
    static_cast<CurlMulti*>(self)->forget(fd);
    return ::close(fd);
  }

  // curl calls this when its interest in a socket changes. The first call creates the watch, later
  // ones change `wanted`: going from CURL_POLL_OUT to CURL_POLL_IN starts a read wait, while a
  // write wait still pending is not cancelled.
  void updateWatch(curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
      forget(fd);
      return;
    }
    auto& watch = watches_[fd];
    if (!watch) {
      watch = std::make_shared<Watch>(fd);
      std::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) {
        watches_.erase(fd);
        return;  // curl sees no progress and its time limit ends the transfer
      }
    }
    watch->wanted = what;
    arm(watch);
  }

  void forget(curl_socket_t fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    std::error_code ignored;
    it->second->descriptor.cancel(ignored);
    // Gives the number back without closing it; destroying a descriptor that is still assigned
    // would close the socket.
    it->second->descriptor.release();
    watches_.erase(it);
  }

  // Compares the watch, not just the number: when socket 12 was closed and the number is in use
  // again, a late handler of the old watch finds a different object and does nothing.
  bool isCurrent(const std::shared_ptr<Watch>& watch) const {
    auto it = watches_.find(watch->fd);
    return it != watches_.end() && it->second == watch;
  }

  void arm(const std::shared_ptr<Watch>& watch) {
    armOne(watch, CURL_POLL_IN, watch->reading, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    armOne(watch, CURL_POLL_OUT, watch->writing, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }

  // One direction: waits while curl wants it, tells curl when it is ready, and waits again.
  void armOne(const std::shared_ptr<Watch>& watch, int direction, bool& waiting,
              asio::posix::descriptor_base::wait_type wait, int readiness) {
    // At most one wait per direction is outstanding, so arm() can be called repeatedly without
    // doubling them.
    if (!(watch->wanted & direction) || waiting) return;
    waiting = true;
    watch->descriptor.async_wait(wait, [this, watch, &waiting, readiness](const std::error_code& ec) {
      waiting = false;  // a member of the watch, which the handler keeps alive
      if (ec || !isCurrent(watch)) return;
      act(watch->fd, readiness);
      // curl may have dropped this socket during act(), hence the second check. If updateWatch has
      // armed it again meanwhile, the flags are set and arm() adds nothing.
      if (isCurrent(watch)) arm(watch);
    });
  }

  void updateTimer(long milliseconds) {
    // A negative value is curl's request to have no timer.
    if (milliseconds < 0) {
      timer_.cancel();
      return;
    }
    // Also for 0: curl must not be called back from inside its own callback.
    timer_.expires_after(std::chrono::milliseconds(milliseconds));
    // Setting the new expiry cancelled any earlier wait, whose handler gets an error and does
    // nothing, so curl has one timer at a time.
    timer_.async_wait([this](const std::error_code& ec) {
      if (!ec) act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // Socket readiness and timeouts both come through here. No callback announces a finished
  // transfer; curl puts it in a message queue, which is therefore emptied after each step.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl::library().multi_socket_action(multi_, fd, events, &running);
    collectFinished();
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl::library().multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode code = message->data.result;  // the message is gone once the handle is removed
      auto it = transfers_.find(easy);
      if (it == transfers_.end()) continue;
      // An own reference: remove() erases the one in the map, and finish() still needs the
      // transfer.
      std::shared_ptr<Transfer> transfer = it->second;
      remove(*transfer);
      finish(*transfer, code);
    }
  }

  static void finish(Transfer& transfer, CURLcode code) {
    // The flags are checked besides the code, so an answer over a limit is not delivered as
    // complete.
    if (code == CURLE_OK && !transfer.tooLarge && !transfer.headersTooLarge) {
      long status = 0;
      curl::library().easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      transfer.response.status = static_cast<int>(status);
      transfer.done.complete();
    } else {
      transfer.done.fail(std::make_exception_ptr(errorOf(transfer, code)));
    }
  }

  CURLM* multi_;
  asio::steady_timer timer_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::map<CURL*, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace

// Runs one request from the checks to the answer. The task waits on `done`, which finish()
// completes or fails once curl reports the end; the driving in between happens in the handlers of
// CurlMulti.
asio::awaitable<HttpResponse> sendHttpRequest(HttpRequest request) {
  try {
    // Tried before a Transfer exists, because the initializers of its members already call the
    // library and a failure there would not be an HttpError.
    curl::library();
  } catch (const std::runtime_error& e) {
    throw HttpError(HttpError::Kind::transfer, std::string("HTTP requests are unavailable: ") + e.what());
  }
  auto transfer = std::make_shared<Transfer>();
  setUp(*transfer, request);
  CurlMulti::instance().add(transfer);
  // However this task ends (answer, failure, cancellation, or the loop going away), the transfer
  // leaves the multi handle.
  struct Removal {
    std::shared_ptr<Transfer> transfer;
    // After a normal finish inMulti is already false and this does nothing; on cancellation it is
    // what takes the handle out.
    ~Removal() { CurlMulti::instance().remove(*transfer); }
  } removal{transfer};
  co_await transfer->done.wait();
  co_return std::move(transfer->response);
}

}  // namespace vz
