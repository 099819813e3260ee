/*
 * Runs one backup of the catalogued folders to the stored destination and saves its report.
 * backUpFolders opens the destination, builds the run's settings from the user defaults and the
 * process, takes the destination's writer lock, then hands the folders, repository and settings to
 * BackupRun and waits for it. The upload journal it passes lives in the container's caches, one
 * file per destination identity. Saving a report always drains the main queue too, so what the
 * store posted is run before the caller continues.
 */
#include "app/CatalogBackup.hpp"

#include "app/Destination.hpp"
#include "base/MainQueue.hpp"
#include "core/backup/BackupMappingStore.hpp"
#include "core/backup/UploadJournal.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/Sha256.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/UserDirectories.hpp"

namespace harborlift {
namespace {

// Every report goes through here, so the drain follows each save; runPending runs only what was
// posted before it is called.
void save(riro::ReportsStore& reports, riro::BackupReport report) {
  reports.save(std::move(report));
  // The store publishes to the main queue; the caller's thread is the program's main thread.
  riro::MainQueue::main().runPending();
}

// The top-level folder that a backup made before folders had records holds for each folder,
// from the mapping those backups kept in the container.
std::function<std::optional<std::string>(const std::string&)> legacyFolderNames(const std::filesystem::path& container) {
  // A mapping file that is missing or cannot be read leaves the mapping empty, so every folder
  // then maps to no name instead of stopping the backup.
  riro::BackupMapping mapping;
  try {
    mapping = riro::BackupMappingStore(riro::BackupMappingStore::fileInContainer(container)).load();
  } catch (const std::exception&) {
  }
  // The lambda owns the roots by move, so it outlives this function's mapping; a folder not among
  // them gives nullopt.
  return [roots = std::move(mapping.roots)](const std::string& folder) -> std::optional<std::string> {
    const auto found = roots.find(folder);
    if (found == roots.end()) return std::nullopt;
    return found->second.remoteFolderID;
  };
}

}  // namespace

std::filesystem::path defaultCatalogFile() {
  return riro::platform::userDataDirectory() / "harborlift" / "catalog.txt";
}

CatalogBackupResult backUpFolders(const std::filesystem::path& container, const std::string& appId,
                                  const std::vector<std::string>& folders, riro::ReportsStore& reports,
                                  std::function<void(const riro::BackupProgress&)> progress) {
  // An empty catalogue returns before the destination is touched: status 1, and no report is
  // saved.
  if (folders.empty()) {
    return CatalogBackupResult{1, {}, "Nothing to back up: the catalogue is empty"};
  }
  std::unique_ptr<OpenDestination> destination;
  try {
    destination = OpenDestination::open(appId, /*forWriting=*/true);
  } catch (const std::exception& error) {
    // When opening fails, the failure still gets a report built by failedToStart at the current
    // time, with status 2 and the error text as the reason.
    CatalogBackupResult result{2, {riro::BackupRun::failedToStart(folders, error.what(), riro::Date::now()), {}, 0, {}},
                               std::string(error.what())};
    save(reports, result.outcome.report);
    return result;
  }
  const riro::platform::PersistentUserDefaults defaults(appId);
  riro::BackupSettings settings;
  // A stored value is used only when the key exists at all; otherwise the default of 10 applies.
  settings.keepRevisions = defaults.objectForKey(kKeepRevisionsKey) ? defaults.integerForKey(kKeepRevisionsKey)
                                                                     : kDefaultKeepRevisions;
  settings.parallelUploads = riro::FolderStorageProvider::suggestedParallelUploads;
  settings.host = riro::platform::hostName();
  settings.uid = riro::platform::userID();
  settings.user = riro::platform::AccountNames().userName(settings.uid);
  settings.legacyFolderName = legacyFolderNames(container);
  // The path is captured by value; the callback returns the overlap reason for a folder, or
  // nullopt when neither holds the other.
  settings.refusal = [path = destination->path()](const std::string& folder) { return overlapWithDestination(folder, path); };
  settings.progress = std::move(progress);

  // Other users' and other containers' backups to the same disk wait for this one.
  const auto lease = riro::platform::runBlocking(destination->provider().lockForWriting(/*wait=*/true));
  // The journal name is "uploads-" plus the first 32 hex digits, that is the first 16 bytes, of
  // the identity's SHA-256 digest.
  const std::string destinationID = destination->repository().identity().id;
  // Named by a digest: the identity is the destination's word, not a safe file name.
  const std::string journalName = "uploads-" + riro::platform::toHex(riro::platform::sha256Of(destinationID)).substr(0, 32);
  riro::UploadJournal journal(container / "Library" / "Caches" / "Harborlift" / (journalName + ".journal"),
                              destinationID);
  settings.journal = &journal;
  // This runs only after the lock is taken and before the run starts.
  destination->provider().removeLeftoverPartials();
  CatalogBackupResult result{0,
                             riro::platform::runBlocking(
                                 riro::BackupRun::run(folders, destination->repository(), std::move(settings))),
                             std::nullopt};
  // The status comes from the report after the run: 0 when it succeeded, 1 otherwise; 2 is only
  // given by the failed start above.
  result.status = result.outcome.report.success ? 0 : 1;
  save(reports, result.outcome.report);
  return result;
}

}  // namespace harborlift
