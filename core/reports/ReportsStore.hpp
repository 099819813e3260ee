// The history of backup reports that every process of the application group shares.
//
// The history is one JSON file (a compact array of reports, newest first) in the group
// container's "Library/Application Support/Harborlift". Each process keeps a working copy,
// changes it, rewrites the file whole and atomically, and posts the cross-process notification
// reportsChangedDarwinNotificationName; every process holding a store (the writer included)
// reloads the file when it hears it. The list shown to the user is published on the main
// queue.
//
// History bounds: at most maxHistoryLimit reports, none created before the retention cutoff
// (reportHistoryRetentionDays calendar days before now). Saving inserts at the front; the list
// is never sorted by date.
//
// Writers in several processes: each change takes an advisory lock on "<file>.lock" and, when
// the file is no longer what this store last read or wrote, starts from the file's newest
// history rather than from its own copy. So concurrent saves from several processes all
// survive; the file still only ever changes by whole-file atomic replacement. The lock is
// waited for at most lockTimeoutSeconds, so a process stopped while holding it cannot hang a
// caller (typically the main thread); past that the store goes on without it, as a writer that
// takes no lock would: the write is still whole and atomic, and only a change that another
// process makes in that same moment can be lost. The first failure to lock logs
// "[ReportsStore] Cannot lock <lock file>: <reason>; going on without it"; later ones stay
// quiet until a lock succeeds again.
//
// A history file that does not decode (or is no regular file, or is larger than
// maxHistoryFileBytes) counts as an empty history. It is never lost: before the first write
// replaces it, it is kept as "<file>.unreadable" (replacing an older one) and the line
// "[ReportsStore] Kept unreadable history as <path>" goes to standard output.
//
// A file that exists but cannot be read at the moment (an I/O error, too many open files) is
// not an empty history: its content is unknown, so the working copy stays as it is and no
// write replaces the file until it can be read again. A load then logs "[ReportsStore] Cannot
// read <path>: <error>"; a change is made in memory and published, and logs the failed write
// below with the reason "cannot read the current history: <error>".
//
// A write that fails logs "[ReportsStore] Failed to save reports to <path>: <error>"; the
// change stays in memory and is published, and no notification is posted. Such unwritten
// changes survive reloads of a file that has not changed since this store last read or wrote
// it, and are written with the next change; once another process has replaced the file, its
// history is the newest and wins. No public operation passes a failure to its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/Date.hpp"
#include "base/MainQueue.hpp"
#include "base/Published.hpp"
#include "base/SerialQueue.hpp"
#include "base/Uuid.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/reports/BackupReport.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/FileLock.hpp"

namespace riro {

class ReportsStore {
 public:
  static constexpr std::string_view reportsChangedDarwinNotificationName =
      "com.quillbeam.Harborlift.data.reports.changed";
  static constexpr std::string_view queueLabel = "com.quillbeam.Harborlift.ReportsStore";
  static constexpr std::int64_t maxHistoryLimit = RiroVarudozadiConstants::maxReportsHistoryLimit;
  static constexpr std::string_view historyFileName = "reports.json";
  static constexpr std::string_view previewHistoryFileName = "reports_preview.json";
  // Appended to the history file's name for the kept unreadable history and the lock file.
  static constexpr std::string_view unreadableSuffix = ".unreadable";
  static constexpr std::string_view lockSuffix = ".lock";
  // A history file larger than this is not read (and counts as unreadable); 50 genuine reports
  // stay far below it even with long lists of paths.
  static constexpr std::uintmax_t maxHistoryFileBytes = 256u << 20;
  // The lock on the history is held for one small read and write; a wait this long means its
  // holder is stuck.
  static constexpr double defaultLockTimeoutSeconds = 2.0;

  // Everything a store depends on, so tests can build one on a directory of their own.
  struct Configuration {
    // The history file; absent when the platform offers no place for it (every write then
    // fails and is logged).
    std::optional<std::filesystem::path> storeURL;
    // A preview host neither creates the directory, nor loads at start, nor observes other
    // processes; it starts empty and never reads the file. Writes and posts work as usual.
    bool previewHost = false;
    // Both required: the constructor throws std::invalid_argument when one is null.
    platform::CrossProcessNotificationCenter* notificationCenter = nullptr;
    MainQueue* mainQueue = nullptr;
    std::function<Date()> clock = &Date::now;  // "now" of the retention cutoff
    // How long a change or load waits for the history lock before going on without it.
    double lockTimeoutSeconds = defaultLockTimeoutSeconds;
    // Receives each log line (no newline); standard output when empty.
    std::function<void(std::string_view)> output;
  };

  // The process's store, made on first use (thread-safe) from sharedConfiguration(); it lives
  // until the process ends.
  static ReportsStore& shared();

  // The main application's choice of file: in a preview host, previewHistoryFileName in the
  // user's private temporary directory; otherwise historyFileName in the history directory of
  // the group named by the main bundle's "AppGroupIdentifier" (when that is a string, even an
  // empty one), else of RiroVarudozadiConstants::defaultAppGroupIdentifier. Uses the process's
  // notification centre and main queue.
  static Configuration sharedConfiguration();

  // The same services for a history file chosen by the caller (tools, the main loop).
  static Configuration configurationForFile(std::optional<std::filesystem::path> storeURL);

  // True when XCODE_RUNNING_FOR_PREVIEWS, ENABLE_PREVIEWS or XCODE_RUNNING_FOR_PLAYGROUNDS is
  // exactly "1", XPC_SERVICE_NAME contains "Xcode.Previews", or `processName` contains
  // "Preview" (all case-sensitive).
  static bool isPreviewHost(std::string_view processName);

  // The history file as sharedConfiguration() chooses it, for a given information-dictionary
  // value. Outside preview hosts the directory is below the group's container, or, when the
  // platform gives no container for the group, below the user's documents directory.
  static std::optional<std::filesystem::path> defaultStoreURL(bool previewHost,
                                                              const std::optional<std::string>& appGroupIdentifier);

  // `<container>/Library/Application Support/Harborlift/reports.json`.
  static std::filesystem::path storeURLInContainer(const std::filesystem::path& container);

  // reportHistoryRetentionDays calendar days before `from`, keeping the wall-clock time in the
  // user's time zone; the distant past when the calendar cannot say.
  static Date reportHistoryRetentionCutoff(Date from);

  // Fixes the file, creates its directory (outside preview hosts, failure ignored), queues the
  // initial load and starts observing the change notification (outside preview hosts). Throws
  // std::invalid_argument when the configuration lacks its notification centre or main queue.
  explicit ReportsStore(Configuration configuration);
  // Waits for saveAsync work in progress, stops observing, then finishes the queued work.
  // Destroy a store on the main thread, or while its main queue is not being drained.
  ~ReportsStore();
  ReportsStore(const ReportsStore&) = delete;
  ReportsStore& operator=(const ReportsStore&) = delete;

  const std::optional<std::filesystem::path>& storeURL() const { return storeURL_; }

  // --- Main thread (the thread that drains the configured main queue) ---

  // The published list, index 0 the most recently saved. Empty until the initial load's
  // publication has run on the main queue; it lags every change until that change's
  // publication runs there.
  const std::vector<BackupReport>& reports() const { return published_->get(); }
  // Delivers the current list at once and then every published list, as it is assigned.
  [[nodiscard]] Subscription subscribeReports(std::function<void(const std::vector<BackupReport>&)> callback);
  // Called just before each assignment of the published list (objectWillChange).
  [[nodiscard]] Subscription subscribeObjectWillChange(std::function<void()> callback);
  // Reports in reports() whose `viewed` is false.
  std::int64_t unreadCount() const;

  // --- Any thread but the store's own queue; each waits until the change is written ---

  // Inserts `report` at the front, trims, writes and publishes, even when the trim removes
  // the new report again (one older than the cutoff). A report whose createdAt is not a
  // finite number has no JSON form (writing null would make the whole history undecodable):
  // it is refused, nothing changes, and "[ReportsStore] Refused report <id>: createdAt is not
  // a finite number" is logged.
  void save(BackupReport report);
  // save() on a background thread of the store's; completes (on the caller's executor) once
  // save() has returned. Destroy the store only after it completed.
  asio::awaitable<void> saveAsync(BackupReport report);
  // Sets `viewed` on every report; writes and publishes only when one changed.
  void markAllAsViewed();
  // Sets `viewed` of the first report with `id`; when there is one, writes and publishes even
  // if the flag already had that value. An unknown id changes nothing.
  void setViewed(const Uuid& id, bool viewed);
  // Empties the history; always writes (the empty array) and publishes.
  void removeAll();

 private:
  // The history file as read: its bytes when it could be read.
  struct FileStamp {
    // failed: it is there (or may be) but could not be read now, so its content is unknown.
    // unusable: it is there and no history can be read from it (no regular file, too large).
    enum class State { missing, failed, unusable, read };
    State state = State::missing;
    std::string bytes;    // read only
    std::string failure;  // failed only
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  // Runs `apply` (bool(std::vector<BackupReport>&): true when it changed the list) on the
  // queue, on the newest history, and waits; writes and publishes when it changed something.
  template <typename Change>
  void change(Change&& apply);
  // The rest run on queue_, except announce() and log(), which run anywhere.
  void load();
  std::optional<platform::FileLock> lockHistory();
  FileStamp readHistory() const;
  // Makes `file` (not a failed read) the last seen history and its content (empty when it does
  // not decode) the working copy. Nothing happens when `file` is the one last seen: the
  // working copy then stands, with any change not written yet.
  void adopt(FileStamp file);
  bool trim();  // true when the count changed
  bool write();  // true when written; logs a failure
  void keepUnreadable(const FileStamp& file);  // throws when it cannot
  void publish();
  void announce();
  void log(const std::string& line) const;

  // Fixed at construction, read from any thread.
  const std::optional<std::filesystem::path> storeURL_;
  const bool previewHost_;
  platform::CrossProcessNotificationCenter& notificationCenter_;
  MainQueue& mainQueue_;
  const std::function<Date()> clock_;
  const std::function<void(std::string_view)> output_;
  const std::chrono::milliseconds lockTimeout_;

  // Owned by queue_.
  std::vector<BackupReport> internalReports_;
  std::optional<FileStamp> lastSeen_;  // the file as last read or written here
  bool lastSeenUnusable_ = false;      // it holds no readable history
  bool lockFailing_ = false;           // the last attempt to lock failed and was logged

  // Owned by the main thread; tasks on the main queue hold it weakly so a late publication
  // after the store is gone does nothing.
  std::shared_ptr<Published<std::vector<BackupReport>>> published_;

  std::optional<platform::CrossProcessNotificationCenter::ObserverId> observer_;  // set once
  SerialQueue queue_{std::string(queueLabel)};  // after the state its work touches
  asio::thread_pool background_{1};             // saveAsync's executor; uses queue_
};

}  // namespace riro
