// End-to-end tests of `harborlift uploads`: probes against a loopback upload server and the
// failed-attempt bookkeeping, run as separate processes on one shared store.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/LoopbackUploadServer.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using riro::testing::ProcessResult;
using riro::testing::runProcess;

// Prepends the program path and "uploads", so each case lists only the subcommand and its
// arguments.
ProcessResult uploads(std::vector<std::string> args) {
  args.insert(args.begin(), {HARBORLIFT_PROGRAM, "uploads"});
  return runProcess(args);
}

TEST(UploadsCommands, ProbePrintsTheNextOffsetOrNone) {
  riro::testing::LoopbackUploadServer server;
  // A session of 100 bytes holding 40, so the plain probe prints 40. "/gone" answers 410, which
  // gives "none" with status 1. "/served" answers 206, which --fallback reports as 0.
  server.addSession("/s", 100, 40);
  server.script("/gone", {.status = 410});
  server.script("/served", {.status = 206});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"probe", server.url("/s"), "--total", "100"}, 0, "40\n"},
      {{"probe", server.url("/s"), "--total", "100", "--json"}, 0, "{\"offset\":40}\n"},
      {{"probe", server.url("/s"), "--total", "100", "--timeout", "2"}, 0, "40\n"},
      {{"probe", server.url("/s"), "--total", "100", "--retries", "2"}, 0, "40\n"},
      {{"probe", server.url("/gone"), "--total", "100"}, 1, "none\n"},
      {{"probe", server.url("/gone"), "--total", "100", "--json"}, 1, "{\"offset\":null}\n"},
      {{"probe", server.url("/served"), "--total", "100", "--fallback"}, 0, "0\n"},
      {{"probe", server.url("/gone"), "--total", "100", "--fallback"}, 1, "none\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = uploads(c.args);
    // The message names the last argument and includes standard error, so a failing case can be
    // told apart.
    EXPECT_EQ(result.exitStatus, c.status) << c.args.back() << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.args.back();
  }
}

TEST(UploadsCommands, BadUsageNamesTheOption) {
  // Each case must fail with status 2 and write to standard error. They cover: no --total, a
  // negative total, a zero timeout, --retries with --fallback, a file URL, an empty URL, increment
  // without --store, and an unparsable --now.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"probe", "https://u.example/s"},
           {"probe", "https://u.example/s", "--total", "-1"},
           {"probe", "https://u.example/s", "--total", "5", "--timeout", "0"},
           {"probe", "https://u.example/s", "--total", "5", "--retries", "2", "--fallback"},
           {"probe", "file:///etc/passwd", "--total", "100"},  // not an address the session speaks
           {"probe", "", "--total", "100"},
           {"increment", "/a"},
           {"increment", "--store", "/tmp/x.json", "/a", "--now", "yesterday"}}) {
    const ProcessResult result = uploads(args);
    EXPECT_EQ(result.exitStatus, 2) << args.back();
    EXPECT_FALSE(result.err.empty()) << args.back();
  }
  EXPECT_EQ(uploads({"probe", "--help"}).exitStatus, 0);
}

TEST(UploadsCommands, ValidSessionUrl) {
  EXPECT_EQ(uploads({"valid-session-url", "https://upload.example.com/s?id=1"}).out, "true\n");
  // Plain http is judged false, with exit status 1.
  const ProcessResult invalid = uploads({"valid-session-url", "http://upload.example.com/s?id=1"});
  EXPECT_EQ(invalid.exitStatus, 1);
  EXPECT_EQ(invalid.out, "false\n");
}

class UploadsStoreCommandsTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory dir_;
  std::string store_ = (dir_.path() / "uploads.json").string();
};

TEST_F(UploadsStoreCommandsTest, BookkeepingThroughTheCommandLine) {
  // Seeds entry /a with 2 failures.
  riro::testing::writeFile(store_, R"({"uploads": {"/a": {"failedAttempts": 2, "lastFailedAttempt": "2024-03-01T12:00:00Z"}}})");
  EXPECT_EQ(uploads({"attempts", "--store", store_, "/a"}).out, "2\n");
  EXPECT_EQ(uploads({"last-failure", "--store", store_, "/a"}).out, "2024-03-01T12:00:00Z\n");
  EXPECT_EQ(uploads({"should-reconcile", "--store", store_, "/a"}).out, "true\n");

  // The count goes from 2 to 3, with the last failure one day after the seeded date.
  EXPECT_EQ(uploads({"increment", "--store", store_, "/a", "--now", "2024-03-02T08:00:00Z"}).out, "3\n");
  // One day after the third failure, the test expects the default cap and time to live to leave
  // the file alone.
  const ProcessResult left = uploads({"should-reconcile", "--store", store_, "/a", "--now", "2024-03-03T08:00:00Z"});
  EXPECT_EQ(left.exitStatus, 1);
  EXPECT_EQ(left.out, "false\n");
  // A cap of 4 is above the count of 3, so reconciling is allowed again.
  EXPECT_EQ(uploads({"should-reconcile", "--store", store_, "/a", "--cap", "4", "--now", "2024-03-03T08:00:00Z"}).out,
            "true\n");
  // 24 hours have passed since the last failure, which exceeds a one-hour time to live, so the
  // count is reset; the next check reads 0.
  EXPECT_EQ(uploads({"should-reconcile", "--store", store_, "/a", "--ttl", "3600", "--now", "2024-03-03T08:00:00Z"}).out,
            "true\n");
  EXPECT_EQ(uploads({"attempts", "--store", store_, "/a"}).out, "0\n") << "reset once the time to live passed";

  // Without --now the clock is used, and the reset count goes from 0 to 1.
  EXPECT_EQ(uploads({"increment", "--store", store_, "/a"}).out, "1\n");
  EXPECT_EQ(uploads({"reset", "--store", store_, "/a"}).exitStatus, 0);
  EXPECT_EQ(uploads({"attempts", "--store", store_, "/a"}).out, "0\n");

  // increment does not create a missing entry.
  const ProcessResult missing = uploads({"increment", "--store", store_, "/nope"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.out, "none\n");
  // A store file that does not exist also gives "none".
  EXPECT_EQ(uploads({"last-failure", "--store", (dir_.path() / "none.json").string(), "/a"}).out, "none\n");
}

// Four processes race on one entry; the store's lock keeps every update.
TEST_F(UploadsStoreCommandsTest, ConcurrentProcessesLoseNoIncrement) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The check at the end proves
  // that rewriting the store keeps that unrelated value intact.
  riro::testing::writeFile(store_, R"({"uploads": {"/a": {}}, "keep": {"n": 9007199254740993}})");
  std::vector<std::future<int>> workers;
  // Four processes with 25 increments each must add up to the 100 checked below.
  for (int p = 0; p < 4; ++p) {
    workers.push_back(std::async(std::launch::async, [this] {
      // The shell loop exits with 3 on the first increment that fails, so any lost or rejected
      // update shows as a nonzero status.
      return riro::testing::runProcess({"/bin/sh", "-c",
                                        std::string("for i in $(seq 25); do '") + HARBORLIFT_PROGRAM +
                                            "' uploads increment --store '" + store_ + "' /a >/dev/null || exit 3; done"})
          .exitStatus;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), 0) << "every increment printed a count";
  EXPECT_EQ(uploads({"attempts", "--store", store_, "/a"}).out, "100\n");
  // The value is compared as unsigned, so it must come back as this exact integer.
  EXPECT_EQ(nlohmann::json::parse(riro::testing::readFile(store_))["keep"]["n"], 9007199254740993u);
}

}  // namespace
}  // namespace harborlift
