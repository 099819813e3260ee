#include "core/backup/BackupRun.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <limits>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/backup/BackupPruning.hpp"
#include "core/backup/ErrorDescription.hpp"
#include "core/providers/StorageError.hpp"
#include "core/reports/RestoreAccessReportFormatting.hpp"
#include "core/transfers/MappingKey.hpp"
#include "core/transfers/RetryPolicy.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileTreeWalk.hpp"
#include "platform/Uuid.hpp"

namespace riro::BackupRun {
namespace {

using platform::FileStatus;

// Consecutive files that fail with the back end's network kind before it is taken as gone.
constexpr int kGoneAfterNetworkFailures = 3;

struct FileWork {
  std::string localPath;
  std::string key;
  std::string parentID;
  std::string name;
  FileStatus status;
  std::optional<std::string> existingID;
};

// Whether `error` is a StorageError of that kind.
bool isStorageError(const std::exception_ptr& error, StorageError::Kind kind) {
  try {
    std::rethrow_exception(error);
  } catch (const StorageError& e) {
    return e.kind() == kind;
  } catch (...) {
    return false;
  }
}

bool isNetwork(const std::exception_ptr& error) { return isStorageError(error, StorageError::Kind::network); }
bool isNotFound(const std::exception_ptr& error) { return isStorageError(error, StorageError::Kind::notFound); }

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "root" : name;
}

// One catalogued folder as the walk found it.
struct WalkedFolder {
  std::string path;
  std::vector<platform::FileTreeEntry> entries;
  bool rootUnreadable = false;
};

class Run {
 public:
  Run(StorageProvider& provider, TokenProvider& tokens, BackupMappingStore& store, BackupSettings settings)
      : provider_(provider), tokens_(tokens), store_(store), settings_(std::move(settings)) {}

  asio::awaitable<BackupOutcome> run(const std::vector<std::string>& folders) {
    // An unchanged run is little more than the walk and reading the mapping: they overlap.
    auto loading = std::async(std::launch::async, [this] { return store_.load(); });
    std::vector<WalkedFolder> walked;
    for (const std::string& folder : folders) walked.push_back(walk(folder));
    mapping_ = loading.get();

    std::int64_t backedUpFolders = 0;
    for (const WalkedFolder& folder : walked) {
      if (co_await prepareFolder(folder)) ++backedUpFolders;
    }
    walked.clear();
    progress_.filesTotal = static_cast<std::int64_t>(work_.size());
    for (const FileWork& work : work_) progress_.bytesTotal += work.status.size;
    report();

    co_await uploadAll();
    co_await pruneRevisions(provider_, tokens_, replaced_, settings_.keepRevisions);
    try {
      // An unchanged run writes nothing.
      if (mappingChanged_) store_.commit(mapping_);
    } catch (const std::exception& error) {
      // The journal still holds every copy; the next run commits it.
      notes_.push_back(std::string("The backup record could not be saved: ") + error.what());
    }

    std::string notes;
    if (symbolicLinks_ > 0) {
      notes += std::to_string(symbolicLinks_) + " symbolic link" + (symbolicLinks_ == 1 ? "" : "s") +
               " not backed up.";
    }
    for (const std::string& note : notes_) notes += (notes.empty() ? "" : " ") + note;
    notes = RestoreAccessReportFormatting::appendToNotes(notes, backedUpFolders, skippedFolders_);

    std::vector<std::string> failedFiles;
    for (const BackupFailure& failure : failures_) failedFiles.push_back(failure.path);
    const auto failedCount = static_cast<std::int64_t>(failedFiles.size()) - skippedFolders_;
    BackupOutcome outcome{
        BackupReport(platform::makeUuid(), settings_.clock(), failures_.empty(), uploaded_, unchanged_, failedCount,
                     std::move(failedFiles), folders, notes.empty() ? std::nullopt : std::optional(notes),
                     /*viewed=*/false, ReportKind::backup, std::nullopt, std::nullopt),
        failures_, progress_.bytesDone, symbolicLinks_};
    co_return outcome;
  }

 private:
  // Lists one catalogued folder; what cannot be read is recorded as failed.
  WalkedFolder walk(const std::string& folder) {
    WalkedFolder walked{folder, {}, false};
    std::string excluded;
    if (settings_.excludedPath) {
      const std::string path = settings_.excludedPath->string();
      if (path.starts_with(folder + "/")) excluded = path.substr(folder.size() + 1);
    }
    const auto isExcluded = [&](const std::string& relative) {
      return !excluded.empty() && (relative == excluded || relative.starts_with(excluded + "/"));
    };
    // Threads to list with: the lookups of a large tree run side by side.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    platform::FileTreeListing listing = platform::listFileTree(folder, threads);
    for (auto& [relative, error] : listing.unreadableDirectories) {
      if (isExcluded(relative)) continue;
      if (relative.empty()) walked.rootUnreadable = true;
      const std::string path = relative.empty() ? folder : folder + "/" + relative;
      failures_.push_back({path, "cannot be read: " + error.message()});
      ++skippedFolders_;
    }
    walked.entries = std::move(listing.entries);
    if (!excluded.empty()) {
      std::erase_if(walked.entries, [&](const platform::FileTreeEntry& entry) { return isExcluded(entry.relativePath); });
    }
    return walked;
  }

  // Makes a walked folder's folders on the destination and queues the files to copy. False
  // when the folder itself could not be read.
  asio::awaitable<bool> prepareFolder(const WalkedFolder& walked) {
    const std::string& folder = walked.path;
    if (walked.rootUnreadable) co_return false;
    MappedRoot& root = mapping_.roots[folder];
    if (root.rootID.empty()) {
      root.rootID = platform::makeUuid().toString();
      journalRoot(folder, root);
    }
    const std::string rootID = root.rootID;

    std::optional<std::string> rootFolderID;
    try {
      rootFolderID = co_await rootFolder(folder, root);
    } catch (...) {
      failures_.push_back({folder, "cannot be made on the destination: " + describeError(std::current_exception())});
      co_return true;
    }

    std::unordered_map<std::string, std::optional<std::string>> folderIDs{{"", rootFolderID}};
    // Entries come a folder at a time, so the last parent looked up is nearly always the next.
    std::string lastParent;
    const std::optional<std::string>* lastParentID = &folderIDs.begin()->second;
    for (const platform::FileTreeEntry& entry : walked.entries) {
      const auto slash = entry.relativePath.rfind('/');
      const std::string_view parent =
          slash == std::string::npos ? std::string_view() : std::string_view(entry.relativePath).substr(0, slash);
      if (parent != lastParent) {
        lastParent = parent;
        const auto found = folderIDs.find(lastParent);
        lastParentID = found == folderIDs.end() ? nullptr : &found->second;
      }
      if (lastParentID == nullptr || !*lastParentID) continue;  // its folder failed
      const std::string path = folder + "/" + entry.relativePath;
      std::string key = MappingKey::computeKey(path, folder, rootID);
      const auto name = [&] { return slash == std::string::npos ? entry.relativePath : entry.relativePath.substr(slash + 1); };
      switch (entry.status.type) {
        case FileStatus::Type::directory: {
          std::optional<std::string> id = co_await ensureFolder(key, name(), **lastParentID, path);
          folderIDs.insert_or_assign(entry.relativePath, std::move(id));
          break;
        }
        case FileStatus::Type::regular:
          if (!isUnchanged(key, entry.status)) queueFile(path, std::move(key), **lastParentID, name(), entry.status);
          break;
        case FileStatus::Type::symbolicLink:
          ++symbolicLinks_;
          break;
        case FileStatus::Type::other:
          break;
      }
    }
    co_return true;
  }

  asio::awaitable<std::string> rootFolder(const std::string& folder, MappedRoot& root) {
    if (root.remoteFolderID) {
      if (co_await provider_.validate(*root.remoteFolderID, tokens_)) co_return *root.remoteFolderID;
      // Its copy is gone (another destination, or removed there): nothing recorded of it holds.
      const std::string prefix = root.rootID + "::";
      std::erase_if(mapping_.folders, [&](const auto& entry) { return entry.first.starts_with(prefix); });
      std::erase_if(mapping_.files, [&](const auto& entry) { return entry.first.starts_with(prefix); });
      root.remoteFolderID.reset();
      mappingChanged_ = true;
    }
    // A name no other catalogued folder's copy has.
    const std::string base = baseName(folder);
    std::string name = base;
    for (int n = 2;; ++n) {
      const bool taken = std::any_of(mapping_.roots.begin(), mapping_.roots.end(), [&](const auto& other) {
        return other.first != folder && other.second.remoteFolderID && baseName(*other.second.remoteFolderID) == name;
      });
      if (!taken) break;
      name = base + " (" + std::to_string(n) + ")";
    }
    const std::string id = co_await provider_.createFolder(name, std::nullopt, tokens_);
    root.remoteFolderID = id;
    journalRoot(folder, root);
    co_return id;
  }

  asio::awaitable<std::optional<std::string>> ensureFolder(const std::string& key, const std::string& name,
                                                            const std::string& parentID, const std::string& path) {
    const auto known = mapping_.folders.find(key);
    if (known != mapping_.folders.end()) co_return known->second;
    try {
      const std::string id = co_await provider_.createFolder(name, parentID, tokens_);
      mapping_.folders[key] = id;
      mappingChanged_ = true;
      try {
        store_.journalFolder(key, id);
      } catch (const std::exception&) {
      }
      co_return id;
    } catch (...) {
      failures_.push_back({path, "cannot be made on the destination: " + describeError(std::current_exception())});
      co_return std::nullopt;
    }
  }

  // Counts the file when it carries the stamp recorded at its last copy.
  bool isUnchanged(const std::string& key, const FileStatus& status) {
    const auto known = mapping_.files.find(key);
    if (known == mapping_.files.end()) return false;
    const MappedFile& file = known->second;
    if (file.size != status.size || file.modificationTimeNs != status.modificationTimeNs ||
        file.changeTimeNs != status.changeTimeNs || file.inode != status.inode) {
      return false;
    }
    ++unchanged_;
    return true;
  }

  void queueFile(const std::string& path, std::string key, const std::string& parentID, std::string name,
                 const FileStatus& status) {
    const auto known = mapping_.files.find(key);
    std::optional<std::string> existingID;
    if (known != mapping_.files.end()) existingID = known->second.remoteID;
    work_.push_back({path, std::move(key), parentID, std::move(name), status, std::move(existingID)});
  }

  asio::awaitable<void> uploadAll() {
    if (work_.empty()) co_return;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer allDone(executor, std::chrono::steady_clock::time_point::max());
    const std::size_t workers = std::clamp<std::size_t>(settings_.parallelUploads, 1, work_.size());
    auto running = std::make_shared<std::size_t>(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      asio::co_spawn(executor, uploadWorker(), [&allDone, running](std::exception_ptr) {
        if (--*running == 0) allDone.cancel();
      });
    }
    std::error_code ignored;
    co_await allDone.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  asio::awaitable<void> uploadWorker() {
    while (next_ < work_.size()) {
      const FileWork& work = work_[next_++];
      co_await uploadOne(work);
    }
  }

  asio::awaitable<void> uploadOne(const FileWork& work) {
    if (destinationGone_) {
      failures_.push_back({work.localPath, "not copied: the destination stopped answering"});
      co_return;
    }
    progress_.currentFile = work.localPath;
    report();
    // Bytes of this file counted in progress_.bytesDone so far, while it is copied.
    auto counted = std::make_shared<std::int64_t>(0);
    std::optional<std::string> existing = work.existingID;
    std::exception_ptr failure;
    std::optional<std::string> remoteID;
    for (std::int64_t attempt = 0; attempt < settings_.maxAttempts; ++attempt) {
      failure = nullptr;
      try {
        // Arguments as named values: GCC 12 destroys some temporaries of a co_await expression twice.
        std::filesystem::path localURL = work.localPath;
        std::optional<std::string> parentID = work.parentID;
        std::optional<std::string> remoteName = work.name;
        StorageProvider::UploadProgress progress = liveProgress(work, counted, co_await asio::this_coro::executor);
        remoteID = co_await provider_.uploadFile(std::move(localURL), std::move(parentID), tokens_,
                                                 std::move(progress), existing, std::nullopt, std::move(remoteName));
        break;
      } catch (...) {
        failure = std::current_exception();
      }
      if (existing && isNotFound(failure)) {
        existing.reset();  // its copy was removed from the destination: copy it anew
        --attempt;
        continue;
      }
      if (!isNetwork(failure) || attempt + 1 == settings_.maxAttempts) break;
      co_await RetryPolicy::sleep(attempt, settings_.retryBaseDelaySeconds, settings_.retryMaxDelaySeconds);
    }
    ++progress_.filesDone;
    progress_.bytesDone += work.status.size - *counted;
    if (failure) {
      consecutiveNetworkFailures_ = isNetwork(failure) ? consecutiveNetworkFailures_ + 1 : 0;
      if (consecutiveNetworkFailures_ >= kGoneAfterNetworkFailures) destinationGone_ = true;
      failures_.push_back({work.localPath, describeError(failure)});
      report();
      co_return;
    }
    consecutiveNetworkFailures_ = 0;
    // What was copied is what the walk saw only if the file still carries the same stamp.
    std::optional<FileStatus> now;
    try {
      now = platform::fileStatusNoFollowIfExists(work.localPath);
    } catch (const std::exception&) {
    }
    if (!now || !now->sameContentStampAs(work.status)) {
      failures_.push_back({work.localPath, "changed while it was backed up; it is copied again next time"});
      report();
      co_return;
    }
    const MappedFile record{*remoteID, work.status.size, work.status.modificationTimeNs, work.status.changeTimeNs,
                            work.status.inode};
    mapping_.files.insert_or_assign(work.key, record);
    mappingChanged_ = true;
    try {
      store_.journalFile(work.key, record);
    } catch (const std::exception&) {
      // Recorded in memory and committed at the end; only a crash before then loses it.
    }
    if (work.existingID && existing) replaced_.push_back(*remoteID);
    ++uploaded_;
    report();
  }

  // For a large file, a progress that moves the run's byte count as it is copied; a retry
  // starts it again from nothing. Small files count when they are done.
  StorageProvider::UploadProgress liveProgress(const FileWork& work, const std::shared_ptr<std::int64_t>& counted,
                                               const asio::any_io_executor& executor) {
    static constexpr std::int64_t kLiveFromBytes = 16 << 20;
    if (!settings_.progress || work.status.size < kLiveFromBytes) return {};
    // Called on the provider's threads; the count lives on this run's.
    return [this, executor, counted, size = work.status.size](double fraction) {
      asio::post(executor, [this, counted, bytes = static_cast<std::int64_t>(fraction * static_cast<double>(size))] {
        progress_.bytesDone += bytes - *counted;
        *counted = bytes;
        report();
      });
    };
  }

  void journalRoot(const std::string& folder, const MappedRoot& root) {
    mappingChanged_ = true;
    try {
      store_.journalRoot(folder, root);
    } catch (const std::exception&) {
    }
  }

  void report() {
    if (settings_.progress) settings_.progress(progress_);
  }

  StorageProvider& provider_;
  TokenProvider& tokens_;
  BackupMappingStore& store_;
  BackupSettings settings_;
  BackupMapping mapping_;
  bool mappingChanged_ = false;  // since it was loaded; an unchanged run writes nothing

  // All on the awaiting coroutine's executor: workers interleave only at co_await.
  std::vector<FileWork> work_;
  std::size_t next_ = 0;
  BackupProgress progress_;
  std::vector<BackupFailure> failures_;
  std::vector<std::string> notes_;
  std::vector<std::string> replaced_;
  std::int64_t uploaded_ = 0;
  std::int64_t unchanged_ = 0;
  std::int64_t skippedFolders_ = 0;
  std::int64_t symbolicLinks_ = 0;
  int consecutiveNetworkFailures_ = 0;
  bool destinationGone_ = false;
};

}  // namespace

asio::awaitable<BackupOutcome> run(std::vector<std::string> folders, StorageProvider& provider,
                                   TokenProvider& tokenProvider, BackupMappingStore& mapping,
                                   BackupSettings settings) {
  Run backup(provider, tokenProvider, mapping, std::move(settings));
  co_return co_await backup.run(folders);
}

BackupReport failedToStart(const std::vector<std::string>& folders, const std::string& reason, Date now) {
  return BackupReport(platform::makeUuid(), now, /*success=*/false, /*uploadedFileCount=*/0,
                      /*unchangedFileCount=*/0, /*failedFileCount=*/0, {}, folders, reason, /*viewed=*/false,
                      ReportKind::backup, std::nullopt, std::nullopt);
}

}  // namespace riro::BackupRun
