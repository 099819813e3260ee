#include "core/reports/ReportsStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/AtomicFile.hpp"
#include "platform/Bundle.hpp"
#include "platform/Calendar.hpp"
#include "platform/DocumentsDirectory.hpp"
#include "platform/FileLock.hpp"
#include "platform/GroupContainer.hpp"
#include "platform/ProcessInfo.hpp"

namespace riro {

namespace fs = std::filesystem;

namespace {

bool environmentEquals(const char* name, std::string_view value) {
  const char* actual = std::getenv(name);
  return actual != nullptr && value == actual;
}

bool environmentContains(const char* name, std::string_view part) {
  const char* actual = std::getenv(name);
  return actual != nullptr && std::string_view(actual).find(part) != std::string_view::npos;
}

fs::path withSuffix(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += std::string(suffix);
  return result;
}

// A plain coroutine rather than a capturing lambda: its frame owns the report outright.
asio::awaitable<void> saveOnBackground(ReportsStore* store, BackupReport report) {
  store->save(std::move(report));
  co_return;
}

// The report exactly as a reload of the file gives it back (text that is not UTF-8 repaired,
// the time as its stored number gives it), so the working copy never differs from the file
// by the way it was written.
BackupReport asStored(const BackupReport& report) {
  const std::string text = toJSON(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return backupReportFromJSON(nlohmann::json::parse(text));
}

template <typename T>
T& required(T* service, const char* name) {
  if (service == nullptr) {
    throw std::invalid_argument(std::string("a reports store needs a ") + name + "; the configuration has none");
  }
  return *service;
}

// The error of the last failed library call, for a stream that does not report its own.
std::string lastError() {
  return std::generic_category().message(errno != 0 ? errno : EIO);
}

void writeToStandardOutput(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One call per line, so lines from several threads never interleave.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// --- Choosing the file ---

bool ReportsStore::isPreviewHost(std::string_view processName) {
  return environmentEquals("XCODE_RUNNING_FOR_PREVIEWS", "1") || environmentEquals("ENABLE_PREVIEWS", "1") ||
         environmentEquals("XCODE_RUNNING_FOR_PLAYGROUNDS", "1") ||
         environmentContains("XPC_SERVICE_NAME", "Xcode.Previews") ||
         processName.find("Preview") != std::string_view::npos;
}

fs::path ReportsStore::storeURLInContainer(const fs::path& container) {
  return container / "Library" / "Application Support" / "Harborlift" / std::string(historyFileName);
}

std::optional<fs::path> ReportsStore::defaultStoreURL(bool previewHost,
                                                      const std::optional<std::string>& appGroupIdentifier) {
  if (previewHost) {
    // Per user, never a shared directory: other users must not read or plant the history.
    const auto temporary = platform::userTemporaryDirectory();
    if (!temporary) return std::nullopt;
    return *temporary / std::string(previewHistoryFileName);
  }
  const std::string group =
      appGroupIdentifier.value_or(std::string(RiroVarudozadiConstants::defaultAppGroupIdentifier));
  const auto container = platform::groupContainerDirectory(group);
  return storeURLInContainer(container ? *container : platform::userDocumentsDirectory());
}

ReportsStore::Configuration ReportsStore::configurationForFile(std::optional<fs::path> storeURL) {
  Configuration configuration;
  configuration.storeURL = std::move(storeURL);
  configuration.notificationCenter = &platform::CrossProcessNotificationCenter::shared();
  configuration.mainQueue = &MainQueue::main();
  return configuration;
}

ReportsStore::Configuration ReportsStore::sharedConfiguration() {
  const bool preview = isPreviewHost(platform::processName());
  std::optional<std::string> group;
  if (const auto bundle = platform::Bundle::main()) group = bundle->infoString("AppGroupIdentifier");
  Configuration configuration = configurationForFile(defaultStoreURL(preview, group));
  configuration.previewHost = preview;
  return configuration;
}

ReportsStore& ReportsStore::shared() {
  static ReportsStore store(sharedConfiguration());
  return store;
}

Date ReportsStore::reportHistoryRetentionCutoff(Date from) {
  const auto cutoff =
      platform::Calendar::current().addingDays(from, -RiroVarudozadiConstants::reportHistoryRetentionDays);
  return cutoff ? *cutoff : Date::distantPast();
}

// --- Life cycle ---

ReportsStore::ReportsStore(Configuration configuration)
    : storeURL_(std::move(configuration.storeURL)),
      previewHost_(configuration.previewHost),
      notificationCenter_(required(configuration.notificationCenter, "notification centre")),
      mainQueue_(required(configuration.mainQueue, "main queue")),
      clock_(configuration.clock ? std::move(configuration.clock) : std::function<Date()>(&Date::now)),
      output_(configuration.output ? std::move(configuration.output)
                                   : std::function<void(std::string_view)>(&writeToStandardOutput)),
      lockTimeout_(std::chrono::milliseconds(std::llround(
          std::clamp(configuration.lockTimeoutSeconds, 0.0, 3600.0) * 1000))),
      published_(std::make_shared<Published<std::vector<BackupReport>>>()) {
  if (previewHost_) return;
  if (storeURL_) {
    std::error_code ignored;  // a directory that cannot be made shows up as failed writes
    fs::create_directories(storeURL_->parent_path(), ignored);
  }
  // Queued before anything a caller can queue, so every operation starts from the file.
  queue_.async([this] { load(); });
  try {
    observer_ = notificationCenter_.addObserver(std::string(reportsChangedDarwinNotificationName), [this] {
      queue_.async([this] { load(); });
    });
  } catch (const std::exception& error) {
    log("[ReportsStore] Cannot observe " + std::string(reportsChangedDarwinNotificationName) + ": " +
        error.what());
  }
}

ReportsStore::~ReportsStore() {
  background_.join();
  if (observer_) notificationCenter_.removeObserver(*observer_);
  // queue_ finishes its work as it is destroyed, before the state that work uses.
}

// --- Main thread ---

Subscription ReportsStore::subscribeReports(std::function<void(const std::vector<BackupReport>&)> callback) {
  return published_->subscribe(std::move(callback));
}

Subscription ReportsStore::subscribeObjectWillChange(std::function<void()> callback) {
  return published_->subscribeWillChange(std::move(callback));
}

std::int64_t ReportsStore::unreadCount() const {
  const auto& reports = published_->get();
  return std::count_if(reports.begin(), reports.end(), [](const BackupReport& report) { return !report.viewed; });
}

// --- Operations ---

void ReportsStore::save(BackupReport report) {
  try {
    report = asStored(report);
  } catch (const std::exception& error) {
    log("[ReportsStore] Refused report " + report.id.toString() + ": " + error.what());
    return;
  }
  change([this, &report](std::vector<BackupReport>& reports) {
    reports.insert(reports.begin(), std::move(report));
    trim();  // whether it removed anything, the save is written
    return true;
  });
}

asio::awaitable<void> ReportsStore::saveAsync(BackupReport report) {
  co_await asio::co_spawn(background_, saveOnBackground(this, std::move(report)), asio::use_awaitable);
}

void ReportsStore::markAllAsViewed() {
  change([](std::vector<BackupReport>& reports) {
    bool changed = false;
    for (BackupReport& report : reports) {
      if (!report.viewed) {
        report.viewed = true;
        changed = true;
      }
    }
    return changed;
  });
}

void ReportsStore::setViewed(const Uuid& id, bool viewed) {
  change([&id, viewed](std::vector<BackupReport>& reports) {
    const auto found =
        std::find_if(reports.begin(), reports.end(), [&id](const BackupReport& report) { return report.id == id; });
    if (found == reports.end()) return false;
    found->viewed = viewed;
    return true;
  });
}

void ReportsStore::removeAll() {
  change([](std::vector<BackupReport>& reports) {
    reports.clear();
    return true;
  });
}

// --- Work on the queue ---

template <typename Change>
void ReportsStore::change(Change&& apply) {
  queue_.sync([&] {
    bool written = false;
    {
      const auto lock = lockHistory();
      // Another process may have written since this store last looked; its history is then
      // the newest and the change applies to it. Otherwise the working copy stands, with any
      // change not written yet.
      std::optional<std::string> unreadable;
      if (!previewHost_) {
        FileStamp file = readHistory();
        if (file.state == FileStamp::State::failed) {
          unreadable = std::move(file.failure);
        } else {
          adopt(std::move(file));
        }
      }
      if (!apply(internalReports_)) return;
      if (unreadable) {
        // Writing now could replace a history this store has never seen.
        log("[ReportsStore] Failed to save reports to " + storeURL_->string() +
            ": cannot read the current history: " + *unreadable);
      } else {
        written = write();
      }
    }
    if (written) announce();
    publish();
  });
}

void ReportsStore::load() {
  bool written = false;
  {
    const auto lock = lockHistory();
    FileStamp file = readHistory();
    if (file.state == FileStamp::State::failed) {
      log("[ReportsStore] Cannot read " + storeURL_->string() + ": " + file.failure);
    } else {
      const bool missing = file.state == FileStamp::State::missing;
      adopt(std::move(file));
      if (!missing && trim()) written = write();
    }
  }
  if (written) announce();
  publish();
}

std::optional<platform::FileLock> ReportsStore::lockHistory() {
  if (!storeURL_) return std::nullopt;
  const fs::path lockFile = withSuffix(*storeURL_, lockSuffix);
  std::string problem;
  try {
    if (auto lock = platform::FileLock::exclusiveWithin(lockFile, lockTimeout_)) {
      lockFailing_ = false;
      return lock;
    }
    problem = "still held by another writer after " + std::to_string(lockTimeout_.count()) + " ms";
  } catch (const std::system_error& error) {
    // No directory for the lock file is no directory for the history either: reading finds
    // nothing there, and a write fails and says so.
    if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory) {
      return std::nullopt;
    }
    problem = error.what();
  }
  if (!std::exchange(lockFailing_, true)) {
    log("[ReportsStore] Cannot lock " + lockFile.string() + ": " + problem + "; going on without it");
  }
  return std::nullopt;
}

ReportsStore::FileStamp ReportsStore::readHistory() const {
  using State = FileStamp::State;
  FileStamp file;
  if (!storeURL_) return file;  // missing
  const auto failed = [&file](const std::string& failure) {
    file.state = State::failed;
    file.failure = failure;
    return file;
  };
  std::error_code error;
  const fs::file_status status = fs::status(*storeURL_, error);
  if (status.type() == fs::file_type::not_found) return file;
  if (error) return failed(error.message());
  file.state = State::unusable;
  if (status.type() != fs::file_type::regular) return file;
  const std::uintmax_t size = fs::file_size(*storeURL_, error);
  if (error) return failed(error.message());
  if (size > maxHistoryFileBytes) return file;

  errno = 0;
  std::ifstream in(*storeURL_, std::ios::binary);
  if (!in) return failed(lastError());
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > maxHistoryFileBytes) return file;  // grew since it was measured
  }
  if (in.bad()) return failed(lastError());
  file.state = State::read;
  file.bytes = std::move(bytes);
  return file;
}

void ReportsStore::adopt(FileStamp file) {
  if (lastSeen_ == file) return;  // nothing new to read
  std::vector<BackupReport> reports;
  bool unusable = file.state == FileStamp::State::unusable;
  if (file.state == FileStamp::State::read) {
    try {
      reports = decodeBackupReports(file.bytes);
    } catch (const BackupReportDecodingError&) {
      unusable = true;  // counts as empty; kept aside before the first write replaces it
    }
  }
  internalReports_ = std::move(reports);
  lastSeen_ = std::move(file);
  lastSeenUnusable_ = unusable;
}

bool ReportsStore::trim() {
  const std::size_t before = internalReports_.size();
  const Date cutoff = reportHistoryRetentionCutoff(clock_());
  std::erase_if(internalReports_, [cutoff](const BackupReport& report) { return report.createdAt < cutoff; });
  if (internalReports_.size() > static_cast<std::size_t>(maxHistoryLimit)) {
    internalReports_.erase(internalReports_.begin() + maxHistoryLimit, internalReports_.end());
  }
  return internalReports_.size() != before;
}

bool ReportsStore::write() {
  const std::string where = storeURL_ ? storeURL_->string() : std::string();
  try {
    if (!storeURL_) throw std::runtime_error("there is no place for the report history on this system");
    std::string bytes = encodeBackupReports(internalReports_);
    // lastSeen_ is the file as it is now: read under the lock held by the caller.
    if (lastSeenUnusable_ && lastSeen_) keepUnreadable(*lastSeen_);
    platform::writeFileAtomically(*storeURL_, bytes);
    lastSeen_ = FileStamp{FileStamp::State::read, std::move(bytes), {}};
    lastSeenUnusable_ = false;
    return true;
  } catch (const std::exception& error) {
    log("[ReportsStore] Failed to save reports to " + where + ": " + error.what());
    return false;
  }
}

void ReportsStore::keepUnreadable(const FileStamp& file) {
  const fs::path kept = withSuffix(*storeURL_, unreadableSuffix);
  if (file.state == FileStamp::State::read) {
    platform::writeFileAtomically(kept, file.bytes);
  } else {
    // A file too large to read is kept by linking it under the new name.
    const fs::path link = storeURL_->parent_path() / platform::temporaryFileName(storeURL_->filename().string());
    std::error_code error;
    fs::create_hard_link(*storeURL_, link, error);
    if (error == std::errc::no_such_file_or_directory) return;  // gone meanwhile: nothing to keep
    if (error) {
      throw fs::filesystem_error("cannot keep the unreadable history as " + kept.string(), *storeURL_, error);
    }
    fs::rename(link, kept, error);
    if (error) {
      std::error_code ignored;
      fs::remove(link, ignored);
      throw fs::filesystem_error("cannot keep the unreadable history as " + kept.string(), *storeURL_, error);
    }
  }
  log("[ReportsStore] Kept unreadable history as " + kept.string());
}

void ReportsStore::announce() {
  try {
    notificationCenter_.post(reportsChangedDarwinNotificationName);
  } catch (const std::exception& error) {
    log("[ReportsStore] Failed to announce the change of " + (storeURL_ ? storeURL_->string() : std::string()) +
        ": " + error.what());
  }
}

void ReportsStore::publish() {
  mainQueue_.post([published = std::weak_ptr(published_), snapshot = internalReports_]() mutable {
    if (const auto target = published.lock()) target->set(std::move(snapshot));
  });
}

void ReportsStore::log(const std::string& line) const { output_(line); }

}  // namespace riro
