// A destination folder for tests, benchmarks and the crash harness: prepared and given an
// identity as `harborlift destination set` does, with the runs that use it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/BackupRun.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "core/restore/RestoreRun.hpp"
#include "core/snapshots/SnapshotRepository.hpp"
#include "core/snapshots/SnapshotSelection.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/RunBlocking.hpp"

namespace riro::testing {

class FolderDestination {
 public:
  // Makes `directory` when missing, then prepares it; `caseInsensitive` stands for a file
  // system that folds letter case (vfat, exFAT, SMB), which tests cannot mount.
  explicit FolderDestination(const std::filesystem::path& directory, bool caseInsensitive = false) : path_(directory) {
    std::filesystem::create_directories(directory);
    FolderStorageProvider::prepare(directory);
    provider_ = std::make_unique<FolderStorageProvider>(directory);
    platform::runBlocking(SnapshotRepository::setUp(*provider_, tokens_, caseInsensitive, 1));
    repository_ = platform::runBlocking(SnapshotRepository::open(*provider_, tokens_));
  }

  const std::filesystem::path& path() const { return path_; }
  FolderStorageProvider& provider() { return *provider_; }
  SnapshotRepository& repository() { return *repository_; }
  TokenProvider& tokens() { return tokens_; }

  // The owner every backup here records: this process's user on this host.
  static BackupSettings ownerSettings() {
    BackupSettings settings;
    settings.host = platform::hostName();
    settings.uid = platform::userID();
    settings.user = "tester";
    return settings;
  }

  BackupOutcome backUp(const std::vector<std::string>& folders, BackupSettings settings = ownerSettings()) {
    const auto lease = platform::runBlocking(provider_->lockForWriting(true));
    return platform::runBlocking(BackupRun::run(folders, *repository_, std::move(settings)));
  }

  // The snapshots of `folder`, oldest first.
  std::vector<Snapshot> snapshots(const std::string& folder) {
    const RootRecord root = rootOf(folder);
    return platform::runBlocking(repository_->snapshots(root)).snapshots;
  }

  RootRecord rootOf(const std::string& folder) {
    const auto roots = platform::runBlocking(repository_->roots()).records;
    return SnapshotSelection::root(roots, folder, platform::hostName(), platform::userID());
  }

  // Restores the newest snapshot of `folder` (or the one `snapshotID` names, or the newest at
  // or before `atNs`) into `target`.
  RestoreOutcome restore(const std::string& folder, const std::filesystem::path& target, RestoreSettings settings = {},
                         std::optional<std::string> snapshotID = std::nullopt,
                         std::optional<std::int64_t> atNs = std::nullopt) {
    const RootRecord root = rootOf(folder);
    const auto all = platform::runBlocking(repository_->snapshots(root)).snapshots;
    const Snapshot snapshot = SnapshotSelection::snapshot(all, snapshotID, atNs);
    return platform::runBlocking(RestoreRun::run(*repository_, root, snapshot, target, std::move(settings)));
  }

 private:
  std::filesystem::path path_;
  std::unique_ptr<FolderStorageProvider> provider_;
  MockTokenProvider tokens_;
  std::unique_ptr<SnapshotRepository> repository_;
};

}  // namespace riro::testing
