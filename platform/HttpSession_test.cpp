/*
 * Exercises HttpSession against a LoopbackUploadServer on the loopback interface. Each test
 * scripts answers on the server and sends requests, through runBlocking or a hand-run io_context.
 * It then checks both the parsed HttpResponse and what the server recorded. The fixture builds a
 * new server and session for every test, so request and connection counts reflect only that test's
 * traffic. The tests cover request fidelity, body caps, refusals before any I/O, redirects,
 * connection reuse, curl transport errors, cancellation, destruction mid-transfer and a thousand
 * concurrent requests sharing one I/O thread.
 */
#include "platform/HttpSession.hpp"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/RunBlocking.hpp"
#include "testing/LoopbackUploadServer.hpp"

namespace riro::platform {
namespace {

using namespace std::chrono_literals;
using riro::testing::LoopbackUploadServer;
using riro::testing::ScriptedAnswer;
using Clock = std::chrono::steady_clock;

// Counts the entries of /proc/self/task, one per thread of this process on Linux, so the last test
// can see how many threads the session adds.
std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The curl error a failed send throws, or CURLE_OK when it throws none (or something else).
CURLcode curlFailure(HttpSession& session, HttpRequest request) {
  try {
    runBlocking(session.send(std::move(request)));
  } catch (const std::system_error& error) {
    // Only errors in curl's category are turned back into a CURLcode. Any other system_error is
    // reported as a test failure and falls through to CURLE_OK, which no case expects, so the
    // caller's EXPECT fails too.
    if (error.code().category() == curlErrorCategory()) return static_cast<CURLcode>(error.code().value());
    ADD_FAILURE() << "unexpected error: " << error.what();
  }
  // Also reached when send succeeds, because then there is no failure code to report.
  return CURLE_OK;
}

// Members are destroyed in reverse order of declaration, so the session is torn down before the
// server it talks to.
class HttpSessionTest : public ::testing::Test {
 protected:
  LoopbackUploadServer server_;
  HttpSession session_;
};

TEST_F(HttpSessionTest, SendsTheRequestAsGivenAndReadsTheFinalResponse) {
  // The scripted headers include a value padded with a leading space and a trailing tab, and one
  // name given twice in two spellings. This tests trimming, order and case-insensitive lookup.
  server_.script("/answer", {.status = 308,
                             .headers = {{"Range", "bytes=0-99"}, {"x-lower", " padded\t"}, {"X-Twice", "1"}, {"x-twice", "2"}}});
  const HttpResponse response = runBlocking(session_.send(
      {.method = "PUT",
       .url = server_.url("/answer?upload_id=7"),
       .headers = {{"Content-Length", "0"}, {"Content-Range", "bytes */5"}, {"X-Empty", ""}},
       .timeoutSeconds = 5}));

  EXPECT_EQ(response.status, 308);
  // " padded\t" arrives trimmed to "padded", both X-Twice entries keep their received order and
  // spelling, and Content-Length: 0 follows the scripted headers.
  const std::vector<HttpHeader> expected = {{"Range", "bytes=0-99"}, {"x-lower", "padded"}, {"X-Twice", "1"},
                                            {"x-twice", "2"}, {"Content-Length", "0"}};
  EXPECT_EQ(response.headers, expected) << "order and spelling as received";
  // Lookup ignores case: "RANGE" finds the "Range" entry.
  EXPECT_EQ(response.header("RANGE"), "bytes=0-99");
  // "x-twice" matches the earlier "X-Twice" rather than the exactly spelled "x-twice", so the
  // match both ignores case and takes the first entry in order.
  EXPECT_EQ(response.header("x-twice"), "1") << "the first of several";
  EXPECT_FALSE(response.header("Location"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/answer?upload_id=7");
  EXPECT_EQ(requests[0].header("Content-Range"), "bytes */5");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  // An empty value must still be sent, and it reads back as present but empty, which differs from
  // an absent header.
  EXPECT_EQ(requests[0].header("X-Empty"), "");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(HttpSessionTest, SendsABodyWithItsLength) {
  server_.script("/echo", {.status = 201});
  const HttpResponse response = runBlocking(
      session_.send({.method = "POST", .url = server_.url("/echo"), .body = "payload", .timeoutSeconds = 5}));
  EXPECT_EQ(response.status, 201);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "payload");
  // "payload" is 7 bytes, hence a Content-Length of 7.
  EXPECT_EQ(requests[0].header("Content-Length"), "7");
  EXPECT_FALSE(requests[0].header("Content-Type")) << "no made-up content type";
}

TEST_F(HttpSessionTest, ReadsTheBodyOnlyWhenAskedAndUpToTheCap) {
  server_.script("/doc", {.status = 200, .body = "0123456789"});
  struct Case {
    std::size_t cap;
    std::string body;
    bool complete;
  };
  // Against a 10-byte body: cap 0 reads nothing and reports the body incomplete, and cap 4 keeps
  // "0123" and is incomplete. A cap of exactly 10 or above holds the whole body and counts as
  // complete.
  for (const Case& c : {Case{0, "", false}, Case{4, "0123", false}, Case{10, "0123456789", true}, Case{1000, "0123456789", true}}) {
    SCOPED_TRACE(c.cap);
    const HttpResponse response =
        runBlocking(session_.send({.url = server_.url("/doc"), .timeoutSeconds = 5, .maxBodyBytes = c.cap}));
    EXPECT_EQ(response.status, 200) << "the status counts even when the body is not read";
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.bodyComplete, c.complete);
  }
}

TEST_F(HttpSessionTest, StopsReadingAnEndlessBodyOnceTheHeadersAreIn) {
  server_.script("/huge", {.status = 200, .endlessBody = true});
  const auto started = Clock::now();
  const HttpResponse response =
      runBlocking(session_.send({.url = server_.url("/huge"), .timeoutSeconds = 20, .maxBodyBytes = 1024}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 1024u);
  EXPECT_FALSE(response.bodyComplete);
  // No transfer is left running once the capped body has been returned.
  EXPECT_EQ(session_.activeTransfers(), 0u);
  // Five seconds is far below the 20-second time-out, so the transfer was cut off after 1024 bytes
  // rather than ending by time-out.
  EXPECT_LT(Clock::now() - started, 5s) << "did not wait for the body or the time-out";
}

TEST_F(HttpSessionTest, RefusesOtherSchemesAndMalformedAddressesBeforeAnyIo) {
  const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    std::string url;
    CURLcode code;
  };
  // Schemes other than plain HTTP are refused even when they point at the live server's port.
  // Strings without a scheme, including the empty one, are malformed.
  const Case cases[] = {
      {"file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL}, {"ftp://" + authority + "/x", CURLE_UNSUPPORTED_PROTOCOL},
      {"gopher://" + authority + "/x", CURLE_UNSUPPORTED_PROTOCOL}, {"dict://" + authority + "/x", CURLE_UNSUPPORTED_PROTOCOL},
      {"not a url", CURLE_URL_MALFORMAT}, {"", CURLE_URL_MALFORMAT}, {authority + "/no-scheme", CURLE_URL_MALFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(curlFailure(session_, {.url = c.url, .timeoutSeconds = 5}), c.code);
  }
  // No connection was made, which shows every refusal happened before any I/O.
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(HttpSessionTest, RefusesRequestsThatWouldBreakTheRequestLine) {
  const std::string url = server_.url("/x");
  // An empty method, a method carrying CRLF and a second request line, a header value with CRLF, a
  // header name with a space, an empty header name, and a zero, negative or NaN time-out must each
  // throw std::invalid_argument.
  const HttpRequest bad[] = {
      {.method = "", .url = url},
      {.method = "GET /evil HTTP/1.1\r\nX:", .url = url},
      {.url = url, .headers = {{"X-Injected", "a\r\nEvil: yes"}}},
      {.url = url, .headers = {{"Bad Name", "v"}}},
      {.url = url, .headers = {{"", "v"}}},
      {.url = url, .timeoutSeconds = 0},
      {.url = url, .timeoutSeconds = -1},
      {.url = url, .timeoutSeconds = std::numeric_limits<double>::quiet_NaN()},
  };
  for (const HttpRequest& request : bad) EXPECT_THROW(runBlocking(session_.send(request)), std::invalid_argument);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(HttpSessionTest, DoesNotFollowRedirects) {
  // Every redirect status comes back as the final response, untouched.
  for (int status : {301, 302, 303, 307, 308}) {
    server_.script("/moved", {.status = status, .headers = {{"Location", server_.url("/target")}}});
    EXPECT_EQ(runBlocking(session_.send({.url = server_.url("/moved"), .timeoutSeconds = 5})).status, status);
  }
  server_.script("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  EXPECT_EQ(runBlocking(session_.send({.url = server_.url("/to-file"), .timeoutSeconds = 5})).status, 302);
  // Five redirects plus one redirect to a file: URL make 6 requests, exactly the ones sent, so no
  // Location was fetched.
  EXPECT_EQ(server_.requestCount(), 6u) << "nothing requested the redirect targets";
}

TEST_F(HttpSessionTest, ReusesOneConnectionForRequestsInSequence) {
  server_.addSession("/s", 10, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runBlocking(session_.send({.url = server_.url("/s"), .timeoutSeconds = 5})).status, 206);
  // Five sequential requests over a single connection show that the connection is kept and reused
  // between them.
  EXPECT_EQ(server_.connectionCount(), 1u);
}

TEST_F(HttpSessionTest, TransportFailuresThrowCurlErrors) {
  const std::uint16_t closed = riro::testing::closedLoopbackPort();
  // Nothing listens on the closed port, so the connect fails with CURLE_COULDNT_CONNECT.
  EXPECT_EQ(curlFailure(session_, {.url = "http://127.0.0.1:" + std::to_string(closed) + "/", .timeoutSeconds = 5}),
            CURLE_COULDNT_CONNECT);

  server_.script("/silent", {.neverAnswer = true});
  const auto started = Clock::now();
  // A 0.3-second time-out against a server that never answers must end in
  // CURLE_OPERATION_TIMEDOUT.
  EXPECT_EQ(curlFailure(session_, {.url = server_.url("/silent"), .timeoutSeconds = 0.3}), CURLE_OPERATION_TIMEDOUT);
  const auto waited = Clock::now() - started;
  // The 290 ms lower bound leaves 10 ms of slack for timer granularity while still proving the
  // time-out was honoured.
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(session_.activeTransfers(), 0u);
}

TEST_F(HttpSessionTest, CancellingTheAwaitingCoroutineAbortsItsTransfer) {
  using namespace asio::experimental::awaitable_operators;
  server_.script("/silent", {.neverAnswer = true});
  const auto started = Clock::now();
  // Races send against a 200 ms timer with the || operator, which cancels the loser. An index of 1
  // means the timer finished first and the send was cancelled.
  auto raced = [&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    // Built beforehand: GCC 12 mishandles a braced temporary inside a co_await expression.
    HttpRequest request{.url = server_.url("/silent"), .timeoutSeconds = 30};
    auto winner = co_await (session_.send(std::move(request)) || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(runBlocking(raced())) << "the timer won";
  EXPECT_LT(Clock::now() - started, 5s);
  // The abort runs on the session's thread; the handle is freed right after.
  for (int i = 0; i < 500 && session_.activeTransfers() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(session_.activeTransfers(), 0u);
  // The unscripted path answers 404, which shows the session handles new requests after the abort.
  EXPECT_EQ(runBlocking(session_.send({.url = server_.url("/none"), .timeoutSeconds = 5})).status, 404)
      << "the session still works";
}

TEST_F(HttpSessionTest, DestroyingTheSessionEndsTransfersInFlight) {
  server_.script("/silent", {.neverAnswer = true});
  // The session lives on the heap so it can be destroyed while a send is still pending on another
  // thread's io_context.
  auto session = std::make_unique<HttpSession>();
  asio::io_context context;
  std::promise<std::exception_ptr> outcome;
  asio::co_spawn(context, session->send({.url = server_.url("/silent"), .timeoutSeconds = 30}),
                 [&](std::exception_ptr error, HttpResponse) { outcome.set_value(error); });
  std::thread runner([&] { context.run(); });
  while (server_.requestCount() == 0) std::this_thread::sleep_for(5ms);

  const auto started = Clock::now();
  // Destroys the session while its request waits on the silent server. The pending coroutine must
  // then complete with asio::error::operation_aborted.
  session.reset();
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  runner.join();
  EXPECT_LT(Clock::now() - started, 5s);
  try {
    std::rethrow_exception(future.get());
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
}

// The last byte index of a session's 308 answer, or -1.
asio::awaitable<int> probe(HttpSession& session, std::string url) {
  HttpRequest request{.method = "PUT", .url = std::move(url), .timeoutSeconds = 60};
  request.headers.push_back({"Content-Range", "bytes */1000000"});  // GCC 12 rejects nested braces under co_await
  const HttpResponse response = co_await session.send(std::move(request));
  const auto range = response.header("Range");
  if (response.status != 308 || !range || !range->starts_with("bytes=0-")) co_return -1;
  // "bytes=0-" is 8 characters long, so for "bytes=0-41" substr(8) yields "41" and the result is
  // 41.
  co_return std::stoi(std::string(range->substr(8)));
}

TEST_F(HttpSessionTest, AThousandRequestsInFlightFromOneThreadUseOneIoThread) {
  constexpr int kRequests = 1000;
  // Session i is set up so that probing /s<i> is expected to report i as its last index, giving
  // each request a distinct answer to check.
  for (int i = 0; i < kRequests; ++i) server_.addSession("/s" + std::to_string(i), 1'000'000, i + 1);
  server_.setDelay(50ms);  // so that they really overlap
  // Threads are counted before the session is built, so its I/O thread shows up as at most one
  // extra.
  const std::size_t threadsBefore = threadCount();
  HttpSession session;

  std::vector<int> lastIndex(kRequests, -1);
  asio::io_context context;
  for (int i = 0; i < kRequests; ++i) {
    // All 1000 coroutines are spawned onto one io_context that runs on this test thread. The
    // exception argument is ignored, and the index check below catches any failed probe.
    asio::co_spawn(context, probe(session, server_.url("/s" + std::to_string(i))),
                   [&lastIndex, i](std::exception_ptr, int last) { lastIndex[i] = last; });
  }
  context.run();
  EXPECT_LE(threadCount(), threadsBefore + 1);

  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(lastIndex[i], i) << "request " << i;
  EXPECT_EQ(server_.requestCount(), std::size_t(kRequests));
}

}  // namespace
}  // namespace riro::platform
