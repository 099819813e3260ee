/*
 * Tests for CrossProcessNotificationCenter. Each test builds centres on a fresh "notify" path
 * inside its own temporary directory. Delivery is asynchronous, so callbacks release semaphores or
 * bump atomics that the test thread waits on: kDeliveryBound limits a wait that must succeed, and
 * kQuietPeriod is how long a wait must stay empty before nothing counts as delivered. The refusal
 * tests prepare a bad directory first. They then check that post() and addObserver() both throw
 * and that no notification file was made.
 */
#include "platform/CrossProcessNotificationCenter.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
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

// Each test gets a new temporary directory, so notification names and directory modes never carry
// over from one test to the next.
class CrossProcessNotificationCenterTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  // The notify directory does not exist yet; the centre creates it on first use.
  std::filesystem::path notifyDir_ = dir_.path() / "notify";
};

// Two observers on different names: only the posted name's callback may run, and it must run
// exactly once per post.
TEST_F(CrossProcessNotificationCenterTest, OwnPostReachesOnlyObserversOfThatName) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::counting_semaphore<> woken(0);
  std::atomic<int> others = 0;
  center.addObserver("com.quillbeam.Harborlift.finderBackupDarwin", [&] { woken.release(); });
  center.addObserver("com.quillbeam.Harborlift.data.reports.changed", [&] { ++others; });

  center.post("com.quillbeam.Harborlift.finderBackupDarwin");
  ASSERT_TRUE(woken.try_acquire_for(kDeliveryBound));
  // After the first release, a second wait that stays empty for kQuietPeriod shows that a single
  // post was not delivered twice.
  EXPECT_FALSE(woken.try_acquire_for(kQuietPeriod)) << "one post, one delivery";
  EXPECT_EQ(others, 0);

  // A second post of the same name must wake the observer again, so one post does not use up a
  // name.
  center.post("com.quillbeam.Harborlift.finderBackupDarwin");
  EXPECT_TRUE(woken.try_acquire_for(kDeliveryBound)) << "a name can be posted again";
}

// Two centres on one directory stand in for two processes sharing it; the observer is on one and
// the post comes from the other.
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
  // The id is kept so the observer can be removed before anything is posted.
  const auto removed = center.addObserver("wake", [&] { removedCalls.release(); });
  center.addObserver("wake", [&] { keeper.release(); });
  center.removeObserver(removed);
  // Removing the same id a second time must be a no-op, not an error.
  center.removeObserver(removed);  // unknown ids are ignored
  center.post("wake");
  // Waiting for the keeper first proves the post was delivered, so the quiet wait that follows
  // really tests that the removed observer stayed silent.
  ASSERT_TRUE(keeper.try_acquire_for(kDeliveryBound));
  EXPECT_FALSE(removedCalls.try_acquire_for(kQuietPeriod));
}

// Re-entry from the delivery thread: the callback removes itself and posts another name. Both must
// work, and the self-removal must stop later calls.
TEST_F(CrossProcessNotificationCenterTest, ObserverMayPostAndRemoveItselfFromItsCallback) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::binary_semaphore second(0);
  std::atomic<int> firstCalls = 0;
  // Captured by reference and read only when the callback runs, which is after addObserver has
  // stored the real id.
  CrossProcessNotificationCenter::ObserverId first = 0;
  first = center.addObserver("first", [&] {
    ++firstCalls;
    center.removeObserver(first);
    center.post("second");
  });
  center.addObserver("second", [&] { second.release(); });
  center.post("first");
  ASSERT_TRUE(second.try_acquire_for(kDeliveryBound));
  // Posted after the observer removed itself; the sleep gives any wrongful delivery time to happen
  // before the count is checked.
  center.post("first");
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(firstCalls, 1);
}

// removeObserver called while the callback is inside its 200 ms sleep must block until the
// callback returns.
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
  // Removal starts only once the callback is known to be running, so the removal really overlaps
  // it.
  ASSERT_TRUE(started.try_acquire_for(kDeliveryBound));
  center.removeObserver(id);
  // Read right after removeObserver returns; if removal had not waited, finished would still be
  // false.
  EXPECT_TRUE(finished) << "removeObserver returned while the callback still ran";
}

// An exception leaves the scope, and ScopedObserver's destructor must still remove the observer.
TEST_F(CrossProcessNotificationCenterTest, ScopedObserverEndsWhenItsScopeIsLeftByAnException) {
  CrossProcessNotificationCenter center(notifyDir_);
  std::atomic<int> calls = 0;
  try {
    const CrossProcessNotificationCenter::ScopedObserver observer(center, "wake", [&] { ++calls; });
    throw std::runtime_error("the command failed");
  } catch (const std::runtime_error&) {
  }
  std::counting_semaphore<> later(0);
  // A second observer on the same name acts as a witness: its callback running proves the post was
  // handled, so a calls count of 0 means the first observer was gone.
  const CrossProcessNotificationCenter::ScopedObserver witness(center, "wake", [&] { later.release(); });
  center.post("wake");
  ASSERT_TRUE(later.try_acquire_for(kDeliveryBound));
  EXPECT_EQ(calls, 0);
}

TEST_F(CrossProcessNotificationCenterTest, RejectsNamesThatCannotBeFiles) {
  CrossProcessNotificationCenter center(notifyDir_);
  // Each entry breaks one naming rule: empty, ".", "..", a slash, and 256 bytes, one more than the
  // 255 allowed.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string(256, 'x')}) {
    EXPECT_THROW(center.post(name), std::invalid_argument) << name;
    // addObserver applies the same name check as post.
    EXPECT_THROW(center.addObserver(name, [] {}), std::invalid_argument) << name;
  }
}

TEST_F(CrossProcessNotificationCenterTest, NotifyDirectoryIsPrivate) {
  CrossProcessNotificationCenter center(notifyDir_);
  // The post is what creates the directory; its mode must then be exactly 0700.
  center.post("wake");
  struct stat status {};
  ASSERT_EQ(::stat(notifyDir_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// A directory that someone else made or can reach into is refused whether this centre would
// create it or finds it there, and nothing is posted through it.
TEST_F(CrossProcessNotificationCenterTest, RefusesADirectoryThatIsNotPrivatelyOurs) {
  // The cases that need root are skipped for other users, because only root can chown a directory
  // to another uid.
  const bool root = ::geteuid() == 0;
  // The uid the root-only cases give away; the expected refusal texts quote the same number.
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    std::string what;
    bool needsRoot;  // only root can hand a directory to another user
    std::function<void(const std::filesystem::path& parent, const std::filesystem::path& notify)> arrange;
    // A substring the refusal message must contain, naming the reason.
    std::string named;  // a piece of the refusal
  };
  // Each case damages one property the header requires: mode, being a real directory, a parent
  // others can write to, or ownership.
  const Case cases[] = {
      {"open to everyone", false,
       [](const auto&, const auto& notify) {
         std::filesystem::create_directories(notify);
         ::chmod(notify.c_str(), 0777);
       },
       "mode 0777"},
      {"readable by others", false,
       [](const auto&, const auto& notify) {
         std::filesystem::create_directories(notify);
         ::chmod(notify.c_str(), 0755);
       },
       "mode 0755"},
      {"a link to a private directory", false,
       [this](const auto&, const auto& notify) {
         // The link target is itself private (0700), so the refusal can only come from notify
         // being a symbolic link.
         std::filesystem::create_directories(dir_.path() / "real");
         ::chmod((dir_.path() / "real").c_str(), 0700);
         std::filesystem::create_directories(notify.parent_path());
         std::filesystem::create_directory_symlink(dir_.path() / "real", notify);
       },
       "not a directory"},
      {"in a parent others may write to", false,
       [](const auto& parent, const auto&) {
         // The parent is world-writable without the sticky bit, unlike the sticky parent accepted
         // in the next test.
         std::filesystem::create_directories(parent);
         ::chmod(parent.c_str(), 0777);
       },
       "mode 0777"},
      {"another user's", true,
       [](const auto&, const auto& notify) {
         std::filesystem::create_directories(notify);
         ::chmod(notify.c_str(), 0700);
         ASSERT_EQ(::chown(notify.c_str(), kOtherUser, kOtherUser), 0);
       },
       "another user (uid 65534)"},
      {"in another user's parent", true,
       [](const auto& parent, const auto&) {
         // Only the parent is chowned; notify does not exist, so the refusal comes from checking
         // the parent before the directory is created.
         std::filesystem::create_directories(parent);
         ASSERT_EQ(::chown(parent.c_str(), kOtherUser, kOtherUser), 0);
       },
       "belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    // Each case gets its own parent directory, named after the case, so no case affects another.
    const auto parent = dir_.path() / c.what;
    const auto notify = parent / "notify";
    c.arrange(parent, notify);
    // Construction must succeed; the refusal comes only when post or addObserver first uses the
    // directory.
    CrossProcessNotificationCenter center(notify);
    try {
      center.post("wake");
      // Reached only if post did not throw, which is a failure.
      ADD_FAILURE() << c.what << ": posted";
    } catch (const std::system_error& error) {
      // The error must be EPERM and must name both the directory and the reason.
      EXPECT_EQ(error.code(), std::errc::operation_not_permitted) << c.what;
      EXPECT_NE(std::string(error.what()).find(notify.string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
    EXPECT_THROW(center.addObserver("wake", [] {}), std::system_error) << c.what;
    // No file for the name may appear, showing that nothing was posted through the refused
    // directory.
    EXPECT_FALSE(std::filesystem::exists(notify / "wake")) << c.what;
  }
}

// A missing parent is created with mode 0700. A world-writable parent with the sticky bit (01777)
// is accepted.
TEST_F(CrossProcessNotificationCenterTest, MakesAMissingParentPrivateAndAcceptsAStickySharedOne) {
  const auto made = dir_.path() / "harborlift-test" / "notify";
  // A temporary centre, destroyed at the end of the statement once its post has created both
  // directory levels.
  CrossProcessNotificationCenter(made).post("wake");
  struct stat status {};
  ASSERT_EQ(::stat(made.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // Like /tmp: everyone may write, but only the owner of an entry may rename or remove it.
  const auto sticky = dir_.path() / "tmp";
  std::filesystem::create_directories(sticky);
  ::chmod(sticky.c_str(), 01777);
  // The sticky exception lets a shared temp directory hold per-user notify directories.
  EXPECT_NO_THROW(CrossProcessNotificationCenter(sticky / "notify").post("wake"));
}

// Checks the lookup order: HARBORLIFT_NOTIFY_DIR first, then XDG_RUNTIME_DIR plus
// harborlift/notify, then a uid-named directory in the temp dir.
TEST(CrossProcessNotificationCenterDefaults, DirectoryComesFromTheEnvironment) {
  using riro::testing::ScopedEnvironmentVariable;
  {
    ScopedEnvironmentVariable dir("HARBORLIFT_NOTIFY_DIR", "/somewhere/notify");
    EXPECT_EQ(CrossProcessNotificationCenter::defaultDirectory(), "/somewhere/notify");
  }
  // noDir and noRuntime stay in scope for the rest of the test, so each later lookup falls through
  // to the next source.
  ScopedEnvironmentVariable noDir("HARBORLIFT_NOTIFY_DIR", std::nullopt);
  {
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(CrossProcessNotificationCenter::defaultDirectory(), "/run/user/1000/harborlift/notify");
  }
  ScopedEnvironmentVariable noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  const auto fallback = CrossProcessNotificationCenter::defaultDirectory();
  EXPECT_EQ(fallback.filename(), "notify");
  // Only the last two path components are checked, because the temp directory itself depends on
  // the environment.
  EXPECT_EQ(fallback.parent_path().filename(), "harborlift-" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace riro::platform
