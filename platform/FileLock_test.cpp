/*
 * Checks FileLock in a temporary directory: exclusion between two opens in one process and between
 * forked processes, release when the object goes, both outcomes of the bounded wait, and errors
 * for unusable paths.
 */
#include "platform/FileLock.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory dir_;
  std::filesystem::path lockFile_ = dir_.path() / "history.lock";
};

TEST_F(FileLockTest, ExcludesOtherHoldersInThisProcessUntilReleased) {
  {
    FileLock held = FileLock::exclusive(lockFile_);
    // The second attempt opens the file anew, so it has its own open file description and flock
    // shuts it out.
    EXPECT_EQ(FileLock::tryExclusive(lockFile_), std::nullopt) << "a second open of the file is shut out";
    struct stat status {};
    ASSERT_EQ(::stat(lockFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(FileLock::tryExclusive(lockFile_).has_value()) << "released with the object";
  EXPECT_TRUE(std::filesystem::exists(lockFile_)) << "the lock file stays";
}

TEST_F(FileLockTest, ExcludesOtherProcesses) {
  std::optional<FileLock> held = FileLock::exclusive(lockFile_);
  const auto childCanLock = [&] {
    const pid_t child = ::fork();
    // The child inherits the parent's descriptor but opens its own; _exit skips destructors and
    // test teardown in the copied process.
    if (child == 0) _exit(FileLock::tryExclusive(lockFile_) ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(childCanLock());
  held.reset();
  EXPECT_TRUE(childCanLock());
}

TEST_F(FileLockTest, BoundedWaitGivesUpOnAHeldLockAndTakesOneReleasedMeanwhile) {
  using namespace std::chrono_literals;
  std::optional<FileLock> held = FileLock::exclusive(lockFile_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FileLock::exclusiveWithin(lockFile_, 100ms), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  // With the lock held, the call must not return before the full timeout.
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 10s) << "the wait is bounded";

  std::thread releaser([&held] {
    std::this_thread::sleep_for(50ms);
    held.reset();
  });
  // The lock is released after about 50 ms, well inside the 30 s limit, so polling must pick it
  // up.
  EXPECT_TRUE(FileLock::exclusiveWithin(lockFile_, 30s).has_value());
  releaser.join();
}

TEST_F(FileLockTest, UnusableLockFileIsAnErrorNamingIt) {
  const auto missing = dir_.path() / "no-such-dir" / "history.lock";
  try {
    FileLock::exclusive(missing);
    FAIL() << "expected an error";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
  }
  std::filesystem::create_symlink(dir_.path() / "elsewhere", lockFile_);
  // O_NOFOLLOW makes the link fail to open, which surfaces as std::system_error.
  EXPECT_THROW(FileLock::tryExclusive(lockFile_), std::system_error) << "a link is not followed";
}

}  // namespace
}  // namespace riro::platform
