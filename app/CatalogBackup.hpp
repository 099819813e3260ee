// The main application's backup of its catalogue, shared by `harborlift backup`,
// `harborlift app` and the scheduled run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/BackupRun.hpp"
#include "core/reports/ReportsStore.hpp"

namespace harborlift {

// ~/.local/share/harborlift/catalog.txt
std::filesystem::path defaultCatalogFile();

struct CatalogBackupResult {
  int status = 0;  // 0 all copied, 1 some failed or nothing to back up, 2 could not run
  riro::BackupOutcome outcome;
  // Why nothing was backed up, when nothing was: no destination, one not mounted (status 2),
  // nothing in the catalogue (status 1).
  std::optional<std::string> couldNotRun;
};

// Backs up `folders` to the stored destination under its writer lock and saves the report in
// `reports`, also when the run cannot start (no destination, or one that is not mounted). An
// empty `folders` is "nothing to back up": status 1, and no report. The caller holds the
// BackupLock of `container`.
CatalogBackupResult backUpFolders(const std::filesystem::path& container, const std::string& appId,
                                  const std::vector<std::string>& folders, riro::ReportsStore& reports,
                                  std::function<void(const riro::BackupProgress&)> progress = {});

}  // namespace harborlift
