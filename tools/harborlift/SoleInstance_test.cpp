#include "tools/harborlift/SoleInstance.hpp"

#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileLock.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using riro::platform::FileLock;

class SoleInstanceTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory dir_;
  std::filesystem::path lockFile_ = dir_.path() / ".harborlift-app.lock";
};

TEST_F(SoleInstanceTest, SecondStartRunsNothingAndTheLockNamesTheHolder) {
  int sessions = 0;
  const bool ran = runAsSoleInstance(
      lockFile_,
      [&] {
        ++sessions;
        EXPECT_EQ(riro::testing::readFile(lockFile_), std::to_string(::getpid()) + "\n");
        const auto secondSession = [] {
          ADD_FAILURE() << "a second instance ran";
          return true;
        };
        EXPECT_FALSE(runAsSoleInstance(lockFile_, secondSession, [] { return false; }));
        return false;
      },
      [] { return false; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(sessions, 1);
  EXPECT_TRUE(FileLock::tryExclusive(lockFile_)) << "the lock is let go at the end";
}

// A hand-off arrives as a session ends: its start finds the lock still taken and only posts a
// wake-up that no one observes any more. Its entry must not wait for the next start.
TEST_F(SoleInstanceTest, WorkThatArrivedWhileQuittingGetsAnotherSession) {
  struct Case {
    std::string what;
    bool endedBySignal;
    bool otherTakesTheLock;  // a start right after the lock was let go
    int sessions;
  };
  const Case cases[] = {
      {"arrived while quitting", false, false, 2},
      {"a new start holds the lock and takes it", false, true, 1},
      {"a termination signal ends it anyway", true, false, 1},
  };
  for (const Case& c : cases) {
    bool waiting = false;
    int sessions = 0;
    std::optional<FileLock> other;
    const bool ran = runAsSoleInstance(
        lockFile_,
        [&] {
          if (++sessions == 1) {
            waiting = true;
            EXPECT_FALSE(FileLock::tryExclusive(lockFile_)) << c.what;
          } else {
            waiting = false;  // this session drained it
          }
          return c.endedBySignal;
        },
        [&] {
          if (c.otherTakesTheLock) other = FileLock::tryExclusive(lockFile_);
          return waiting;
        });
    EXPECT_TRUE(ran) << c.what;
    EXPECT_EQ(sessions, c.sessions) << c.what;
    other.reset();
  }
}

}  // namespace
}  // namespace harborlift
