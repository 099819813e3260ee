// harborlift destination [set DIR] | backup | restore: the main application's backups to a
// destination folder, and bringing folders back from it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/CatalogBackup.hpp"
#include "app/Destination.hpp"
#include "app/FolderCatalog.hpp"
#include "app/SnapshotBrowsing.hpp"
#include "base/MainQueue.hpp"
#include "core/backup/BackupLock.hpp"
#include "core/reports/RestoreAccessReportFormatting.hpp"
#include "core/restore/RestoreRun.hpp"
#include "core/snapshots/SnapshotSelection.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/PathContainment.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/RunBlocking.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"
#include "tools/harborlift/Printing.hpp"
#include "tools/harborlift/ScheduledRun.hpp"

namespace harborlift {
namespace {

// --- destination ---

int showDestination(const AppOptions& app) {
  // With no destination stored, the command prints a note and returns kNoResult instead of kDone.
  const auto destination = storedDestination(app.appId);
  if (!destination) {
    std::cout << "no destination set\n";
    return kNoResult;
  }
  std::cout << destination->string() << "\n";
  return kDone;
}

struct SetDestinationOptions {
  std::string directory;
  std::optional<std::filesystem::path> catalog;
};

int runSetDestination(const AppOptions& app, const SetDestinationOptions& options) {
  const std::string& directory = options.directory;
  // The catalogue need not exist. Its paths go to setDestination, which the help says refuses a
  // directory inside any catalogued folder.
  const FolderCatalog catalog = FolderCatalog::load(options.catalog.value_or(defaultCatalogFile()), /*mustExist=*/false);
  const riro::DestinationIdentity identity = setDestination(app.appId, directory, catalog.paths());
  // Prints the stored value read back after setting, not DIR as typed. The id and the case note
  // come from the identity that setDestination returns.
  std::cout << "destination set to " << storedDestination(app.appId)->string() << " (" << identity.id
            << (identity.caseInsensitive ? ", names that differ only in letter case are kept apart" : "") << ")\n";
  return kDone;
}

// --- backup ---

struct BackupOptions {
  AppOptions app;
  std::optional<std::filesystem::path> catalog;
  std::vector<std::string> folders;
  bool json = false;
  bool progress = false;
  bool scheduled = false;
  bool wait = false;
};

// The live line: files and bytes done of total, rate, current file.
class ProgressLine {
 public:
  // The rate is bytes done divided by the seconds since this object was made. For example,
  // 50,000,000 bytes after 10 s gives 5,000,000 bytes per second, formatted by humanBytes. At zero
  // elapsed time the rate is 0 rather than a division by zero.
  void operator()(const riro::BackupProgress& progress) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(progress.bytesDone) / seconds : 0;
    std::string line = std::to_string(progress.filesDone) + "/" + std::to_string(progress.filesTotal) + " files, " +
                       humanBytes(static_cast<double>(progress.bytesDone)) + "/" +
                       humanBytes(static_cast<double>(progress.bytesTotal)) + ", " + humanBytes(rate) + "/s";
    if (!progress.currentFile.empty()) line += ", " + progress.currentFile;
    // A line over 120 characters keeps its first 117 and ends in "...", so it never exceeds 120.
    if (line.size() > 120) line = line.substr(0, 117) + "...";
    // A carriage return plus the erase-to-end-of-line escape redraws the same terminal line on
    // every call. It goes to stderr, so stdout carries only the summary.
    std::cerr << "\r\033[K" << line << std::flush;
    shown_ = true;
  }
  // Clears the line only if one was drawn, so the summary that follows starts on an empty line.
  ~ProgressLine() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool shown_ = false;
};

// With no --folder, returns every catalogued path. Otherwise each given folder is canonicalised
// and must equal a catalogue entry. The result follows the order given, and repeats are kept. An
// empty catalogue yields an empty list.
std::vector<std::string> chosenFolders(const BackupOptions& options) {
  const FolderCatalog catalog = FolderCatalog::load(options.catalog.value_or(defaultCatalogFile()), false);
  if (options.folders.empty()) return catalog.paths();
  std::vector<std::string> folders;
  for (const std::string& folder : options.folders) {
    const std::string canonical = canonicalFolderPath(folder);
    const auto& paths = catalog.paths();
    // The check uses the canonical form, so two spellings that canonicalFolderPath maps to the
    // same path both match.
    if (std::find(paths.begin(), paths.end(), canonical) == paths.end()) {
      throw ToolError(folder + " is not in the catalogue");
    }
    folders.push_back(canonical);
  }
  return folders;
}

Json failuresJson(const std::vector<riro::BackupFailure>& failures) {
  Json array = Json::array();
  for (const auto& failure : failures) array.push_back({{"path", failure.path}, {"reason", failure.reason}});
  return array;
}

// In JSON mode one object goes to stdout and nothing to stderr. "success" means status 0. The
// object carries "error" when the run could not run and "report" otherwise, never both.
void printSummary(const CatalogBackupResult& result, bool json) {
  const riro::BackupReport& report = result.outcome.report;
  const std::optional<std::string> notes = readableNotes(report.notes);
  if (json) {
    Json out = {{"success", result.status == 0},
                {"uploadedFileCount", report.uploadedFileCount},
                {"unchangedFileCount", report.unchangedFileCount},
                {"failedFileCount", report.failedFileCount},
                {"bytesUploaded", result.outcome.bytesUploaded},
                {"failures", failuresJson(result.outcome.failures)},
                {"includedFolders", report.includedFolders},
                {"snapshots", result.outcome.snapshots}};
    if (result.couldNotRun) {
      out["error"] = *result.couldNotRun;
    } else {
      out["report"] = report.id.toString();
    }
    if (notes) out["notes"] = *notes;
    std::cout << dump(out) << "\n";
    return;
  }
  for (const auto& failure : result.outcome.failures) std::cerr << "failed: " << failure.path << ": " << failure.reason << "\n";
  // A could-not-run whose status is kNoResult goes plainly to stdout. Any other status is an error
  // on stderr with the program's prefix. Either way no counts are printed.
  if (result.couldNotRun) {
    (result.status == kNoResult ? std::cout : std::cerr) << (result.status == kNoResult ? "" : "harborlift: ")
                                                         << *result.couldNotRun << "\n";
    return;
  }
  // The notes are appended only when readableNotes turns the report's notes into words.
  std::cout << "Backed up " << report.includedFolders.size() << " folder(s): " << report.uploadedFileCount
            << " file(s) uploaded (" << humanBytes(static_cast<double>(result.outcome.bytesUploaded)) << "), "
            << report.unchangedFileCount << " unchanged, " << report.failedFileCount << " failed"
            << (notes ? "; " + *notes : "") << "\n";
}

// Tries the lock without waiting first. The start time is taken before the lock and before the
// catalogue is read, so a scheduled run records when it was started.
int runBackup(const BackupOptions& options) {
  const auto container = options.app.resolveContainer();
  const riro::Date startedAt = riro::Date::now();
  std::optional<riro::BackupLock> lock = riro::BackupLock::tryAcquire(container);
  if (!lock) {
    // --scheduled overrides --wait: a scheduled run that finds the lock busy reports it and ends,
    // as does any run without --wait.
    if (options.scheduled || !options.wait) {
      if (options.json) {
        std::cout << dump({{"success", false}, {"error", "a backup is already running"}}) << "\n";
      } else {
        std::cout << "a backup is already running\n";
      }
      // A busy scheduled run still calls afterScheduledRun, with no start time. If that call
      // fails, the status is kFailure instead of kNoResult.
      if (options.scheduled && !afterScheduledRun(options.app.appId, std::nullopt)) return kFailure;
      return kNoResult;
    }
    // Only an unscheduled run with --wait gets here; it blocks until the running backup releases
    // the lock.
    lock.emplace(riro::BackupLock::acquire(container));
  }
  // Folders are chosen only once the lock is held, so a busy lock is reported before the catalogue
  // is read or a bad --folder throws.
  const std::vector<std::string> folders = chosenFolders(options);
  riro::ReportsStore reports(
      riro::ReportsStore::configurationForFile(riro::ReportsStore::storeURLInContainer(container)));
  std::unique_ptr<ProgressLine> line;
  std::function<void(const riro::BackupProgress&)> progress;
  // The live line appears only with --progress and when stderr is a terminal, so piped or logged
  // stderr gets no escape codes.
  if (options.progress && ::isatty(STDERR_FILENO)) {
    line = std::make_unique<ProgressLine>();
    // Captures the unique_ptr by reference. This holds because line lives until after
    // backUpFolders returns.
    progress = [&line](const riro::BackupProgress& p) { (*line)(p); };
  }
  const CatalogBackupResult result = backUpFolders(container, options.app.appId, folders, reports, progress);
  // Destroying the line here clears it from the terminal before the summary is printed.
  line.reset();
  // Hourly and Custom count on from a run that ran; one that could not run is no last run.
  const bool rearmed =
      !options.scheduled ||
      afterScheduledRun(options.app.appId, result.couldNotRun ? std::nullopt : std::optional(startedAt));
  printSummary(result, options.json);
  return rearmed ? result.status : kFailure;
}

// --- restore ---

struct RestoreOptions {
  AppOptions app;
  std::string folder;
  std::string to;
  std::optional<std::string> at;
  std::optional<std::string> snapshot;
  std::vector<std::string> paths;
  bool overwrite = false;
  bool json = false;
};

// Parses --at before taking the lock, so a malformed instant fails without waiting for a running
// backup. The destination is opened for reading only.
int runRestore(const RestoreOptions& options) {
  const auto container = options.app.resolveContainer();
  const std::optional<std::int64_t> atNs = parseAtOption(options.at);
  const auto lock = riro::BackupLock::acquire(container);  // no backup of ours changes the copy meanwhile
  std::unique_ptr<OpenDestination> destination = OpenDestination::open(options.app.appId, /*forWriting=*/false);
  const std::filesystem::path target = std::filesystem::absolute(options.to);
  // Checked both ways: the target may be neither the destination, nor inside it, nor contain it.
  // Either overlap throws before anything is created, as the test below expects.
  if (riro::platform::isSameOrInside(target, destination->path()) ||
      riro::platform::isSameOrInside(destination->path(), target)) {
    throw ToolError("cannot restore into " + options.to + ": it overlaps the backup destination " +
                    destination->path().string());
  }
  // --snapshot names a snapshot by id, and --at picks the newest at or before an instant; the two
  // exclude each other. With neither, the help says the newest is taken.
  const SelectedSnapshot selected = selectSnapshot(*destination, options.folder, options.snapshot, atNs);
  riro::RestoreSettings settings;
  settings.overwrite = options.overwrite;
  settings.paths = options.paths;
  // Owners are restored only when the process is privileged, matching "owners when run as root" in
  // the help.
  settings.restoreOwners = riro::platform::isPrivileged();
  // runBlocking waits on this thread for the restore to finish and yields its outcome.
  const riro::RestoreOutcome outcome = riro::platform::runBlocking(
      riro::RestoreRun::run(destination->repository(), selected.root, selected.snapshot, target, std::move(settings)));
  riro::ReportsStore reports(
      riro::ReportsStore::configurationForFile(riro::ReportsStore::storeURLInContainer(container)));
  // The restore's report goes into the same store as backup reports, which is why "reports list"
  // shows it among them. The main queue's pending tasks are run right after the save.
  reports.save(outcome.report);
  riro::MainQueue::main().runPending();
  const riro::BackupReport& report = outcome.report;
  if (options.json) {
    std::cout << dump({{"success", report.success},
                       {"snapshot", selected.snapshot.id},
                       {"restoredFileCount", report.uploadedFileCount},
                       {"keptFileCount", outcome.keptExisting},
                       {"failures", failuresJson(outcome.failures)},
                       {"report", report.id.toString()}})
              << "\n";
  } else {
    for (const auto& failure : outcome.failures) std::cerr << "failed: " << failure.path << ": " << failure.reason << "\n";
    std::cout << "Restored snapshot " << selected.snapshot.id << " ("
              << riro::platform::DateFormatting::iso8601(nanosecondsToDate(selected.snapshot.timeNs)) << ") into "
              << options.to << ": " << report.uploadedFileCount << " entries, " << outcome.keptExisting
              << " existing kept, " << outcome.failures.size() << " failed\n";
  }
  // Any failed entry leaves report.success false, making the status kNoResult rather than kDone.
  return report.success ? kDone : kNoResult;
}

}  // namespace

// Each callback only stores a closure in selected, and the command runs later. The shared_ptr
// options captured by the closures keep the parsed values alive until then.
void addBackupCommands(CLI::App& app, CommandAction& selected) {
  auto destinationApp = std::make_shared<AppOptions>();
  CLI::App* destination = app.add_subcommand("destination", "Show the backup destination (a folder on a local or mounted disk)");
  addAppOptions(*destination, *destinationApp);
  destination->callback([destinationApp, &selected] {
    if (selected) return;  // `destination set` chose already
    selected = [destinationApp] { return showDestination(*destinationApp); };
  });
  auto setOptions = std::make_shared<SetDestinationOptions>();
  CLI::App* set = destination->add_subcommand(
      "set", "Make DIR (a writable directory, outside every catalogued folder) the backup destination");
  set->add_option("DIR", setOptions->directory, "destination directory")->required()->check(nonEmptyPath());
  set->add_option("--catalog", setOptions->catalog, "catalogue file (default: ~/.local/share/harborlift/catalog.txt)")
      ->check(nonEmptyPath());
  // set has no app options of its own; it uses the parent's, so --app-id given to "destination"
  // applies.
  set->callback([destinationApp, setOptions, &selected] {
    selected = [destinationApp, setOptions] { return runSetDestination(*destinationApp, *setOptions); };
  });

  auto backup = std::make_shared<BackupOptions>();
  CLI::App* backupCommand = app.add_subcommand(
      "backup",
      "Back up the catalogue (or the given catalogued folders) to the destination in the foreground, ending in "
      "one snapshot per folder. Status 0 all copied, 1 some files failed, nothing to back up or a backup is "
      "already running, 2 could not run.");
  addAppOptions(*backupCommand, backup->app);
  backupCommand->add_option("--catalog", backup->catalog, "catalogue file (default: ~/.local/share/harborlift/catalog.txt)")
      ->check(nonEmptyPath());
  backupCommand->add_option("--folder", backup->folders, "back up only this catalogued folder (repeatable)");
  backupCommand->add_flag("--json", backup->json, "print the summary as one JSON object");
  backupCommand->add_flag("--progress", backup->progress, "show a live progress line on a terminal");
  backupCommand->add_flag("--scheduled", backup->scheduled, "a scheduled run: never wait for a running backup");
  backupCommand->add_flag("--wait", backup->wait, "wait for a running backup to end instead of giving up");
  backupCommand->callback([backup, &selected] {
    // answering receives the --json choice, and the test below expects a JSON object with an
    // "error" field even from a backup that cannot run.
    selected = [backup] { return answering(backup->json, [backup] { return runBackup(*backup); }); };
  });

  auto restore = std::make_shared<RestoreOptions>();
  CLI::App* restoreCommand = app.add_subcommand(
      "restore",
      "Bring back a snapshot of a backed-up folder (the newest, or the one --at or --snapshot names) into DIR, "
      "exactly as it was: modes, times, links, hard links, attributes, holes; owners when run as root. Status 0 "
      "all restored, 1 some entries failed, 2 could not run.");
  addAppOptions(*restoreCommand, restore->app);
  restoreCommand->add_option("FOLDER", restore->folder,
                             "the backed-up folder: its path, or its name as `harborlift snapshots` shows it")
      ->required();
  restoreCommand->add_option("PATH", restore->paths, "restore only these paths inside the folder");
  restoreCommand->add_option("--to", restore->to, "directory to restore into (made when missing)")
      ->required()
      ->check(nonEmptyPath());
  auto* at = restoreCommand->add_option("--at", restore->at, "the newest snapshot at or before this ISO 8601 instant");
  // excludes makes the parser reject --snapshot and --at given together.
  restoreCommand->add_option("--snapshot", restore->snapshot, "the snapshot with this id (or a unique prefix)")->excludes(at);
  restoreCommand->add_flag("--overwrite", restore->overwrite, "replace entries that exist in DIR");
  restoreCommand->add_flag("--json", restore->json, "print the summary as one JSON object");
  restoreCommand->callback([restore, &selected] {
    selected = [restore] { return answering(restore->json, [restore] { return runRestore(*restore); }); };
  });
}

}  // namespace harborlift
