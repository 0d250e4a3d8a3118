// The HTTP client over WinHTTP against the test server of the Linux tests, started by
// http_wine_test.sh beside Wine (its ports in VZ_HTTP_TEST_PORTS, "HTTP HTTPS"): answers of any
// status, bytes on the wire, time and size limits, refused connections, an unknown certificate,
// redirects and cancellation.
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/http_client.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;

class WinHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ports = std::getenv("VZ_HTTP_TEST_PORTS");
    // A skip in SetUp also keeps the test's body from running, so no request is made with the
    // ports still 0.
    if (ports == nullptr) GTEST_SKIP() << "run by http_wine_test.sh, which starts the test server";
    // A value of "8080 8443" gives httpPort_ 8080 and httpsPort_ 8443.
    std::istringstream(ports) >> httpPort_ >> httpsPort_;
  }
  std::string httpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
  }
  std::string httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
  }
  static HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
  }
  // Returns the HttpError so that a test can look at its kind and text. An answer that arrives
  // after all ends in the logic_error, and an exception of another type passes through; both fail
  // the test.
  static HttpError failureOf(HttpRequest request) {
    try {
      runTask(sendHttpRequest(std::move(request)));
    } catch (const HttpError& e) {
      return e;
    }
    throw std::logic_error("the request did not fail");
  }

  int httpPort_ = 0;
  int httpsPort_ = 0;
};

TEST_F(WinHttpClientTest, AnswersOfEveryStatusAreResults) {
  HttpResponse ok = runTask(sendHttpRequest(get(httpUrl("/ok"))));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  EXPECT_EQ(ok.header("content-type"), std::optional<std::string>("text/plain"));
  HttpResponse missing = runTask(sendHttpRequest(get(httpUrl("/missing"))));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such thing");
  HttpResponse limited = runTask(sendHttpRequest(get(httpUrl("/limited/x"))));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), std::optional<std::string>("60"));
}

TEST_F(WinHttpClientTest, PostArrivesByteExactWithItsHeadersAndNothingAdded) {
  HttpRequest request = get(httpUrl("/echo"));
  request.method = "POST";
  request.headers = {{"X-Sentry-Auth", "Sentry sentry_key=abc"}, {"Content-Type", "application/x-sentry-envelope"}};
  // The length is given because the body holds a zero byte: taken as a plain C string it would end
  // after 8 of its 10 bytes.
  request.body = std::string("{\"a\":1}\n\0\xff", 10);
  HttpResponse answer = runTask(sendHttpRequest(std::move(request)));
  ASSERT_EQ(answer.status, 200);
  auto echo = nlohmann::json::parse(answer.body);
  EXPECT_EQ(echo["method"], "POST");
  // The server echoes the body as two hex digits per byte, so bytes that are not valid text
  // survive the JSON: 7b is the opening brace, 0a the line break, then 00 and ff.
  EXPECT_EQ(echo["body"], "7b2261223a317d0a00ff");
  // Counted rather than merely found: a client that added a Content-Type of its own beside the
  // given one would make it 2.
  int contentTypes = 0;
  bool auth = false;
  for (const auto& header : echo["headers"]) {
    if (header[0] == "Content-Type") ++contentTypes;
    if (header[0] == "X-Sentry-Auth" && header[1] == "Sentry sentry_key=abc") auth = true;
  }
  EXPECT_EQ(contentTypes, 1);
  EXPECT_TRUE(auth);

  HttpRequest put = get(httpUrl("/echo"));
  put.method = "PUT";
  put.body = "xyz";
  auto putEcho = nlohmann::json::parse(runTask(sendHttpRequest(std::move(put))).body);
  EXPECT_EQ(putEcho["method"], "PUT");
  // The PUT has a body but names no content type, and the client must not make one up.
  for (const auto& header : putEcho["headers"]) EXPECT_NE(header[0], "Content-Type");
}

TEST_F(WinHttpClientTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  HttpRequest request = get(httpUrl("/silent"));
  request.timeLimit = 300ms;
  auto started = std::chrono::steady_clock::now();
  HttpError error = failureOf(std::move(request));
  // The clock was started before the request, so an end before the full 300 ms would show here.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
  EXPECT_EQ(std::string(error.what()),
            "HTTP request to 127.0.0.1:" + std::to_string(httpPort_) + " failed: no complete answer within 300 ms");
}

TEST_F(WinHttpClientTest, AnswerOverItsSizeLimitAbortsTheTransfer) {
  for (const std::string path : {"/huge", "/huge-declared"}) {
    HttpRequest request = get(httpUrl(path));
    request.maxResponseBytes = 1024 * 1024;
    // Long enough that the size limit is what ends the transfer; if the time ran out first, the
    // kind would be timeout.
    request.timeLimit = 20s;
    HttpError error = failureOf(std::move(request));
    EXPECT_EQ(error.kind(), HttpError::Kind::tooLarge) << path;
    EXPECT_NE(std::string(error.what()).find("failed: the answer is larger than 1048576 bytes"), std::string::npos)
        << error.what();
  }
  HttpRequest exact = get(httpUrl("/ok"));
  // The limit is inclusive: "hello" is exactly 5 bytes and still passes.
  exact.maxResponseBytes = 5;
  EXPECT_EQ(runTask(sendHttpRequest(std::move(exact))).body, "hello");
}

TEST_F(WinHttpClientTest, RefusedConnectionIsAConnectionFailure) {
  // Port 0 lets the system pick a free port. Closing the acceptor leaves a port number on which
  // nothing listens, so the connection is refused.
  asio::ip::tcp::acceptor probe(loop(), {asio::ip::make_address("127.0.0.1"), 0});
  int port = probe.local_endpoint().port();
  probe.close();
  HttpError error = failureOf(get("http://127.0.0.1:" + std::to_string(port) + "/ok"));
  EXPECT_EQ(error.kind(), HttpError::Kind::connection) << error.what();
  // rfind with position 0 can match only at the start, so this tests a prefix; the rest of the
  // text is the system's reason and is left open.
  EXPECT_EQ(std::string(error.what()).rfind("HTTP request to 127.0.0.1:" + std::to_string(port) + " failed: ", 0), 0u)
      << error.what();
}

TEST_F(WinHttpClientTest, CertificateFromAnUnknownAuthorityIsRefused) {
  HttpError error = failureOf(get(httpsUrl("/ok")));
  // The kind must be tls and not connection, so a caller can tell a refused certificate from a
  // server that is not there.
  EXPECT_EQ(error.kind(), HttpError::Kind::tls) << error.what();
}

TEST_F(WinHttpClientTest, RedirectsAreFollowedUnlessForbidden) {
  EXPECT_EQ(runTask(sendHttpRequest(get(httpUrl("/redirect")))).body, "hello");
  HttpRequest notFollowed = get(httpUrl("/redirect"));
  // With no redirects allowed the 302 itself is the answer, with its Location header, and not an
  // error.
  notFollowed.maxRedirects = 0;
  HttpResponse answer = runTask(sendHttpRequest(std::move(notFollowed)));
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), std::optional<std::string>("/ok"));
  // A redirect to a file is never fetched: Windows refuses it; Wine asks the same server for
  // that path instead. Either way the file's bytes never come back.
  std::ifstream file("Z:\\etc\\hostname", std::ios::binary);
  // If the file cannot be opened this text is empty, and the comparison below then only demands a
  // body that is not empty. The extra parentheses keep the line from being parsed as a function
  // declaration.
  std::string fileContent((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    HttpResponse toFile = runTask(sendHttpRequest(get(httpUrl("/redirect-to-file"))));
    EXPECT_NE(toFile.body, fileContent);
    EXPECT_EQ(toFile.body, "{\"id\":\"00000000000000000000000000000000\"}");
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::transfer) << e.what();
  }
}

TEST_F(WinHttpClientTest, UnusableRequestsAreNotSent) {
  HttpRequest badHeader = get(httpUrl("/ok"));
  // The line break would end this header and start a second one, Host, in the request.
  badHeader.headers = {{"X-Injected", "a\r\nHost: elsewhere"}};
  HttpRequest badMethod = get(httpUrl("/ok"));
  // The space would put a path of the method's choosing into the request line.
  badMethod.method = "GET /x";
  HttpRequest testAuthority = get(httpsUrl("/ok"));
  // The address is a good one; naming an authority file is what this client has to refuse.
  testAuthority.trustedCaFileForTests = "C:\\ca.pem";
  for (HttpRequest request : {get("file:///C:/windows/win.ini"), get("ftp://127.0.0.1/x"), get("not an address"),
                              badHeader, badMethod, testAuthority}) {
    // Kept for the failure message, since the request is moved away on the next line.
    std::string url = request.url;
    HttpError error = failureOf(std::move(request));
    EXPECT_EQ(error.kind(), HttpError::Kind::invalidRequest) << url;
    EXPECT_EQ(std::string(error.what()).rfind("HTTP request not sent: ", 0), 0u) << error.what();
  }
}

TEST_F(WinHttpClientTest, CancelledRequestLetsTheLoopRunAndTheClientGoesOn) {
  bool timerFired = false;
  auto started = std::chrono::steady_clock::now();
  // The flag is passed as a parameter because parameters are copied into the coroutine's frame;
  // captures would be lost with the temporary lambda at the first suspension.
  spawn([](bool* fired) -> asio::awaitable<void> {
    co_await sleepFor(50ms);
    *fired = true;
  }(&timerFired));
  HttpRequest request = get(httpUrl("/silent"));
  // Far longer than the 300 ms of withTimeout, so the outer limit ends the wait and the error is a
  // TimeoutError, not the client's own HttpError.
  request.timeLimit = 30s;
  EXPECT_THROW(runTask(withTimeout(sendHttpRequest(std::move(request)), 300ms, "no answer")), TimeoutError);
  EXPECT_TRUE(timerFired) << "the loop was blocked while the request waited";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // A fresh request after the cancelled one shows that the client is still usable.
  EXPECT_EQ(runTask(sendHttpRequest(get(httpUrl("/ok")))).status, 200);
}

TEST_F(WinHttpClientTest, ManyRequestsAtOnceAllComplete) {
  constexpr int kRequests = 24;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    // Odd numbers ask for /ok and even ones for /missing, 12 of each. Other statuses are not
    // counted, so a single wrong answer keeps the count below 24.
    spawn([](HttpRequest request, int* count) -> asio::awaitable<void> {
      HttpResponse answer = co_await sendHttpRequest(std::move(request));
      if (answer.status == 200 || answer.status == 404) ++*count;
    }(get(httpUrl(i % 2 ? "/ok" : "/missing")), &answered));
  }
  runLoopUntil([&] { return answered == kRequests; });
  EXPECT_EQ(answered, kRequests);
}

}  // namespace
}  // namespace vz::testing
