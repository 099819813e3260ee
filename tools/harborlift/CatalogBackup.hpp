// The main application's backup and restore of its catalogue, shared by `harborlift backup`,
// `harborlift restore` and `harborlift app`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/BackupRun.hpp"
#include "core/reports/ReportsStore.hpp"

namespace harborlift {

// User defaults of the main application (domain: its bundle identifier).
inline constexpr std::string_view kDestinationKey = "backup.destination";      // absolute path
inline constexpr std::string_view kKeepRevisionsKey = "backup.keepRevisions";  // integer, default 10
inline constexpr std::int64_t kDefaultKeepRevisions = 10;

// ~/.local/share/harborlift/catalog.txt
std::filesystem::path defaultCatalogFile();

// The stored destination, if any.
std::optional<std::filesystem::path> storedDestination(const std::string& appId);

struct CatalogBackupResult {
  int status = 0;  // 0 all copied, 1 some failed, 2 could not run
  riro::BackupOutcome outcome;
  std::optional<std::string> couldNotRun;  // why, when status is 2
};

// Backs up `folders` to the stored destination and saves the report in `reports` (also when
// the run cannot start: no destination, or one that is not mounted). The caller holds the
// BackupLock.
CatalogBackupResult backUpFolders(const std::filesystem::path& container, const std::string& appId,
                                  const std::vector<std::string>& folders, riro::ReportsStore& reports,
                                  std::function<void(const riro::BackupProgress&)> progress = {});

}  // namespace harborlift
