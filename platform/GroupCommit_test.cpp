/*
 * Exercises GroupCommit from 200 coroutines on one io_context. Each writes a partial file and
 * commits a rename, and commit 7's publish step throws. The test checks that every commit finishes
 * and resumes on the thread running the context, that every other file is in place with its
 * content, and that one failing step fails only its own commit.
 */
#include "platform/GroupCommit.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

namespace fs = std::filesystem;
using riro::testing::readFile;
using riro::testing::writeFile;

// `resumedOn` shows that completion came back through the caller's executor rather than the
// committer's own thread.
struct Outcome {
  bool done = false;
  std::string failure;
  std::thread::id resumedOn;
};

// Writes a partial file, then has it renamed into place by a commit.
asio::awaitable<void> publishOne(GroupCommit& commits, fs::path directory, int i, Outcome& outcome) {
  const fs::path partial = directory / ("partial-" + std::to_string(i));
  const fs::path target = directory / ("file-" + std::to_string(i));
  // Written without fsync, because the commit's first flush is what makes it durable.
  writeFile(partial, "content " + std::to_string(i));
  // The step is captured by value because it runs later, on the committer's thread.
  auto publish = [partial, target, i] {
    if (i == 7) throw std::runtime_error("publish 7 refused");
    fs::rename(partial, target);
  };
  try {
    co_await commits.commit(std::move(publish));
  } catch (const std::exception& error) {
    outcome.failure = error.what();
  }
  outcome.done = true;
  outcome.resumedOn = std::this_thread::get_id();
}

TEST(GroupCommit, EveryCallerIsPublishedAndResumedOnItsOwnThread) {
  riro::testing::TemporaryDirectory directory;
  GroupCommit commits(directory.path());
  asio::io_context context;
  std::vector<Outcome> outcomes(200);
  for (int i = 0; i < 200; ++i) {
    // All 200 are queued before the context runs, so callers pile up and share batches.
    asio::co_spawn(context, publishOne(commits, directory.path(), i, outcomes[i]), asio::detached);
  }
  // Returns once every coroutine has finished, which needs every commit to have completed.
  context.run();

  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outcomes[i].done);
    // Each coroutine resumed on the test thread, the only one running the context.
    EXPECT_EQ(outcomes[i].resumedOn, std::this_thread::get_id());
    if (i == 7) {
      EXPECT_EQ(outcomes[i].failure, "publish 7 refused") << "a failing step fails its own commit only";
      // The refused rename never happened, so no target exists.
      EXPECT_FALSE(fs::exists(directory.path() / "file-7"));
      continue;
    }
    EXPECT_EQ(outcomes[i].failure, "");
    EXPECT_EQ(readFile(directory.path() / ("file-" + std::to_string(i))), "content " + std::to_string(i));
  }
}

TEST(GroupCommit, NamesADirectoryItCannotOpen) {
  riro::testing::TemporaryDirectory directory;
  try {
    // The directory is opened in the constructor, before the batching thread starts, so the
    // failure throws straight from here.
    GroupCommit commits(directory.path() / "missing");
    FAIL() << "opened";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace riro::platform
