/*
 * Gathers the paths of the admitted folders, waits for the container's backup lock, backs those
 * folders up and prints one summary line that always ends in the report's id. Any exception thrown
 * on the way, lock included, turns into a single "Backup failed" line, so a failed backup never
 * leaves this function.
 */
#include "tools/harborlift/AppBackup.hpp"

#include <iostream>

#include "core/backup/BackupLock.hpp"
#include "app/CatalogBackup.hpp"

namespace harborlift {

void backUpAdmittedFolders(const std::filesystem::path& container, const std::string& appId,
                           const std::vector<Admission>& admitted, riro::ReportsStore& reports) {
  std::vector<std::string> folders;
  for (const Admission& admission : admitted) folders.push_back(admission.path);
  try {
    // Held until the function returns, so this run cannot overlap another holder of the
    // container's lock; acquire waits for a running backup rather than giving up.
    const auto lock = riro::BackupLock::acquire(container);
    const CatalogBackupResult result = backUpFolders(container, appId, folders, reports);
    const riro::BackupReport& report = result.outcome.report;
    // A run that could not start prints only its reason; the per-file failures and counts are
    // printed only for a run that did start.
    if (result.couldNotRun) {
      std::cout << "Backup failed: " << *result.couldNotRun;
    } else {
      for (const auto& failure : result.outcome.failures) {
        std::cout << "  failed: " << failure.path << ": " << failure.reason << "\n";
      }
      std::cout << "Backed up " << report.includedFolders.size() << " folder(s), " << report.uploadedFileCount
                << " file(s) uploaded, " << report.unchangedFileCount << " unchanged, " << report.failedFileCount
                << " failed";
    }
    // Printed after both branches, so a run that could not start still names its report.
    std::cout << "; saved report " << report.id.toString() << "\n" << std::flush;
  } catch (const std::exception& error) {
    std::cout << "Backup failed: " << error.what() << "\n" << std::flush;
  }
}

}  // namespace harborlift
