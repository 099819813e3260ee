/*
 * Backs up a list of folders to the destination stored in the main application's user defaults,
 * and records a report of every attempt. The destination must be set and must hold the provider's
 * hidden area as a directory. If not, a failed-to-start report is saved and the result carries
 * status 2 and the reason. Otherwise the keep-revisions setting (or its default) and the
 * destination are read from the defaults, and a BackupRun is run to completion on the calling
 * thread. The result is 0 or 1 depending on whether the report says it succeeded, and the report
 * is saved either way.
 */
#include "tools/harborlift/CatalogBackup.hpp"

#include "base/MainQueue.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "platform/FileStatus.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/UserDirectories.hpp"

namespace harborlift {

std::filesystem::path defaultCatalogFile() {
  return riro::platform::userDataDirectory() / "harborlift" / "catalog.txt";
}

std::optional<std::filesystem::path> storedDestination(const std::string& appId) {
  const riro::platform::PersistentUserDefaults defaults(appId);
  const auto value = defaults.stringForKey(kDestinationKey);
  // An empty stored string is treated the same as having no key, so clearing the value to "" also
  // unsets the destination.
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

namespace {

void save(riro::ReportsStore& reports, riro::BackupReport report) {
  reports.save(std::move(report));
  // The store publishes to the main queue; the caller's thread is the program's main thread.
  riro::MainQueue::main().runPending();
}

// Why `destination` cannot take a backup now, if it cannot. A destination set up by
// `harborlift destination set` holds the hidden area; a mount point whose disk is gone does not.
std::optional<std::string> unavailable(const std::filesystem::path& destination) {
  std::optional<riro::platform::FileStatus> area;
  try {
    // A lookup that throws is swallowed and leaves `area` empty, so an unreadable destination is
    // reported as unavailable rather than aborting the command.
    area = riro::platform::fileStatusNoFollowIfExists(destination / riro::FolderStorageProvider::hiddenAreaName);
  } catch (const std::exception&) {
  }
  // Only a directory counts. A missing entry, or one of any other type, falls through to the
  // message.
  if (area && area->type == riro::platform::FileStatus::Type::directory) return std::nullopt;
  return "The backup destination " + destination.string() + " is not available (is its disk mounted?)";
}

}  // namespace

CatalogBackupResult backUpFolders(const std::filesystem::path& container, const std::string& appId,
                                  const std::vector<std::string>& folders, riro::ReportsStore& reports,
                                  std::function<void(const riro::BackupProgress&)> progress) {
  const auto destination = storedDestination(appId);
  // With no destination stored, the disk is never touched and the "not set" text becomes the
  // reason. Otherwise `unavailable` decides.
  const auto couldNotRun = destination ? unavailable(*destination)
                                       : std::optional<std::string>(
                                             "No backup destination is set (harborlift destination set DIR)");
  if (couldNotRun) {
    // The outcome wraps a failedToStart report with an empty second member and zero counts. The
    // reason is kept in `couldNotRun` so callers can print it.
    CatalogBackupResult result{2, {riro::BackupRun::failedToStart(folders, *couldNotRun, riro::Date::now()), {}, 0, 0},
                               couldNotRun};
    save(reports, result.outcome.report);
    return result;
  }
  const riro::platform::PersistentUserDefaults defaults(appId);
  riro::BackupSettings settings;
  // Presence is checked with objectForKey so that a stored 0 is kept, while an absent key gives
  // kDefaultKeepRevisions (10).
  settings.keepRevisions = defaults.objectForKey(kKeepRevisionsKey) ? defaults.integerForKey(kKeepRevisionsKey)
                                                                     : kDefaultKeepRevisions;
  // The destination itself is excluded, so a destination lying inside one of `folders` is not
  // copied into itself.
  settings.excludedPath = *destination;
  settings.parallelUploads = riro::FolderStorageProvider::suggestedParallelUploads;
  settings.progress = std::move(progress);

  riro::FolderStorageProvider provider(*destination);
  // This cleanup runs before the run starts, so the new run never meets entries left behind by an
  // earlier one.
  provider.removeLeftoverPartials();
  riro::MockTokenProvider tokens;  // a local folder needs no credentials
  riro::BackupMappingStore mapping(riro::BackupMappingStore::fileInContainer(container));
  // runBlocking waits on this thread for the run to finish. The status 0 here is only a
  // placeholder until the line below sets it.
  CatalogBackupResult result{0,
                             riro::platform::runBlocking(riro::BackupRun::run(folders, provider, tokens, mapping,
                                                                              std::move(settings))),
                             std::nullopt};
  result.status = result.outcome.report.success ? 0 : 1;
  save(reports, result.outcome.report);
  return result;
}

}  // namespace harborlift
