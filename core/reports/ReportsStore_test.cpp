#include "core/reports/ReportsStore.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <future>
#include <mutex>
#include <semaphore>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/Uuid.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using namespace std::chrono_literals;
using riro::testing::readFile;
using riro::testing::ScopedEnvironmentVariable;
using riro::testing::writeFile;
namespace fs = std::filesystem;

// Deliveries cross threads; the bound only stops a lost one from hanging the test.
constexpr auto kDeliveryBound = 10s;
// How long to wait before concluding that nothing (correctly) arrived.
constexpr auto kQuietPeriod = 300ms;

// 2024-12-01 12:00 EST. Ninety calendar days earlier in New York is 2024-09-02 12:00 EDT,
// which is 90 x 24 hours plus one hour before.
const Date kNow = Date::fromUnixSeconds(1733072400);
const Date kCutoffInNewYork = Date::fromUnixSeconds(1725292800);

BackupReport makeReport(Date createdAt, bool viewed = false) {
  return BackupReport(platform::makeUuid(), createdAt, true, 3, 10, 0, {},
                      {"/Users/ana/Documents"}, std::nullopt, viewed, ReportKind::backup, std::nullopt,
                      std::nullopt);
}

// Holds all free file descriptors but `spare` (below a lowered soft limit) while it lives, so
// every open in the process after the spare ones fails with "Too many open files" meanwhile.
class DescriptorsExhausted {
 public:
  explicit DescriptorsExhausted(std::size_t spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (; spare > 0 && !held_.empty(); --spare) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~DescriptorsExhausted() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

std::vector<BackupReport> makeReports(std::size_t count, Date createdAt) {
  std::vector<BackupReport> reports;
  for (std::size_t i = 0; i < count; ++i) reports.push_back(makeReport(createdAt.addingSeconds(-double(i))));
  return reports;
}

class ReportsStoreTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  ReportsStoreTest() {
    observer_ = center_.addObserver(std::string(ReportsStore::reportsChangedDarwinNotificationName),
                                    [this] { posted_.release(); });
  }
  ~ReportsStoreTest() override { center_.removeObserver(observer_); }

  std::unique_ptr<ReportsStore> makeStore(bool previewHost = false) {
    ReportsStore::Configuration configuration;
    configuration.storeURL = file_;
    configuration.previewHost = previewHost;
    configuration.notificationCenter = &center_;
    configuration.mainQueue = &main_;
    configuration.clock = [] { return kNow; };
    configuration.lockTimeoutSeconds = lockTimeoutSeconds_;
    configuration.output = [this](std::string_view line) {
      std::lock_guard lock(outputMutex_);
      output_.emplace_back(line);
    };
    auto store = std::make_unique<ReportsStore>(std::move(configuration));
    subscriptions_.push_back(store->subscribeReports([this](const std::vector<BackupReport>& reports) {
      ++publications_;
      published_ = reports;
    }));
    subscriptions_.push_back(store->subscribeObjectWillChange([this] { ++willChange_; }));
    publications_ = 0;  // not counting the value handed over on subscription
    return store;
  }

  // Drains the main queue until `count` publications in all have arrived.
  void awaitPublications(int count) {
    ASSERT_TRUE(main_.runUntil([&] { return publications_ >= count; }, kDeliveryBound))
        << "publications: " << publications_ << " of " << count;
  }
  // Drains the main queue until the published list is `expected`.
  void awaitPublished(const std::vector<BackupReport>& expected) {
    EXPECT_TRUE(main_.runUntil([&] { return published_ == expected; }, kDeliveryBound))
        << "published " << published_.size() << " reports";
  }
  void expectPosted() { EXPECT_TRUE(posted_.try_acquire_for(kDeliveryBound)) << "no change notification"; }
  void expectNotPosted() { EXPECT_FALSE(posted_.try_acquire_for(kQuietPeriod)) << "unexpected notification"; }

  std::vector<std::string> output() {
    std::lock_guard lock(outputMutex_);
    return output_;
  }
  std::vector<BackupReport> fileReports() { return decodeBackupReports(readFile(file_)); }

  ScopedEnvironmentVariable tz_{"TZ", "America/New_York"};
  double lockTimeoutSeconds_ = ReportsStore::defaultLockTimeoutSeconds;
  fs::path file_ = root() / "container" / "Library" / "Application Support" / "Harborlift" / "reports.json";
  platform::CrossProcessNotificationCenter center_{notifyDirectory()};
  platform::CrossProcessNotificationCenter::ObserverId observer_ = 0;
  std::counting_semaphore<> posted_{0};
  MainQueue main_;
  int publications_ = 0;  // main thread
  int willChange_ = 0;    // main thread
  std::vector<BackupReport> published_;
  std::vector<Subscription> subscriptions_;
  std::mutex outputMutex_;
  std::vector<std::string> output_;
};

TEST_F(ReportsStoreTest, SaveWritesPostsAndPublishesAndItsOwnReloadPublishesAgain) {
  auto store = makeStore();
  awaitPublications(1);  // the initial load of a missing file
  EXPECT_TRUE(published_.empty());
  EXPECT_FALSE(fs::exists(file_)) << "loading a missing file does not create it";
  EXPECT_TRUE(fs::is_directory(file_.parent_path()));

  const BackupReport report = makeReport(kNow);
  store->save(report);
  EXPECT_EQ(readFile(file_), encodeBackupReports(std::vector{report}));
  expectPosted();
  EXPECT_EQ(store->unreadCount(), 0) << "the published list lags until the main queue runs";
  EXPECT_TRUE(store->reports().empty());

  awaitPublications(2);
  EXPECT_EQ(store->reports(), std::vector{report});
  EXPECT_EQ(store->unreadCount(), 1);
  awaitPublications(3);  // the reload caused by its own notification
  EXPECT_EQ(published_, std::vector{report});
  EXPECT_EQ(willChange_, publications_);
  expectNotPosted();  // the reload trimmed nothing, so it wrote nothing

  store.reset();
  main_.runPending();  // publications queued for a store that is gone do nothing
  EXPECT_TRUE(output().empty());
}

TEST_F(ReportsStoreTest, HistoryKeepsTheFiftyMostRecentlySaved) {
  // 60 reports in the file: the load trims to 50, rewrites and posts; the reload that follows
  // has nothing to trim and writes nothing.
  fs::create_directories(file_.parent_path());
  const auto sixty = makeReports(60, kNow);
  writeFile(file_, encodeBackupReports(sixty));
  auto store = makeStore();
  expectPosted();
  awaitPublications(2);
  expectNotPosted();
  const std::vector<BackupReport> fifty(sixty.begin(), sixty.begin() + 50);
  EXPECT_EQ(fileReports(), fifty);

  // Saving inserts at the front whatever its date; the oldest-saved one goes.
  const BackupReport older = makeReport(kNow.addingSeconds(-86400));
  store->save(older);
  const auto saved = fileReports();
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved.front(), older);
  EXPECT_EQ(saved.back(), sixty[48]);
}

TEST_F(ReportsStoreTest, RetentionCutoffIsNinetyCalendarDaysInTheUsersTimeZone) {
  EXPECT_EQ(ReportsStore::reportHistoryRetentionCutoff(kNow), kCutoffInNewYork);
  {
    ScopedEnvironmentVariable utc("TZ", "UTC");
    EXPECT_EQ(ReportsStore::reportHistoryRetentionCutoff(kNow), kNow.addingSeconds(-90 * 86400.0));
  }
  EXPECT_EQ(ReportsStore::reportHistoryRetentionCutoff(Date::fromUnixSeconds(1e300)), Date::distantPast());

  auto store = makeStore();
  const BackupReport atCutoff = makeReport(kCutoffInNewYork);
  const BackupReport withinCalendarDays = makeReport(kCutoffInNewYork.addingSeconds(1800));
  const BackupReport justBefore = makeReport(kCutoffInNewYork.addingSeconds(-0.001));
  store->save(atCutoff);
  store->save(withinCalendarDays);
  store->save(justBefore);  // removed at once, yet written and announced
  expectPosted();
  EXPECT_EQ(fileReports(), (std::vector{withinCalendarDays, atCutoff}));
  awaitPublished({withinCalendarDays, atCutoff});

  // Reports that aged past the cutoff in the file go on load, which rewrites the file.
  store.reset();
  writeFile(file_, encodeBackupReports(std::vector{atCutoff, justBefore, withinCalendarDays}));
  auto reloaded = makeStore();
  awaitPublications(1);
  EXPECT_EQ(published_, (std::vector{atCutoff, withinCalendarDays}));
  EXPECT_EQ(fileReports(), published_);
}

TEST_F(ReportsStoreTest, ViewedFlagsAndRemoveAllWriteOnlyWhenTheySay) {
  auto store = makeStore();
  store->markAllAsViewed();  // empty history: nothing to change
  store->setViewed(Uuid(), true);
  expectNotPosted();
  EXPECT_FALSE(fs::exists(file_));

  store->removeAll();  // always writes, even when empty
  EXPECT_EQ(readFile(file_), "[]");
  expectPosted();

  const BackupReport seen = makeReport(kNow, /*viewed=*/true);
  const BackupReport unseen = makeReport(kNow);
  // Each post is awaited before the next change, so no two are folded into one delivery.
  store->save(seen);
  expectPosted();
  store->save(unseen);
  expectPosted();
  awaitPublished({unseen, seen});
  EXPECT_EQ(store->unreadCount(), 1);

  store->setViewed(platform::makeUuid(), true);  // unknown id
  expectNotPosted();

  store->setViewed(seen.id, true);  // known id, unchanged flag: still written
  expectPosted();

  const auto lowerCaseId = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  store->setViewed(*Uuid::fromString(lowerCaseId(seen.id.toString())), false);
  expectPosted();
  EXPECT_FALSE(fileReports()[1].viewed);

  store->markAllAsViewed();
  expectPosted();
  for (const auto& report : fileReports()) EXPECT_TRUE(report.viewed);
  store->markAllAsViewed();  // nothing left to mark
  expectNotPosted();

  ASSERT_TRUE(main_.runUntil([&] { return store->unreadCount() == 0 && published_.size() == 2; }, kDeliveryBound));

  store->removeAll();
  EXPECT_EQ(readFile(file_), "[]");
  expectPosted();
  awaitPublished({});
}

TEST_F(ReportsStoreTest, UnreadableHistoryLoadsEmptyAndIsKeptBeforeTheFirstWrite) {
  fs::create_directories(file_.parent_path());
  const auto valid = makeReports(2, kNow);
  nlohmann::json array = nlohmann::json::parse(encodeBackupReports(valid));
  array[1]["kind"] = "archive";  // a kind this version does not know
  const std::string original = array.dump();
  writeFile(file_, original);

  auto store = makeStore();
  awaitPublications(1);
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(store->unreadCount(), 0);
  EXPECT_EQ(readFile(file_), original) << "loading leaves the file alone";
  expectNotPosted();

  const BackupReport report = makeReport(kNow);
  store->save(report);
  const fs::path kept = file_.string() + ".unreadable";
  EXPECT_EQ(readFile(kept), original);
  EXPECT_EQ(fileReports(), std::vector{report});
  EXPECT_EQ(output(), std::vector<std::string>{"[ReportsStore] Kept unreadable history as " + kept.string()});

  // A newer unreadable history replaces the kept one; a readable file keeps nothing.
  store->save(makeReport(kNow));
  EXPECT_EQ(output().size(), 1u);
  writeFile(file_, "not json");
  store->save(makeReport(kNow));
  EXPECT_EQ(readFile(kept), "not json");
  EXPECT_EQ(fileReports().size(), 1u) << "the change applies to the newest history, which was empty";
}

TEST_F(ReportsStoreTest, FailedWriteIsLoggedNotAnnouncedAndTheChangeStandsInMemory) {
  // The history's directory is a file: nothing can be written below it.
  fs::create_directories(file_.parent_path().parent_path());
  writeFile(file_.parent_path(), "in the way");
  auto store = makeStore();
  const BackupReport first = makeReport(kNow);
  store->save(first);
  expectNotPosted();
  const auto lines = output();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "[ReportsStore] Failed to save reports to " + file_.string() + ": ";
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
  EXPECT_GT(lines[0].size(), prefix.size()) << "the error is described";
  awaitPublished({first});

  // A reload of the unchanged (still missing) file keeps the change that is not written yet.
  const int before = publications_;
  center_.post(ReportsStore::reportsChangedDarwinNotificationName);
  expectPosted();
  awaitPublications(before + 1);
  EXPECT_EQ(published_, std::vector{first});

  // Once writing works again the earlier change is written with the next one.
  fs::remove(file_.parent_path());
  fs::create_directory(file_.parent_path());
  const BackupReport second = makeReport(kNow);
  store->save(second);
  expectPosted();
  EXPECT_EQ(fileReports(), (std::vector{second, first}));
}

TEST_F(ReportsStoreTest, AHistoryThatCannotBeReadNowIsNeitherEmptiedNorReplaced) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks need descriptors of their own and fail once none are left; the
  // default build runs this test.
  GTEST_SKIP() << "needs every descriptor, which the sanitizer runtime competes for";
#endif
  fs::create_directories(file_.parent_path());
  const auto earlier = makeReports(2, kNow);
  writeFile(file_, encodeBackupReports(earlier));
  auto store = makeStore();
  awaitPublished(earlier);

  const BackupReport first = makeReport(kNow);
  {
    const DescriptorsExhausted exhausted(/*spare=*/1);  // for the lock file; none to read
    store->save(first);
  }
  EXPECT_EQ(fileReports(), earlier) << "the file is left as it was";
  EXPECT_FALSE(fs::exists(file_.string() + ".unreadable")) << "a file that could not be read is no bad file";
  EXPECT_EQ(output(), std::vector<std::string>{"[ReportsStore] Failed to save reports to " + file_.string() +
                                               ": cannot read the current history: Too many open files"});
  awaitPublished({first, earlier[0], earlier[1]});

  const BackupReport second = makeReport(kNow);
  store->save(second);
  EXPECT_EQ(fileReports(), (std::vector{second, first, earlier[0], earlier[1]}));
}

TEST_F(ReportsStoreTest, AReportWithoutAFiniteTimeIsRefusedAndChangesNothing) {
  auto store = makeStore();
  for (const double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const BackupReport report = makeReport(Date::fromReferenceSeconds(seconds));
    EXPECT_NO_THROW(store->save(report)) << seconds;
    ASSERT_FALSE(output().empty());
    EXPECT_EQ(output().back(),
              "[ReportsStore] Refused report " + report.id.toString() + ": createdAt is not a finite number");
  }
  EXPECT_EQ(output().size(), 3u);
  EXPECT_FALSE(fs::exists(file_));
  expectNotPosted();
}

TEST_F(ReportsStoreTest, ALockHeldTooLongDelaysAChangeOnlyBrieflyAndIsLoggedOncePerEpisode) {
  lockTimeoutSeconds_ = 0.2;
  auto store = makeStore();
  awaitPublications(1);
  const fs::path lockFile = file_.string() + ".lock";
  std::optional<platform::FileLock> held = platform::FileLock::exclusive(lockFile);

  const BackupReport first = makeReport(kNow);
  const auto start = std::chrono::steady_clock::now();
  auto saving = std::async(std::launch::async, [&] { store->save(first); });
  const bool bounded = saving.wait_for(kDeliveryBound) == std::future_status::ready;
  EXPECT_TRUE(bounded) << "a held lock blocks the change";
  if (!bounded) held.reset();
  saving.get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(fileReports(), std::vector{first}) << "written without the lock";

  const BackupReport second = makeReport(kNow);
  store->save(second);  // the same episode: not logged again
  const std::string line =
      "[ReportsStore] Cannot lock " + lockFile.string() + ": still held by another writer after 200 ms; going on without it";
  EXPECT_EQ(output(), std::vector{line});

  held.reset();
  store->save(makeReport(kNow));
  EXPECT_EQ(output().size(), 1u);
  held = platform::FileLock::exclusive(lockFile);
  store->save(makeReport(kNow));  // a new episode
  EXPECT_EQ(output(), (std::vector{line, line}));
  EXPECT_EQ(fileReports().size(), 4u);
}

TEST_F(ReportsStoreTest, AConfigurationWithoutItsServicesIsRefused) {
  ReportsStore::Configuration noCenter;
  noCenter.storeURL = file_;
  noCenter.mainQueue = &main_;
  ReportsStore::Configuration noQueue;
  noQueue.storeURL = file_;
  noQueue.notificationCenter = &center_;
  for (auto* configuration : {&noCenter, &noQueue}) {
    EXPECT_THROW(ReportsStore{std::move(*configuration)}, std::invalid_argument);
  }
}

TEST_F(ReportsStoreTest, AHistoryThatCannotBeKeptIsNotOverwritten) {
  fs::create_directories(file_);  // a directory where the file should be
  auto store = makeStore();
  store->save(makeReport(kNow));
  expectNotPosted();
  ASSERT_EQ(output().size(), 1u);
  EXPECT_NE(output()[0].find("Failed to save reports to " + file_.string()), std::string::npos) << output()[0];
  EXPECT_NE(output()[0].find("cannot keep the unreadable history"), std::string::npos) << output()[0];
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(ReportsStoreTest, AnotherStoreOnTheFileReloadsOnTheNotification) {
  auto writer = makeStore();
  ReportsStore::Configuration configuration;
  configuration.storeURL = file_;
  platform::CrossProcessNotificationCenter otherCenter(notifyDirectory());
  MainQueue otherMain;
  configuration.notificationCenter = &otherCenter;
  configuration.mainQueue = &otherMain;
  ReportsStore reader(std::move(configuration));

  const BackupReport report = makeReport(Date::now());
  writer->save(report);
  EXPECT_TRUE(otherMain.runUntil([&] { return reader.reports() == std::vector{report}; }, kDeliveryBound));
}

TEST_F(ReportsStoreTest, ConcurrentWritersOnOneFileLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kSavesEach = 10;
  std::vector<std::unique_ptr<ReportsStore>> stores;
  for (int i = 0; i < kWriters; ++i) stores.push_back(makeStore());
  std::vector<std::thread> threads;
  std::mutex savedMutex;
  std::vector<Uuid> saved;
  for (auto& store : stores) {
    threads.emplace_back([&, s = store.get()] {
      for (int i = 0; i < kSavesEach; ++i) {
        BackupReport report = makeReport(kNow);
        {
          std::lock_guard lock(savedMutex);
          saved.push_back(report.id);
        }
        s->save(std::move(report));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<Uuid> inFile;
  for (const auto& report : fileReports()) inFile.push_back(report.id);
  std::sort(inFile.begin(), inFile.end());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(inFile, saved);
}

TEST_F(ReportsStoreTest, SaveAsyncCompletesOnceSaved) {
  auto store = makeStore();
  const BackupReport report = makeReport(kNow);
  asio::io_context io;
  std::future<void> done = asio::co_spawn(io, store->saveAsync(report), asio::use_future);
  io.run();
  done.get();
  EXPECT_EQ(fileReports(), std::vector{report});
}

TEST_F(ReportsStoreTest, PreviewHostNeitherLoadsNorObserves) {
  fs::create_directories(file_.parent_path());
  writeFile(file_, encodeBackupReports(makeReports(3, kNow)));
  auto store = makeStore(/*previewHost=*/true);
  center_.post(ReportsStore::reportsChangedDarwinNotificationName);
  expectPosted();
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(main_.runPending(), 0u) << "no load at start, no reload on notifications";

  const BackupReport report = makeReport(kNow);
  store->save(report);
  expectPosted();
  EXPECT_EQ(fileReports(), std::vector{report}) << "starts from its own empty history";
  awaitPublished({report});
}

TEST_F(ReportsStoreTest, TheFileFollowsTheGroupElseTheDocumentsDirectory) {
  ScopedEnvironmentVariable noUserDirs("XDG_CONFIG_HOME", std::nullopt);
  const fs::path suffix = fs::path("Library") / "Application Support" / "Harborlift" / "reports.json";
  EXPECT_EQ(ReportsStore::defaultStoreURL(false, std::nullopt),
            containersRoot() / "group.com.quillbeam.Harborlift" / suffix);
  EXPECT_EQ(ReportsStore::defaultStoreURL(false, "group.com.quillbeam.Harborlift.mas"),
            containersRoot() / "group.com.quillbeam.Harborlift.mas" / suffix);
  // A group the platform has no container for (the empty identifier counts as given).
  EXPECT_EQ(ReportsStore::defaultStoreURL(false, ""), root() / "home" / "Documents" / suffix);

  ScopedEnvironmentVariable tmpdir("TMPDIR", root().string());
  EXPECT_EQ(ReportsStore::defaultStoreURL(true, std::nullopt),
            root() / ("harborlift-" + std::to_string(::geteuid())) / "reports_preview.json");

  // This test program runs outside any bundle and is no preview host.
  const auto shared = ReportsStore::sharedConfiguration();
  EXPECT_FALSE(shared.previewHost);
  EXPECT_EQ(shared.storeURL, containersRoot() / "group.com.quillbeam.Harborlift" / suffix);
  EXPECT_EQ(shared.notificationCenter, &platform::CrossProcessNotificationCenter::shared());
  EXPECT_EQ(shared.mainQueue, &MainQueue::main());
}

TEST_F(ReportsStoreTest, PreviewHostsAreRecognisedExactly) {
  struct Case {
    const char* variable;
    const char* value;
    const char* processName;
    bool preview;
  };
  const Case cases[] = {
      {"XCODE_RUNNING_FOR_PREVIEWS", "1", "Harborlift", true},
      {"XCODE_RUNNING_FOR_PREVIEWS", "true", "Harborlift", false},
      {"ENABLE_PREVIEWS", "1", "Harborlift", true},
      {"ENABLE_PREVIEWS", "01", "Harborlift", false},
      {"XCODE_RUNNING_FOR_PLAYGROUNDS", "1", "Harborlift", true},
      {"XPC_SERVICE_NAME", "com.apple.dt.Xcode.Previews.agent", "Harborlift", true},
      {"XPC_SERVICE_NAME", "com.apple.dt.xcode.previews", "Harborlift", false},
      {nullptr, nullptr, "HarborliftPreviewHost", true},
      {nullptr, nullptr, "harborlift-preview", false},
      {nullptr, nullptr, "Harborlift", false},
  };
  for (const Case& c : cases) {
    std::optional<ScopedEnvironmentVariable> variable;
    if (c.variable != nullptr) variable.emplace(c.variable, c.value);
    EXPECT_EQ(ReportsStore::isPreviewHost(c.processName), c.preview)
        << (c.variable ? c.variable : "") << "=" << (c.value ? c.value : "") << " " << c.processName;
  }
}

}  // namespace
}  // namespace riro
