/*
 * Exercises the resumable-upload probes against a loopback server that plays scripted answers or
 * simulated sessions and records every request, and the uploads store's failure counts against
 * JSON files in a temporary folder. Probe tests run coroutines to completion with runBlocking, or
 * on their own io_context where cancellation or concurrency is tested, and time them with the
 * steady clock to bound waits and their absence. Store tests write the file by hand, call the
 * store functions, and compare either the parsed result or the raw bytes, so an untouched file can
 * be told from a rewritten one.
 */
#include "core/transfers/ReconciliationHelpers.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/DateFormatting.hpp"
#include "platform/RunBlocking.hpp"
#include "testing/LoopbackUploadServer.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using namespace std::chrono_literals;
using platform::runBlocking;
using riro::testing::LoopbackUploadServer;
using riro::testing::ScriptedAnswer;
using Clock = std::chrono::steady_clock;
namespace R = ReconciliationHelpers;
using Offset = std::optional<std::int64_t>;

// Runs one probe to completion on the calling thread; defaults are a total of 1024 bytes and a
// 5-second time-out.
Offset probe(const std::string& url, std::int64_t total = 1024, double timeout = 5) {
  return runBlocking(R::probeResumableSessionSync(url, total, timeout));
}

// The fallback's totalBytes takes no part in its request, so any value does.
Offset fallback(const std::string& url) { return runBlocking(R::probeResumableSessionFallback(url, 1024)); }

// Elapsed time as a double, so waits can be bounded to fractions of a second.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// gtest builds a new fixture for each test, so every test gets its own LoopbackUploadServer with
// its own scripts and recorded requests.
class ProbeTest : public ::testing::Test {
 protected:
  LoopbackUploadServer server_;
};

// Traced rows: "bytes=0- 99 " is trimmed to "99" and gives 100; "+7" keeps its sign and gives 8;
// "99-100" and "1 2" fail because from_chars must consume the whole text, giving 0; "99" has no
// dash and "bytes=0-" an empty last index, both 0; a number beyond int64 is unreadable, 0; the
// largest int64 minus one gives the largest int64, while the largest itself has no next offset and
// is absent.
TEST_F(ProbeTest, ReadsTheNextOffsetFromTheAnswer) {
  struct Case {
    int status;
    std::optional<std::string> range;
    Offset expected;
  };
  const Case cases[] = {
      {308, "bytes=0-1048575", 1048576},
      {308, std::nullopt, 0},
      {200, "bytes=0-99", 100},
      {200, std::nullopt, 0},
      {201, "bytes=0-4", 5},
      {204, std::nullopt, 0},
      {308, "bytes=0- 99 ", 100},
      {308, "bytes=0-\t99", 100},
      {308, "bytes=0-abc", 0},
      {308, "bytes=0-99-100", 0},
      {308, "99", 0},
      {308, "bytes=0-", 0},
      {308, "bytes=0-+7", 8},
      {308, "bytes=0-1 2", 0},
      {308, "bytes=0-99999999999999999999", 0},  // beyond int64: no integer
      {308, "bytes=0-9223372036854775806", std::numeric_limits<std::int64_t>::max()},
      {308, "bytes=0-9223372036854775807", std::nullopt},  // no next offset fits
      {404, std::nullopt, std::nullopt},
      {410, "bytes=0-99", std::nullopt},
      {500, std::nullopt, std::nullopt},
      {302, "bytes=0-99", std::nullopt},
      {206, "bytes=0-9", 10},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.status) + " " + c.range.value_or("(no Range)"));
    ScriptedAnswer answer{.status = c.status};
    // Even rows send the header as "Range" and odd rows as "range", so the expected offsets must
    // hold for either spelling of the name.
    if (c.range) answer.headers.emplace_back(i % 2 == 0 ? "Range" : "range", *c.range);
    const std::string path = "/case" + std::to_string(i);
    server_.script(path, answer);
    EXPECT_EQ(probe(server_.url(path)), c.expected);
  }
}

// addSession takes the path, the total size and the bytes already received; the expired and
// unknown sessions answer with a status that is neither 308 nor 2xx, as their absent offsets show.
TEST_F(ProbeTest, AsksAResumableSessionForItsState) {
  server_.addSession("/incomplete", 10, 4);
  server_.addSession("/untouched", 10, 0);
  server_.addSession("/complete", 10, 10);
  server_.addSession("/expired", 10, 4);
  server_.expireSession("/expired");
  EXPECT_EQ(probe(server_.url("/incomplete"), 10), 4);
  EXPECT_EQ(probe(server_.url("/untouched"), 10), 0);
  EXPECT_EQ(probe(server_.url("/complete"), 10), 0) << "200 without Range";
  EXPECT_EQ(probe(server_.url("/expired"), 10), std::nullopt);
  EXPECT_EQ(probe(server_.url("/unknown"), 10), std::nullopt);
}

// The query string travels unchanged in the request target, and the body stays empty despite the
// "Content-Range" naming the total.
TEST_F(ProbeTest, SendsAnEmptyPutWithTheTotalSize) {
  server_.addSession("/s", 5, 2);
  EXPECT_EQ(probe(server_.url("/s?upload_id=x"), 5), 2);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/s?upload_id=x");
  EXPECT_EQ(requests[0].header("Content-Range"), "bytes */5");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].body, "");
}

// The ftp and gopher addresses point at the server's own port, so a connection count of zero
// proves no scheme other than http or https is ever tried.
TEST_F(ProbeTest, NeverRequestsAddressesThatAreNoHttpUrl) {
  const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
  for (const std::string& url : {std::string("not a url"), std::string(""), std::string("file:///etc/passwd"),
                                 "ftp://" + authority + "/s", "gopher://" + authority + "/s", authority + "/s"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(probe(url), std::nullopt);
    EXPECT_EQ(fallback(url), std::nullopt);
    const auto started = Clock::now();
    EXPECT_EQ(runBlocking(R::probeResumableSessionWithRetries(url, 10, 3)), std::nullopt);
    // probeResumableSessionWithRetries rejects the address before its loop, so no
    // RetryPolicy::sleep runs; three failed attempts would otherwise wait over three seconds (0.44
    // + 0.88 + 1.76 at least).
    EXPECT_LT(secondsSince(started), 0.2) << "no waits for an address that cannot be asked";
  }
  EXPECT_EQ(server_.connectionCount(), 0u);
}

// A refused connection ends as a transport failure; the silent path instead runs into the
// 0.3-second time-out, hence the lower bound just under it and the upper bound well below the
// 5-second default.
TEST_F(ProbeTest, TransportFailuresAreAbsent) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(riro::testing::closedLoopbackPort()) + "/s";
  EXPECT_EQ(probe(closed), std::nullopt);
  EXPECT_EQ(fallback(closed), std::nullopt);

  server_.script("/silent", ScriptedAnswer{.neverAnswer = true});
  const auto started = Clock::now();
  EXPECT_EQ(probe(server_.url("/silent"), 10, 0.3), std::nullopt);
  EXPECT_GE(secondsSince(started), 0.29);
  EXPECT_LT(secondsSince(started), 5.0);
}

// With zero attempts the loop never starts, so the server sees no request at all.
TEST_F(ProbeTest, RetriesWaitAfterEveryFailedAttempt) {
  EXPECT_EQ(runBlocking(R::probeResumableSessionWithRetries(server_.url("/s"), 10, 0)), std::nullopt);
  EXPECT_EQ(server_.requestCount(), 0u) << "no attempts, no request";

  // One attempt that fails: one request, then the wait for attempt 1 (0.2 * 2 * 1.1-1.2 s).
  server_.script("/gone", ScriptedAnswer{.status = 404});
  auto started = Clock::now();
  EXPECT_EQ(runBlocking(R::probeResumableSessionWithRetries(server_.url("/gone"), 10, 1)), std::nullopt);
  double waited = secondsSince(started);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_GE(waited, 0.44);
  EXPECT_LT(waited, 0.48 + 0.3);

  // A transport failure is followed by the same wait as a failing status.
  const std::string closed = "http://127.0.0.1:" + std::to_string(riro::testing::closedLoopbackPort()) + "/s";
  started = Clock::now();
  EXPECT_EQ(runBlocking(R::probeResumableSessionWithRetries(closed, 10, 1)), std::nullopt);
  waited = secondsSince(started);
  EXPECT_GE(waited, 0.44);
  EXPECT_LT(waited, 0.48 + 0.3);

  // A failure, the wait, then the answer.
  server_.scriptInTurn("/flaky", {ScriptedAnswer{.status = 503},
                            ScriptedAnswer{.status = 308, .headers = {{"Range", "bytes=0-9"}}}});
  started = Clock::now();
  // The 503 costs one wait of 0.44-0.48 s; a second wait would push the total past 0.44 + 0.88, so
  // staying under 0.88 shows the 308 "bytes=0-9" (offset 10) returns at once.
  EXPECT_EQ(runBlocking(R::probeResumableSessionWithRetries(server_.url("/flaky"), 100, 3)), 10);
  waited = secondsSince(started);
  EXPECT_GE(waited, 0.44);
  EXPECT_LT(waited, 0.88) << "returned at once after the answer";
}

// After 150 ms, "/gone" has had its 404 and sits in the 0.44-second wait, while "/silent" still
// waits for an answer; both must hand the completion handler a null exception and an absent
// offset, with exactly one request each.
TEST_F(ProbeTest, CancelledProbesEndQuietlyAndPromptly) {
  server_.script("/gone", ScriptedAnswer{.status = 404});     // cancelled while waiting to retry
  server_.script("/silent", ScriptedAnswer{.neverAnswer = true});  // cancelled while asking
  for (const std::string path : {"/gone", "/silent"}) {
    SCOPED_TRACE(path);
    const std::size_t requestsBefore = server_.requestCount();
    asio::io_context context;
    asio::cancellation_signal signal;
    std::optional<std::exception_ptr> failure;
    // -1 is neither a possible offset nor absent, so a handler that never ran cannot pass for an
    // absent result.
    Offset offset = -1;
    asio::co_spawn(context, R::probeResumableSessionWithRetries(server_.url(path), 10, 3),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, Offset result) {
                     failure = error;
                     offset = result;
                   }));
    // The timer shares the io_context with the probe and emits terminal cancellation through the
    // slot bound to the co_spawn completion handler.
    asio::steady_timer timer(context, 150ms);
    timer.async_wait([&](std::error_code) { signal.emit(asio::cancellation_type::terminal); });
    const auto started = Clock::now();
    // run returns once both the probe and the timer have finished, so the elapsed time covers the
    // whole cancelled probe.
    context.run();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(*failure) << "a probe never fails, also when cancelled";
    EXPECT_EQ(offset, std::nullopt);
    EXPECT_LT(secondsSince(started), 1.0) << "no further attempts or waits";
    EXPECT_EQ(server_.requestCount() - requestsBefore, 1u);
  }
}

// Any 2xx, 206 included, means start again from 0; 308, which the session probe accepts, is absent
// here. Each answer carries a body byte that the probe never needs.
TEST_F(ProbeTest, FallbackAsksForTheFirstByteAndCountsOnlySuccess) {
  struct Case {
    int status;
    Offset expected;
  };
  for (const Case& c : {Case{206, 0}, Case{200, 0}, Case{204, 0}, Case{308, std::nullopt}, Case{404, std::nullopt},
                        Case{500, std::nullopt}}) {
    SCOPED_TRACE(c.status);
    server_.script("/f", ScriptedAnswer{.status = c.status, .body = "x"});
    EXPECT_EQ(fallback(server_.url("/f")), c.expected);
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-0");
}

// The endless body would never finish downloading, so returning 0 in under two seconds shows only
// the status and headers are read.
TEST_F(ProbeTest, FallbackNeverDownloadsTheResource) {
  server_.script("/huge", ScriptedAnswer{.status = 200, .endlessBody = true});
  const auto started = Clock::now();
  EXPECT_EQ(fallback(server_.url("/huge")), 0);
  EXPECT_LT(secondsSince(started), 2.0) << "stopped after the headers, long before the time-out";
}

// The 19- and 20-character rows put the minimum length between them; the scheme is accepted in
// upper case, any surrounding white space including a trailing no-break space rejects the text,
// and the last row shows length is counted in user-perceived characters, not bytes.
TEST(ReconciliationHelpers, IsLikelyValidSessionURL) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"https://a.example/12", true},        // 20 characters
      {"https://a.example/1", false},        // 19
      {"HTTPS://a.example/12", true},
      {"http://a.example/123", false},
      {" https://a.example/12", false},
      {"https://a.example/12\n", false},
      {"https://a.example/12\xC2\xA0", false},  // trailing no-break space
      {"https:///no-host-here/12", false},
      {"file:///etc/passwd/1234", false},
      {"upload.example.com/session/1", false},  // no scheme
      {"https://a.example/e\xCC\x81\xCC\x81\xCC\x81", false},  // 21 bytes, 19 characters
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(R::isLikelyValidSessionURL(c.text), c.valid) << c.text;
}

// The store is a fixed folder and file name under the given data folder.
TEST(ReconciliationHelpers, UploadsFileURL) {
  EXPECT_EQ(R::uploadsFileURL("/home/ana/.local/share"), "/home/ana/.local/share/RiroVarudozadi/uploads.json");
}

// Stores, with the clock fixed at 2024-03-10T12:00:00Z.
class UploadsStoreTest : public ::testing::Test {
 protected:
  // Fixed clock for every store call, so written dates and ages are exact.
  const Date now_ = *platform::DateFormatting::parseIso8601("2024-03-10T12:00:00Z");
  riro::testing::TemporaryDirectory dir_;
  const std::filesystem::path store_ = dir_.path() / "uploads.json";

  void writeStore(const nlohmann::json& root) { riro::testing::writeFile(store_, root.dump(2)); }
  // Every entry is stored under the key "/a", the path the tests ask about.
  void writeEntry(const nlohmann::json& entry) { writeStore({{"uploads", {{"/a", entry}}}}); }
  nlohmann::json readStore() const { return nlohmann::json::parse(riro::testing::readFile(store_)); }
  // Days are turned into seconds (86400 each) before now_, so fractions of a day work too.
  std::string daysAgo(double days) const { return platform::DateFormatting::iso8601(now_.addingSeconds(-days * 86400)); }
};

// Numeric counts are truncated toward zero (2.9 to 2, -2.9 to -2) and booleans count as 1 or 0;
// values beyond int64, such as the largest uint64, 1e300 or 2^63 as a double, are absent, as are
// strings, null, a missing key and an entry that is no object. Dates are read only in whole-second
// UTC form ending in "Z"; fractions, offsets, a space, a lowercase "z", an impossible day, missing
// seconds, words and numbers are absent.
TEST_F(UploadsStoreTest, ReadsCountsAndDates) {
  struct Case {
    nlohmann::json entry;
    std::optional<std::int64_t> count;
  };
  const Case counts[] = {
      {{{"failedAttempts", 3}}, 3},
      {{{"failedAttempts", 2.9}}, 2},
      {{{"failedAttempts", -2.9}}, -2},
      {{{"failedAttempts", true}}, 1},
      {{{"failedAttempts", false}}, 0},
      {{{"failedAttempts", std::numeric_limits<std::int64_t>::max()}}, std::numeric_limits<std::int64_t>::max()},
      {{{"failedAttempts", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt},
      {{{"failedAttempts", 1e300}}, std::nullopt},
      {{{"failedAttempts", 9223372036854775808.0}}, std::nullopt},
      {{{"failedAttempts", "3"}}, std::nullopt},
      {{{"failedAttempts", nullptr}}, std::nullopt},
      {nlohmann::json::object(), std::nullopt},
      {"not an object", std::nullopt},
  };
  for (const Case& c : counts) {
    SCOPED_TRACE(c.entry.dump());
    writeEntry(c.entry);
    EXPECT_EQ(R::getFailedAttempts(store_, "/a"), c.count);
  }
  EXPECT_EQ(R::getFailedAttempts(store_, "/other"), std::nullopt);

  for (const std::string text : {"2024-03-01T12:00:00Z"}) {
    writeEntry({{"lastFailedAttempt", text}});
    EXPECT_EQ(R::getLastFailedAttempt(store_, "/a"), platform::DateFormatting::parseIso8601(text));
  }
  for (const std::string text : {"2024-03-01T12:00:00.5Z", "2024-03-01T12:00:00+00:00", "2024-03-01 12:00:00Z",
                                 "2024-03-01T12:00:00z", "2024-02-30T12:00:00Z", "2024-03-01T12:00Z", "yesterday"}) {
    SCOPED_TRACE(text);
    writeEntry({{"lastFailedAttempt", text}});
    EXPECT_EQ(R::getLastFailedAttempt(store_, "/a"), std::nullopt);
  }
  writeEntry({{"lastFailedAttempt", 1709294400}});
  EXPECT_EQ(R::getLastFailedAttempt(store_, "/a"), std::nullopt);
}

// A missing file, empty or broken JSON, "uploads" of the wrong type, an entry that is no object
// and text that is no JSON all read as absent, and an increment neither changes nor rewrites them.
TEST_F(UploadsStoreTest, UnreadableStoresAreAbsent) {
  EXPECT_EQ(R::getFailedAttempts(store_, "/a"), std::nullopt) << "missing";
  for (const std::string text : {"", "{", "[]", R"({"uploads": []})", R"({"uploads": {"/a": 3}})", "\xFF"}) {
    riro::testing::writeFile(store_, text);
    EXPECT_EQ(R::getFailedAttempts(store_, "/a"), std::nullopt) << text;
    EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), std::nullopt) << text;
    EXPECT_EQ(riro::testing::readFile(store_), text) << "left alone";
  }
}

// An entry without a count goes to 1, then 2; the top-level "timestamp" follows the last write,
// foreign keys like "sessionURL" stay, and a ".lock" file is left beside the store. Reset sets the
// count to 0 but keeps the last failure date; a non-numeric count restarts at 1, and the largest
// int64 makes the increment absent with the file unchanged, yet reset still brings it to 0.
TEST_F(UploadsStoreTest, IncrementCountsFromOneAndResetKeepsTheDate) {
  writeEntry({{"sessionURL", "https://upload.example.com/s"}});
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_.addingSeconds(0.75)), 1);
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), 2);
  nlohmann::json root = readStore();
  EXPECT_EQ(root["uploads"]["/a"]["failedAttempts"], 2);
  EXPECT_EQ(root["uploads"]["/a"]["lastFailedAttempt"], "2024-03-10T12:00:00Z") << "whole seconds, Z";
  EXPECT_EQ(root["timestamp"], "2024-03-10T12:00:00Z");
  EXPECT_EQ(root["uploads"]["/a"]["sessionURL"], "https://upload.example.com/s");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "uploads.json.lock"));

  R::resetFailedAttempts(store_, "/a", now_.addingSeconds(60));
  root = readStore();
  EXPECT_EQ(root["uploads"]["/a"]["failedAttempts"], 0);
  EXPECT_EQ(root["uploads"]["/a"]["lastFailedAttempt"], "2024-03-10T12:00:00Z");
  EXPECT_EQ(root["timestamp"], "2024-03-10T12:01:00Z");

  writeEntry({{"failedAttempts", "many"}});
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), 1) << "no count counts as none";
  writeEntry({{"failedAttempts", std::numeric_limits<std::int64_t>::max()}});
  const std::string before = riro::testing::readFile(store_);
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), std::nullopt) << "one more does not fit";
  EXPECT_EQ(riro::testing::readFile(store_), before);
  R::resetFailedAttempts(store_, "/a", now_);
  EXPECT_EQ(R::getFailedAttempts(store_, "/a"), 0) << "a count too large to increment is still reset";
}

// Neither a missing store nor a store lacking the "/a" entry or the "uploads" object is created or
// filled in: the file and its lock stay absent, or the bytes stay identical.
TEST_F(UploadsStoreTest, NeverCreatesTheStoreOrAnEntry) {
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), std::nullopt);
  R::resetFailedAttempts(store_, "/a", now_);
  EXPECT_FALSE(std::filesystem::exists(store_));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "uploads.json.lock"));

  for (const nlohmann::json& root : {nlohmann::json{{"uploads", {{"/b", nlohmann::json::object()}}}},
                                     nlohmann::json{{"timestamp", "2024-01-01T00:00:00Z"}}}) {
    writeStore(root);
    const std::string before = riro::testing::readFile(store_);
    EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), std::nullopt);
    R::resetFailedAttempts(store_, "/a", now_);
    EXPECT_EQ(riro::testing::readFile(store_), before) << "byte for byte";
  }
}

// A rewrite must keep unknown keys and their order, write 2^53 + 1 exactly though a double cannot
// hold it, stay pretty-printed and keep the file's 0600 permissions.
TEST_F(UploadsStoreTest, RewritesKeepForeignKeysAndTheFileMode) {
  const std::string text = R"({
  "version": 7,
  "uploads": {
    "/a": {"sessionURL": "https://u.example/s", "bytes": 9007199254740993, "parts": [1, 2.5, {"etag": "x"}]},
    "/b": {"failedAttempts": 1, "nested": {"deep": {"big": 9007199254740993, "neg": -12, "f": 0.1}}}
  },
  "owner": {"app": "Harborlift", "flags": [true, false, null]}
})";
  riro::testing::writeFile(store_, text);
  ::chmod(store_.c_str(), 0600);
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), 1);

  nlohmann::json expected = nlohmann::json::parse(text);
  expected["uploads"]["/a"]["failedAttempts"] = 1;
  expected["uploads"]["/a"]["lastFailedAttempt"] = "2024-03-10T12:00:00Z";
  expected["timestamp"] = "2024-03-10T12:00:00Z";
  const std::string written = riro::testing::readFile(store_);
  EXPECT_EQ(nlohmann::json::parse(written), expected);
  EXPECT_NE(written.find("9007199254740993"), std::string::npos) << "2^53 + 1 written exactly";
  EXPECT_LT(written.find("\"version\""), written.find("\"owner\"")) << "key order kept";
  EXPECT_NE(written.find("\n  \""), std::string::npos) << "pretty-printed";
  EXPECT_EQ(std::filesystem::status(store_).permissions() & std::filesystem::perms::mask, std::filesystem::perms(0600));
}

// Spaces keep the padded file valid JSON, so only its size decides: one byte over maxStoreBytes is
// neither read nor written, while exactly maxStoreBytes is read.
TEST_F(UploadsStoreTest, OversizedStoresAreNotRead) {
  const std::string head = R"({"uploads": {"/a": {"failedAttempts": 1}}})";
  riro::testing::writeFile(store_, head + std::string(R::maxStoreBytes + 1 - head.size(), ' '));
  EXPECT_EQ(R::getFailedAttempts(store_, "/a"), std::nullopt);
  EXPECT_EQ(R::incrementFailedAttempts(store_, "/a", now_), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(store_), R::maxStoreBytes + 1) << "nothing written";
  std::filesystem::resize_file(store_, R::maxStoreBytes);
  EXPECT_EQ(R::getFailedAttempts(store_, "/a"), 1) << "the limit itself is read";
}

// With a cap of 3 and a window of 604800 s (7 days): below the cap, yes with the count kept;
// capped with the last failure older than the window, yes and the count reset to 0; capped within
// the window or exactly at 7 days, no; capped without a readable date, yes with the count kept; no
// count but an old failure, yes and the count becomes 0. A missing entry or store also yields yes.
TEST_F(UploadsStoreTest, ShouldAttemptReconciliation) {
  struct Case {
    std::string name;
    nlohmann::json entry;
    bool expected;
    std::optional<std::int64_t> countAfter;
  };
  const Case cases[] = {
      {"count below the cap", {{"failedAttempts", 2}, {"lastFailedAttempt", daysAgo(0)}}, true, 2},
      {"capped, last failure 8 days ago", {{"failedAttempts", 3}, {"lastFailedAttempt", daysAgo(8)}}, true, 0},
      {"capped, last failure a day ago", {{"failedAttempts", 3}, {"lastFailedAttempt", daysAgo(1)}}, false, 3},
      {"capped, last failure exactly 7 days ago", {{"failedAttempts", 3}, {"lastFailedAttempt", daysAgo(7)}}, false, 3},
      {"capped without a failure date", {{"failedAttempts", 3}}, true, 3},
      {"capped with an unreadable date", {{"failedAttempts", 5}, {"lastFailedAttempt", "soon"}}, true, 5},
      {"no count, old failure", {{"lastFailedAttempt", daysAgo(30)}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeEntry(c.entry);
    EXPECT_EQ(R::shouldAttemptReconciliation(store_, "/a", 3, 604800.0, now_), c.expected);
    EXPECT_EQ(R::getFailedAttempts(store_, "/a"), c.countAfter);
  }
  writeEntry({{"failedAttempts", 3}});
  EXPECT_TRUE(R::shouldAttemptReconciliation(store_, "/no-entry", 3, 604800.0, now_));
  EXPECT_TRUE(R::shouldAttemptReconciliation(dir_.path() / "missing.json", "/a", 3, 604800.0, now_));
}

// Races several threads on one store; labelled for the thread sanitizer run.
TEST_F(UploadsStoreTest, ConcurrentIncrementsLoseNoUpdate) {
  // Two threads per key, 25 increments each, so both keys must reach 50 whether they start with no
  // count ("/a") or with 0 ("/b"); a lost update would leave less.
  writeStore({{"uploads", {{"/a", nlohmann::json::object()}, {"/b", {{"failedAttempts", 0}}}}}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        R::incrementFailedAttempts(store_, t % 2 == 0 ? "/a" : "/b");
        if (i % 5 == 0) (void)R::getFailedAttempts(store_, "/a");  // readers see whole files
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(R::getFailedAttempts(store_, "/a"), 50);
  EXPECT_EQ(R::getFailedAttempts(store_, "/b"), 50);
}

// A thousand probes in flight at once from one thread, all through the shared session.
TEST_F(ProbeTest, ConcurrentThousandProbesThroughTheSharedSession) {
  constexpr int kProbes = 1000;
  for (int i = 0; i < kProbes; ++i) server_.addSession("/s" + std::to_string(i), 1'000'000, i);
  server_.setDelay(20ms);
  const auto threads = [] {
    // Counts the entries of /proc/self/task, one per thread of the process on Linux.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  const auto threadsBefore = threads();

  // -1 marks a probe whose completion handler never ran.
  std::vector<Offset> offsets(kProbes, -1);
  asio::io_context context;
  for (int i = 0; i < kProbes; ++i) {
    asio::co_spawn(context, R::probeResumableSessionSync(server_.url("/s" + std::to_string(i)), 1'000'000, 60),
                   [&offsets, i](std::exception_ptr, Offset offset) { offsets[i] = offset; });
  }
  context.run();
  EXPECT_LE(threads(), threadsBefore + 1) << "at most the session's I/O thread";
  for (int i = 0; i < kProbes; ++i) ASSERT_EQ(offsets[i], i) << "probe " << i;
}

}  // namespace
}  // namespace riro
