// Every writer against a failing system call at each point of its work: the Nth open, read,
// write, fsync or rename touching its directory fails with EIO or ENOSPC, for every N the
// operation reaches. After each, the files are as before byte for byte when the operation
// reported the failure (or hold the whole change when it reported success), no temporary file
// remains, and the same operation without a fault then succeeds.
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/MainQueue.hpp"
#include "core/handoff/FinderBackupInbox.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "core/providers/StorageError.hpp"
#include "core/reports/ReportsStore.hpp"
#include "core/scheduling/LaunchAgentHelper.hpp"
#include "core/scheduling/LaunchAgentKeys.hpp"
#include "core/scheduling/LaunchAgentTestHelper.hpp"
#include "core/transfers/ReconciliationHelpers.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/Sha256.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Uuid.hpp"
#include "testing/FaultInjection.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
using platform::PropertyList;

// Every regular file under a directory by its relative path, with its bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& directory) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), directory).string()] = readFile(entry.path());
  }
  return files;
}

bool isTemporary(const std::string& relativePath) {
  const std::string name = fs::path(relativePath).filename().string();
  return name.starts_with(".") && name.ends_with(".tmp");
}

// One operation on a directory prepared for it, which may be attempted again.
class Subject {
 public:
  virtual ~Subject() = default;
  // True when the operation reports success; false when it reports the failure the way it
  // documents (any other exception fails the test).
  virtual bool attempt() = 0;
  // After a successful attempt: what the files must hold, given those before the first.
  virtual void expectDone(const Snapshot& before, const Snapshot& now) = 0;
  // Whether an attempt may report the failure of `call` after making its whole change (a
  // flush after the change, whose outcome cannot be known); the caller then repeats it.
  virtual bool mayBeDoneDespiteFailing(const std::string& /*call*/) const { return false; }
};

struct WriterCase {
  std::string name;
  // Prepares `data` (through the code under test, without faults) and returns the operation
  // on it; `scratch` is a directory beside it for anything that is not under test.
  std::function<std::unique_ptr<Subject>(const fs::path& data, const fs::path& scratch)> make;
};

std::ostream& operator<<(std::ostream& out, const WriterCase& writer) { return out << writer.name; }

// --- The writers ---

class InboxWrite : public Subject {
 public:
  explicit InboxWrite(fs::path container) : container_(std::move(container)) {
    FinderBackupInbox::writePath("/srv/earlier", container_);
  }
  bool attempt() override {
    try {
      FinderBackupInbox::writePath("/srv/chosen", container_);
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void expectDone(const Snapshot& before, const Snapshot& now) override {
    int added = 0;
    for (const auto& [path, bytes] : now) {
      if (!path.ends_with(FinderBackupInbox::pathEntrySuffix)) continue;
      if (before.contains(path)) {
        EXPECT_EQ(bytes, before.at(path)) << path;
      } else {
        EXPECT_EQ(bytes, "/srv/chosen") << path;
        ++added;
      }
    }
    EXPECT_GE(added, 1);
  }

 private:
  fs::path container_;
};

class ReportsSave : public Subject {
 public:
  ReportsSave(const fs::path& directory, const fs::path& scratch)
      : file_(directory / ReportsStore::historyFileName), center_(scratch / "notify") {
    std::vector<BackupReport> earlier;
    for (int i = 0; i < 3; ++i) earlier.push_back(report(/*viewed=*/true));
    fs::create_directories(directory);
    writeFile(file_, encodeBackupReports(earlier));
    ReportsStore::Configuration configuration;
    configuration.storeURL = file_;
    configuration.notificationCenter = &center_;
    configuration.mainQueue = &main_;
    configuration.output = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    };
    store_ = std::make_unique<ReportsStore>(std::move(configuration));
    store_->markAllAsViewed();  // waits for the initial load; changes nothing
  }
  bool attempt() override {
    const std::size_t logged = log().size();
    store_->save(chosen_);
    const auto lines = log();
    for (std::size_t i = logged; i < lines.size(); ++i) {
      if (lines[i].starts_with("[ReportsStore] Failed to save reports to " + file_.string() + ": ")) return false;
    }
    return true;
  }
  void expectDone(const Snapshot& before, const Snapshot& now) override {
    const std::string name = file_.filename().string();
    const auto reports = decodeBackupReports(now.at(name));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), chosen_);
    // The earlier history is still in the file, or, when a read of it failed and it counted as
    // unreadable, kept aside byte for byte.
    const auto earlier = decodeBackupReports(before.at(name));
    const bool inFile = reports.size() > earlier.size() &&
                        std::equal(earlier.begin(), earlier.end(), reports.end() - earlier.size());
    const auto kept = now.find(name + std::string(ReportsStore::unreadableSuffix));
    EXPECT_TRUE(inFile || (kept != now.end() && kept->second == before.at(name)));
  }

 private:
  static BackupReport report(bool viewed) {
    return BackupReport(platform::makeUuid(), Date::now(), true, 3, 10, 0, {}, {"/srv/folder"}, std::nullopt, viewed,
                        ReportKind::backup, std::nullopt, std::nullopt);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  fs::path file_;
  platform::CrossProcessNotificationCenter center_;
  MainQueue main_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  BackupReport chosen_ = report(/*viewed=*/false);
  std::unique_ptr<ReportsStore> store_;
};

constexpr std::string_view kDomain = "com.quillbeam.Harborlift";

PropertyList::Dictionary earlierDefaults() {
  return {{"LastBackup", PropertyList(std::int64_t{42})}, {"Destination", PropertyList(std::string("/srv/backups"))}};
}

class DefaultsWrite : public Subject {
 public:
  explicit DefaultsWrite(const fs::path& directory) : defaults_(std::string(kDomain), directory) {
    for (const auto& [key, value] : earlierDefaults()) defaults_.setObject(key, value);
  }
  bool attempt() override {
    try {
      defaults_.setObject("Interval", PropertyList(std::int64_t{3600}));
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const platform::PropertyListError&) {  // the file could not be read: left unchanged
      return false;
    }
  }
  void expectDone(const Snapshot&, const Snapshot& now) override {
    auto expected = earlierDefaults();
    expected.emplace("Interval", PropertyList(std::int64_t{3600}));
    EXPECT_EQ(PropertyList::parse(now.at(std::string(kDomain) + ".plist")), PropertyList(expected));
    EXPECT_EQ(PropertyList(defaults_.dictionaryRepresentation()), PropertyList(expected));
  }

 private:
  platform::PersistentUserDefaults defaults_;
};

// Reads never fail: a failed read gives the fallback, and the next read the stored value.
class DefaultsRead : public Subject {
 public:
  DefaultsRead(const fs::path& directory) : defaults_(std::string(kDomain), directory) {
    platform::PersistentUserDefaults writer(std::string(kDomain), directory);
    for (const auto& [key, value] : earlierDefaults()) writer.setObject(key, value);
  }
  bool attempt() override { return defaults_.integerForKey("LastBackup") == 42; }
  void expectDone(const Snapshot& before, const Snapshot& now) override { EXPECT_EQ(now, before); }

 private:
  platform::PersistentUserDefaults defaults_;
};

class LaunchAgentWrite : public Subject {
 public:
  explicit LaunchAgentWrite(fs::path directory) : directory_(std::move(directory)) { write(3600); }
  bool attempt() override {
    try {
      write(7200);
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void expectDone(const Snapshot&, const Snapshot& now) override {
    const std::string name = "com.quillbeam.Harborlift" + std::string(LaunchAgentKeys::fileNameSuffix);
    ASSERT_TRUE(now.contains(name));
    const auto agent = PropertyList::parse(now.at(name));
    const auto* dictionary = agent.getIf<PropertyList::Dictionary>();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->at(std::string(LaunchAgentKeys::startInterval)), PropertyList(std::int64_t{7200}));
    EXPECT_EQ(fs::status(directory_ / name).permissions(), fs::perms(0644));
  }

 private:
  void write(std::int64_t interval) {
    LaunchAgentTestHelper::writePlistFile("com.quillbeam.Harborlift", {"/usr/bin/harborlift", "app"}, directory_,
                                          false, interval, std::nullopt, directory_.string());
  }
  fs::path directory_;
};

// Failures are absorbed: the increment yields no count and writes nothing.
class UploadsIncrement : public Subject {
 public:
  explicit UploadsIncrement(const fs::path& directory) : file_(directory / ReconciliationHelpers::storeFileName) {
    writeFile(file_, R"({"uploads":{"/srv/file":{"sessionURL":"https://uploads.example/1","failedAttempts":2}},)"
                     R"("timestamp":"2026-01-01T00:00:00Z"})");
    ReconciliationHelpers::incrementFailedAttempts(file_, "/srv/file");  // and its lock file, as in use
  }
  bool attempt() override {
    const auto count = ReconciliationHelpers::incrementFailedAttempts(file_, "/srv/file");
    if (count) ++counted_;
    return count.has_value();
  }
  void expectDone(const Snapshot&, const Snapshot&) override {
    EXPECT_EQ(ReconciliationHelpers::getFailedAttempts(file_, "/srv/file"), 3 + counted_);
    EXPECT_NE(readFile(file_).find("https://uploads.example/1"), std::string::npos);
  }

 private:
  fs::path file_;
  std::int64_t counted_ = 0;
};

// A file replaced on a folder destination: its content is committed in a group, and the
// replaced content is kept as a revision.
class DestinationUpload : public Subject {
 public:
  DestinationUpload(fs::path destination, const fs::path& scratch)
      : destination_(std::move(destination)), source_(scratch / "new.txt") {
    FolderStorageProvider::prepare(destination_);
    writeFile(scratch / "kept.txt", "the old content");
    upload(scratch / "kept.txt");
    writeFile(source_, "the new content");
  }
  bool attempt() override {
    try {
      upload(source_);
      return true;
    } catch (const StorageError& error) {
      EXPECT_EQ(error.kind(), StorageError::Kind::network) << error.what();
      return false;
    }
  }
  void expectDone(const Snapshot& before, const Snapshot& now) override {
    EXPECT_EQ(now.at("kept.txt"), "the new content");
    int oldContents = 0;
    for (const auto& [path, bytes] : now) {
      EXPECT_FALSE(path.starts_with(".harborlift/partial/")) << path << " left behind";
      const std::string key = platform::toHex(platform::sha256Of("kept.txt"));
      if (!path.starts_with(".harborlift/revisions/" + key.substr(0, 2) + "/" + key + "/")) continue;
      EXPECT_TRUE(bytes == "the old content" || bytes == "the new content") << path;
      if (bytes == "the old content") ++oldContents;
    }
    EXPECT_EQ(oldContents, 1) << "the replaced content, kept once";
    (void)before;
  }
  bool mayBeDoneDespiteFailing(const std::string& call) const override { return call == "syncfs"; }

 private:
  void upload(const fs::path& file) {
    FolderStorageProvider provider(destination_);
    MockTokenProvider tokens;
    platform::runBlocking(provider.uploadFile(file, std::nullopt, tokens, {}, std::nullopt, std::nullopt, "kept.txt"));
  }
  fs::path destination_;
  fs::path source_;
};

// Adding a writer: one subject above and one line here.
const WriterCase kWriters[] = {
    {"InboxWrite", [](const fs::path& data, const fs::path&) { return std::make_unique<InboxWrite>(data); }},
    {"ReportsSave",
     [](const fs::path& data, const fs::path& scratch) { return std::make_unique<ReportsSave>(data, scratch); }},
    {"DefaultsWrite", [](const fs::path& data, const fs::path&) { return std::make_unique<DefaultsWrite>(data); }},
    {"DefaultsRead", [](const fs::path& data, const fs::path&) { return std::make_unique<DefaultsRead>(data); }},
    {"LaunchAgentWrite",
     [](const fs::path& data, const fs::path&) { return std::make_unique<LaunchAgentWrite>(data); }},
    {"UploadsIncrement",
     [](const fs::path& data, const fs::path&) { return std::make_unique<UploadsIncrement>(data); }},
    {"DestinationUpload", [](const fs::path& data, const fs::path& scratch) {
       return std::make_unique<DestinationUpload>(data, scratch);
     }},
};

class WriteFaultsTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriteFaultsTest, EveryFailingCallLeavesTheFilesWholeAndTheNextAttemptSucceeds) {
  const WriterCase& writer = GetParam();
  for (const int error : {EIO, ENOSPC}) {
    std::int64_t failAt = 1;
    for (;; ++failAt) {
      TemporaryDirectory root;
      const fs::path data = root.path() / "data";
      fs::create_directories(data);
      auto subject = writer.make(data, root.path());
      const Snapshot before = snapshot(data);

      bool succeeded = false;
      std::string failedCall;
      {
        FaultInjection faults(data, failAt, error);
        succeeded = subject->attempt();
        failedCall = faults.failedCall();
      }
      if (failedCall.empty()) {  // the operation makes fewer calls: every one has failed once
        EXPECT_TRUE(succeeded);
        break;
      }
      SCOPED_TRACE("call " + std::to_string(failAt) + " (" + failedCall + ") failing with " + std::strerror(error));
      const Snapshot after = snapshot(data);
      for (const auto& [path, bytes] : after) EXPECT_FALSE(isTemporary(path)) << path << " left behind";
      if (succeeded || (after != before && subject->mayBeDoneDespiteFailing(failedCall))) {
        subject->expectDone(before, after);
      } else {
        EXPECT_EQ(after, before);
      }
      EXPECT_TRUE(subject->attempt()) << "the next attempt without a fault";
      subject->expectDone(before, snapshot(data));
      if (::testing::Test::HasFailure()) return;  // one report per writer is enough
    }
    EXPECT_GT(failAt, 2) << "the operation touched its directory only " << failAt - 1 << " times";
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriteFaultsTest, ::testing::ValuesIn(kWriters),
                         [](const auto& writer) { return writer.param.name; });

}  // namespace
}  // namespace riro::testing
