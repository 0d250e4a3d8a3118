// The HTTP client against a local HTTP and HTTPS server: answers of any status, bytes on the wire,
// time and size limits, refused connections, certificates, redirects and cancellation.
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/http_client.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;

// One server and one folder are shared by the whole suite, so the server's request log carries
// over from test to test. A test that counts requests calls forgetRequests first.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>("vz-http");
    server_ = std::make_unique<HttpTestServer>(dir_->path());
  }
  static void TearDownTestSuite() {
    // The server goes before the folder whose path it was given.
    server_.reset();
    dir_.reset();
  }

  // Trusts the test server's authority, so the same helper serves both http and https addresses.
  static HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.trustedCaFileForTests = server_->caFile().string();
    return request;
  }

  // The failure of a request that must fail.
  static HttpError failureOf(HttpRequest request) {
    // Only HttpError counts as the expected failure. Another exception passes through to the test,
    // and a request that succeeds ends in the logic_error below, so neither is mistaken for a
    // result.
    try {
      runTask(sendHttpRequest(std::move(request)));
    } catch (const HttpError& e) {
      return e;
    }
    throw std::logic_error("the request did not fail");
  }

  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<HttpTestServer> server_;
};

std::unique_ptr<ScratchDir> HttpClientTest::dir_;
std::unique_ptr<HttpTestServer> HttpClientTest::server_;

// The count includes the descriptor that the listing itself opens. That is the same in each call,
// so two counts can be compared.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(HttpClientTest, AnswersOfEveryStatusAreResultsOverHttpAndHttps) {
  struct Case {
    std::string url;
    int status;
    std::string body;
  };
  // A 404 or 500 has to come back as a response with its body, not as an HttpError.
  for (const Case& c : {Case{server_->httpUrl("/ok"), 200, "hello"},
                        Case{server_->httpsUrl("/ok"), 200, "hello"},
                        Case{server_->httpUrl("/missing"), 404, "no such thing"},
                        Case{server_->httpsUrl("/missing"), 404, "no such thing"},
                        Case{server_->httpUrl("/fail/x"), 500, "server trouble"}}) {
    HttpResponse answer = runTask(sendHttpRequest(get(c.url)));
    EXPECT_EQ(answer.status, c.status) << c.url;
    EXPECT_EQ(answer.body, c.body) << c.url;
    EXPECT_EQ(answer.header("content-type"), std::optional<std::string>("text/plain")) << c.url;
    // The header is asked for in capitals because lookup must ignore case. For "hello" the value
    // is "5".
    EXPECT_EQ(answer.header("CONTENT-LENGTH"), std::optional<std::string>(std::to_string(c.body.size())));
    // A header that was not sent is nullopt, which keeps it apart from one with an empty value.
    EXPECT_EQ(answer.header("X-Not-There"), std::nullopt);
  }
}

TEST_F(HttpClientTest, PostArrivesByteExactWithItsHeadersAndNothingAdded) {
  // The explicit length is needed because the text starts with a zero byte, where a plain
  // conversion would stop. It counts the literal's 16 bytes and its terminating zero, so it has to
  // change along with the text.
  std::string body("\x00\x01\r\n{\"a\": \"\xc3\xa4\"}\xff", 17);
  body += std::string(3 * 1024 * 1024, 'z');  // large enough for curl's 100-continue habit
  server_->forgetRequests();
  HttpRequest request = get(server_->httpsUrl("/echo"));
  request.method = "POST";
  request.headers = {{"X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=abc"},
                     {"Content-Type", "application/x-sentry-envelope"},
                     {"X-Empty", ""}};
  request.body = body;
  HttpResponse answer = runTask(sendHttpRequest(std::move(request)));
  ASSERT_EQ(answer.status, 200);

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const Value& seen = requests[0];
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/echo");
  EXPECT_EQ(loggedHeader(seen, "X-Sentry-Auth"), "Sentry sentry_version=7, sentry_key=abc");
  EXPECT_EQ(loggedHeader(seen, "Content-Type"), "application/x-sentry-envelope");
  // 17 bytes plus 3 * 1024 * 1024 make 3145745.
  EXPECT_EQ(loggedHeader(seen, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(loggedHeader(seen, "Expect"), "");
  bool emptyHeaderSent = false;
  // Searches the raw pairs, because an empty string from loggedHeader is also what these tests
  // expect for a header that was not sent.
  for (const auto& pair : seen["headers"]) emptyHeaderSent |= pair[0] == "X-Empty" && pair[1] == "";
  EXPECT_TRUE(emptyHeaderSent);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of three megabytes.
  EXPECT_TRUE(loggedBody(seen) == body) << "the body changed on its way";
  // The echo answer carries the same request back.
  EXPECT_EQ(Value::parse(answer.body)["body"], seen["body"]);
}

TEST_F(HttpClientTest, PostWithoutContentTypeGetsNoneAndPutKeepsItsMethod) {
  server_->forgetRequests();
  HttpRequest post = get(server_->httpUrl("/echo"));
  post.method = "POST";
  post.body = "a=b";
  runTask(sendHttpRequest(std::move(post)));
  HttpRequest put = get(server_->httpUrl("/echo"));
  put.method = "PUT";
  put.body = "xyz";
  runTask(sendHttpRequest(std::move(put)));

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // curl labels a POST body as a form by default; the empty value shows that this label was held
  // back.
  EXPECT_EQ(loggedHeader(requests[0], "Content-Type"), "");
  EXPECT_EQ(loggedBody(requests[0]), "a=b");
  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(loggedBody(requests[1]), "xyz");
}

TEST_F(HttpClientTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  HttpRequest request = get(server_->httpUrl("/silent"));
  request.timeLimit = 300ms;
  auto started = std::chrono::steady_clock::now();
  HttpError error = failureOf(std::move(request));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
  // The text names host and port but leaves out the path "/silent".
  EXPECT_EQ(std::string(error.what()), "HTTP request to 127.0.0.1:" + std::to_string(server_->httpPort()) +
                                           " failed: no complete answer within 300 ms");
}

TEST_F(HttpClientTest, AnswerOverItsSizeLimitAbortsTheTransfer) {
  for (const std::string path : {"/huge", "/huge-declared"}) {
    for (const std::string& url : {server_->httpUrl(path), server_->httpsUrl(path)}) {
      HttpRequest request = get(url);
      // 1024 * 1024 is the 1048576 that the error text must show. The time limit is kept generous
      // so that size is what ends the transfer.
      request.maxResponseBytes = 1024 * 1024;
      request.timeLimit = 20s;
      HttpError error = failureOf(std::move(request));
      EXPECT_EQ(error.kind(), HttpError::Kind::tooLarge) << url;
      EXPECT_NE(std::string(error.what()).find("failed: the answer is larger than 1048576 bytes"), std::string::npos)
          << error.what();
    }
  }
  // An answer exactly at the limit is accepted.
  HttpRequest exact = get(server_->httpUrl("/ok"));
  // "hello" is five bytes long, so a check that refused at equality would fail here.
  exact.maxResponseBytes = 5;
  EXPECT_EQ(runTask(sendHttpRequest(std::move(exact))).body, "hello");
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectionFailure) {
  // A port that was free a moment ago: nobody listens there.
  asio::ip::tcp::acceptor probe(loop(), {asio::ip::make_address("127.0.0.1"), 0});
  int port = probe.local_endpoint().port();
  // Closed before the request starts, so that the connection is refused instead of accepted by the
  // probe.
  probe.close();
  HttpError error = failureOf(get("http://127.0.0.1:" + std::to_string(port) + "/ok"));
  EXPECT_EQ(error.kind(), HttpError::Kind::connection);
  // rfind from position 0 tests for a prefix. The reason after it is left open.
  EXPECT_EQ(std::string(error.what()).rfind("HTTP request to 127.0.0.1:" + std::to_string(port) + " failed: ", 0), 0u)
      << error.what();
}

TEST_F(HttpClientTest, CertificateFromAnUnknownAuthorityIsRefused) {
  HttpRequest request = get(server_->httpsUrl("/ok"));
  request.trustedCaFileForTests.clear();  // the system's store does not know the test's authority
  HttpError error = failureOf(std::move(request));
  EXPECT_EQ(error.kind(), HttpError::Kind::tls) << error.what();
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
  EXPECT_EQ(runTask(sendHttpRequest(get(server_->httpUrl("/redirect")))).body, "hello");

  HttpRequest notFollowed = get(server_->httpUrl("/redirect"));
  // With no redirects allowed, the 302 itself is the result and not an error, and its Location is
  // handed over as the server sent it.
  notFollowed.maxRedirects = 0;
  HttpResponse answer = runTask(sendHttpRequest(std::move(notFollowed)));
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("Location"), std::optional<std::string>("/ok"));

  // The target is neither http nor https, so the request must fail instead of returning the
  // redirect or a file's contents.
  EXPECT_THROW(runTask(sendHttpRequest(get(server_->httpUrl("/redirect-to-file")))), HttpError);
}

TEST_F(HttpClientTest, UnusableRequestsAreNotSent) {
  HttpRequest badHeader = get(server_->httpUrl("/ok"));
  // The line break would end this header and start a second one of the value's choosing.
  badHeader.headers = {{"X-Injected", "a\r\nHost: elsewhere"}};
  HttpRequest badMethod = get(server_->httpUrl("/ok"));
  // The space would put a path of its own into the request line.
  badMethod.method = "GET /x";
  for (HttpRequest request : {get("file:///etc/hostname"), get("ftp://127.0.0.1/x"), get("not an address"),
                              badHeader, badMethod}) {
    // Copied first, because the request is moved away before the address is needed for the
    // messages.
    std::string url = request.url;
    HttpError error = failureOf(std::move(request));
    EXPECT_EQ(error.kind(), HttpError::Kind::invalidRequest) << url;
    // "not sent" sets these apart from failures of a started transfer, whose text says "failed: ".
    EXPECT_EQ(std::string(error.what()).rfind("HTTP request not sent: ", 0), 0u) << error.what();
  }
}

TEST_F(HttpClientTest, CancelledRequestLeavesNoConnectionBehindAndTheLoopRuns) {
  runTask(sendHttpRequest(get(server_->httpUrl("/ok"))));  // settles curl's lasting descriptors
  int before = openDescriptors();

  bool timerFired = false;
  auto started = std::chrono::steady_clock::now();
  // A second task on the same loop: its 50 ms pause can only end before the 300 ms limit if the
  // waiting request leaves the loop free.
  spawn([](bool* fired) -> asio::awaitable<void> {
    co_await sleepFor(50ms);
    *fired = true;
  }(&timerFired));
  HttpRequest request = get(server_->httpsUrl("/silent"));
  // Far above the 300 ms outside, so that withTimeout ends the wait and the exception is a
  // TimeoutError, not the client's own HttpError.
  request.timeLimit = 30s;
  EXPECT_THROW(runTask(withTimeout(sendHttpRequest(std::move(request)), 300ms, "no answer")), TimeoutError);
  EXPECT_TRUE(timerFired) << "the loop was blocked while the request waited";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // An equal count means that the abandoned connection's socket was closed along with the request.
  EXPECT_EQ(openDescriptors(), before);

  // The client goes on working after a cancellation.
  EXPECT_EQ(runTask(sendHttpRequest(get(server_->httpsUrl("/ok")))).status, 200);
}

TEST_F(HttpClientTest, ManyRequestsAtOnceAllComplete) {
  constexpr int kRequests = 24;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    // Alternates the two kinds: 12 even numbers give a 404 over http, 12 odd ones a 200 over
    // https.
    std::string url = i % 2 ? server_->httpsUrl("/ok") : server_->httpUrl("/missing");
    // The request is a parameter and so lives in the coroutine's frame after this loop pass ends.
    // The counter is reached by pointer and stays valid because the test waits for all 24 answers.
    spawn([](HttpRequest request, int* count) -> asio::awaitable<void> {
      HttpResponse answer = co_await sendHttpRequest(std::move(request));
      if (answer.status == 200 || answer.status == 404) ++*count;
    }(get(url), &answered));
  }
  runLoopUntil([&] { return answered == kRequests; });
  EXPECT_EQ(answered, kRequests);
}

}  // namespace
}  // namespace vz::testing
