#include "platform/CrossProcessNotificationCenter.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using namespace std::chrono_literals;
using riro::testing::TemporaryDirectory;

// Deliveries are asynchronous; a generous bound keeps a slow machine from failing the test
// while a lost notification still fails it.
constexpr auto kDeliveryBound = 10s;
// How long to wait before concluding that something was (correctly) not delivered.
constexpr auto kQuietPeriod = 300ms;

class CrossProcessNotificationCenterTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  std::filesystem::path notifyDir_ = dir_.path() / "notify";
};

TEST_F(CrossProcessNotificationCenterTest, OwnPostReachesOnlyObserversOfThatName) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::counting_semaphore<> woken(0);
  std::atomic<int> others = 0;
  center.addObserver("com.quillbeam.Harborlift.finderBackupDarwin", [&] { woken.release(); });
  center.addObserver("com.quillbeam.Harborlift.data.reports.changed", [&] { ++others; });

  center.post("com.quillbeam.Harborlift.finderBackupDarwin");
  ASSERT_TRUE(woken.try_acquire_for(kDeliveryBound));
  EXPECT_FALSE(woken.try_acquire_for(kQuietPeriod)) << "one post, one delivery";
  EXPECT_EQ(others, 0);

  center.post("com.quillbeam.Harborlift.finderBackupDarwin");
  EXPECT_TRUE(woken.try_acquire_for(kDeliveryBound)) << "a name can be posted again";
}

TEST_F(CrossProcessNotificationCenterTest, PostFromAnotherCentreOnTheSameDirectoryWakesObserver) {
  CrossProcessNotificationCenter observerSide(notifyDir_);
  CrossProcessNotificationCenter posterSide(notifyDir_);
  std::binary_semaphore woken(0);
  observerSide.addObserver("wake", [&] { woken.release(); });
  posterSide.post("wake");
  EXPECT_TRUE(woken.try_acquire_for(kDeliveryBound));
}

TEST_F(CrossProcessNotificationCenterTest, RemovedObserverIsNotCalledAgain) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::counting_semaphore<> removedCalls(0);
  std::binary_semaphore keeper(0);
  const auto removed = center.addObserver("wake", [&] { removedCalls.release(); });
  center.addObserver("wake", [&] { keeper.release(); });
  center.removeObserver(removed);
  center.removeObserver(removed);  // unknown ids are ignored
  center.post("wake");
  ASSERT_TRUE(keeper.try_acquire_for(kDeliveryBound));
  EXPECT_FALSE(removedCalls.try_acquire_for(kQuietPeriod));
}

TEST_F(CrossProcessNotificationCenterTest, ObserverMayPostAndRemoveItselfFromItsCallback) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::binary_semaphore second(0);
  std::atomic<int> firstCalls = 0;
  CrossProcessNotificationCenter::ObserverId first = 0;
  first = center.addObserver("first", [&] {
    ++firstCalls;
    center.removeObserver(first);
    center.post("second");
  });
  center.addObserver("second", [&] { second.release(); });
  center.post("first");
  ASSERT_TRUE(second.try_acquire_for(kDeliveryBound));
  center.post("first");
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(firstCalls, 1);
}

TEST_F(CrossProcessNotificationCenterTest, RemovalWaitsForARunningCallback) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::binary_semaphore started(0);
  std::atomic<bool> finished = false;
  const auto id = center.addObserver("slow", [&] {
    started.release();
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  center.post("slow");
  ASSERT_TRUE(started.try_acquire_for(kDeliveryBound));
  center.removeObserver(id);
  EXPECT_TRUE(finished) << "removeObserver returned while the callback still ran";
}

TEST_F(CrossProcessNotificationCenterTest, RejectsNamesThatCannotBeFiles) {
  CrossProcessNotificationCenter center(notifyDir_);
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string(256, 'x')}) {
    EXPECT_THROW(center.post(name), std::invalid_argument) << name;
    EXPECT_THROW(center.addObserver(name, [] {}), std::invalid_argument) << name;
  }
}

TEST_F(CrossProcessNotificationCenterTest, NotifyDirectoryIsPrivate) {
  CrossProcessNotificationCenter center(notifyDir_);
  center.post("wake");
  struct stat status {};
  ASSERT_EQ(::stat(notifyDir_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(CrossProcessNotificationCenterDefaults, DirectoryComesFromTheEnvironment) {
  using riro::testing::ScopedEnvironmentVariable;
  {
    ScopedEnvironmentVariable dir("HARBORLIFT_NOTIFY_DIR", "/somewhere/notify");
    EXPECT_EQ(CrossProcessNotificationCenter::defaultDirectory(), "/somewhere/notify");
  }
  ScopedEnvironmentVariable noDir("HARBORLIFT_NOTIFY_DIR", std::nullopt);
  {
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(CrossProcessNotificationCenter::defaultDirectory(), "/run/user/1000/harborlift/notify");
  }
  ScopedEnvironmentVariable noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  const auto fallback = CrossProcessNotificationCenter::defaultDirectory();
  EXPECT_EQ(fallback.filename(), "notify");
  EXPECT_EQ(fallback.parent_path().filename(), "harborlift-" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace riro::platform
