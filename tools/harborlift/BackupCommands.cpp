// harborlift destination [set DIR] | backup | restore: the main application's backups to a
// destination folder, and bringing folders back from it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/MainQueue.hpp"
#include "core/backup/BackupLock.hpp"
#include "core/backup/RestoreRun.hpp"
#include "core/providers/FolderStorageProvider.hpp"
#include "core/providers/MockTokenProvider.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/UserDefaults.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/CatalogBackup.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/FolderCatalog.hpp"
#include "tools/harborlift/ScheduledRun.hpp"

namespace harborlift {
namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// --- destination ---

int showDestination(const AppOptions& app) {
  const auto destination = storedDestination(app.appId);
  if (!destination) {
    std::cout << "no destination set\n";
    return kNoResult;
  }
  std::cout << destination->string() << "\n";
  return kDone;
}

int setDestination(const AppOptions& app, const std::string& directory) {
  std::error_code error;
  const auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(directory), error);
  if (error || !std::filesystem::is_directory(absolute, error)) throw ToolError(directory + " is not a directory");
  if (::access(absolute.c_str(), W_OK | X_OK) != 0) throw ToolError(directory + " is not writable");
  try {
    riro::FolderStorageProvider provider(absolute);  // makes its hidden area: the mark of a set-up destination
  } catch (const std::exception& failure) {
    throw ToolError("cannot use " + directory + " as the destination: " + failure.what());
  }
  riro::platform::PersistentUserDefaults(app.appId).setObject(kDestinationKey,
                                                              riro::platform::PropertyList(absolute.string()));
  std::cout << "destination set to " << absolute.string() << "\n";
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

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// The live line: files and bytes done of total, rate, current file.
class ProgressLine {
 public:
  void operator()(const riro::BackupProgress& progress) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(progress.bytesDone) / seconds : 0;
    std::string line = std::to_string(progress.filesDone) + "/" + std::to_string(progress.filesTotal) + " files, " +
                       humanBytes(static_cast<double>(progress.bytesDone)) + "/" +
                       humanBytes(static_cast<double>(progress.bytesTotal)) + ", " + humanBytes(rate) + "/s";
    if (!progress.currentFile.empty()) line += ", " + progress.currentFile;
    if (line.size() > 120) line = line.substr(0, 117) + "...";
    std::cerr << "\r\033[K" << line << std::flush;
    shown_ = true;
  }
  ~ProgressLine() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool shown_ = false;
};

std::vector<std::string> chosenFolders(const BackupOptions& options) {
  const FolderCatalog catalog = FolderCatalog::load(options.catalog.value_or(defaultCatalogFile()), false);
  if (options.folders.empty()) return catalog.paths();
  std::vector<std::string> folders;
  for (const std::string& folder : options.folders) {
    const std::string canonical = canonicalFolderPath(folder);
    const auto& paths = catalog.paths();
    if (std::find(paths.begin(), paths.end(), canonical) == paths.end()) {
      throw ToolError(folder + " is not in the catalogue");
    }
    folders.push_back(canonical);
  }
  return folders;
}

void printSummary(const CatalogBackupResult& result, bool json) {
  const riro::BackupReport& report = result.outcome.report;
  if (json) {
    Json failures = Json::array();
    for (const auto& failure : result.outcome.failures) failures.push_back({{"path", failure.path}, {"reason", failure.reason}});
    Json out = {{"success", report.success},
                {"uploadedFileCount", report.uploadedFileCount},
                {"unchangedFileCount", report.unchangedFileCount},
                {"failedFileCount", report.failedFileCount},
                {"bytesUploaded", result.outcome.bytesUploaded},
                {"failures", failures},
                {"includedFolders", report.includedFolders},
                {"report", report.id.toString()}};
    if (report.notes) out["notes"] = *report.notes;
    std::cout << dump(out) << "\n";
    return;
  }
  for (const auto& failure : result.outcome.failures) std::cerr << "failed: " << failure.path << ": " << failure.reason << "\n";
  if (result.couldNotRun) return;
  std::cout << "Backed up " << report.includedFolders.size() << " folder(s): " << report.uploadedFileCount
            << " file(s) uploaded (" << humanBytes(static_cast<double>(result.outcome.bytesUploaded)) << "), "
            << report.unchangedFileCount << " unchanged, " << report.failedFileCount << " failed"
            << (report.notes ? "; " + *report.notes : "") << "\n";
}

int runBackup(const BackupOptions& options) {
  const auto container = options.app.resolveContainer();
  const riro::Date startedAt = riro::Date::now();
  std::optional<riro::BackupLock> lock = riro::BackupLock::tryAcquire(container);
  if (!lock) {
    if (options.scheduled || !options.wait) {
      std::cout << "a backup is already running\n";
      if (options.scheduled && !afterScheduledRun(options.app.appId, std::nullopt)) return kFailure;
      return kNoResult;
    }
    lock.emplace(riro::BackupLock::acquire(container));
  }
  const std::vector<std::string> folders = chosenFolders(options);
  riro::ReportsStore reports(
      riro::ReportsStore::configurationForFile(riro::ReportsStore::storeURLInContainer(container)));
  std::unique_ptr<ProgressLine> line;
  std::function<void(const riro::BackupProgress&)> progress;
  if (options.progress && ::isatty(STDERR_FILENO)) {
    line = std::make_unique<ProgressLine>();
    progress = [&line](const riro::BackupProgress& p) { (*line)(p); };
  }
  const CatalogBackupResult result = backUpFolders(container, options.app.appId, folders, reports, progress);
  line.reset();
  const bool rearmed = !options.scheduled || afterScheduledRun(options.app.appId, startedAt);
  printSummary(result, options.json);
  if (result.couldNotRun) {
    if (!options.json) std::cerr << "harborlift: " << *result.couldNotRun << "\n";
    return kFailure;
  }
  return rearmed ? result.status : kFailure;
}

// --- restore ---

struct RestoreOptions {
  AppOptions app;
  std::string folder;
  std::string to;
  std::optional<std::string> at;
  bool overwrite = false;
  bool json = false;
};

int runRestore(const RestoreOptions& options) {
  const auto container = options.app.resolveContainer();
  riro::RestoreSettings settings;
  settings.overwrite = options.overwrite;
  if (options.at) {
    settings.at = riro::platform::DateFormatting::parseIso8601(*options.at);
    if (!settings.at) throw ToolError("--at: not an ISO 8601 date and time: " + *options.at);
  }
  const auto destination = storedDestination(options.app.appId);
  if (!destination) throw ToolError("No backup destination is set (harborlift destination set DIR)");
  const auto lock = riro::BackupLock::acquire(container);  // no backup changes the copy meanwhile
  riro::FolderStorageProvider provider(*destination);
  riro::MockTokenProvider tokens;
  const riro::BackupMapping mapping =
      riro::BackupMappingStore(riro::BackupMappingStore::fileInContainer(container)).load();
  const riro::RestoreOutcome outcome = [&] {
    try {
      return riro::platform::runBlocking(riro::RestoreRun::run(canonicalFolderPath(options.folder),
                                                                std::filesystem::absolute(options.to), provider,
                                                                  tokens, mapping, std::move(settings)));
    } catch (const std::invalid_argument& error) {
      throw ToolError(error.what());
    }
  }();
  riro::ReportsStore reports(
      riro::ReportsStore::configurationForFile(riro::ReportsStore::storeURLInContainer(container)));
  reports.save(outcome.report);
  riro::MainQueue::main().runPending();
  const riro::BackupReport& report = outcome.report;
  if (options.json) {
    Json failures = Json::array();
    for (const auto& failure : outcome.failures) failures.push_back({{"path", failure.path}, {"reason", failure.reason}});
    std::cout << dump({{"success", report.success}, {"restoredFileCount", report.uploadedFileCount},
                       {"keptFileCount", outcome.keptExisting}, {"failures", failures},
                       {"report", report.id.toString()}})
              << "\n";
  } else {
    for (const auto& failure : outcome.failures) std::cerr << "failed: " << failure.path << ": " << failure.reason << "\n";
    std::cout << "Restored " << report.uploadedFileCount << " file(s) into " << options.to << ", "
              << outcome.keptExisting << " existing kept, " << report.failedFileCount << " failed\n";
  }
  return report.success ? kDone : kNoResult;
}

}  // namespace

void addBackupCommands(CLI::App& app, CommandAction& selected) {
  auto destinationApp = std::make_shared<AppOptions>();
  CLI::App* destination = app.add_subcommand("destination", "Show the backup destination (a folder on a local or mounted disk)");
  addAppOptions(*destination, *destinationApp);
  destination->callback([destinationApp, &selected] {
    if (selected) return;  // `destination set` chose already
    selected = [destinationApp] { return showDestination(*destinationApp); };
  });
  auto directory = std::make_shared<std::string>();
  CLI::App* set = destination->add_subcommand("set", "Make DIR (a writable directory) the backup destination");
  set->add_option("DIR", *directory, "destination directory")->required();
  set->callback([destinationApp, directory, &selected] {
    selected = [destinationApp, directory] { return setDestination(*destinationApp, *directory); };
  });

  auto backup = std::make_shared<BackupOptions>();
  CLI::App* backupCommand = app.add_subcommand(
      "backup",
      "Back up the catalogue (or the given catalogued folders) to the destination in the foreground. "
      "Status 0 all copied, 1 some files failed (or a backup is already running), 2 could not run.");
  addAppOptions(*backupCommand, backup->app);
  backupCommand->add_option("--catalog", backup->catalog, "catalogue file (default: ~/.local/share/harborlift/catalog.txt)");
  backupCommand->add_option("--folder", backup->folders, "back up only this catalogued folder (repeatable)");
  backupCommand->add_flag("--json", backup->json, "print the summary as one JSON object");
  backupCommand->add_flag("--progress", backup->progress, "show a live progress line on a terminal");
  backupCommand->add_flag("--scheduled", backup->scheduled, "a scheduled run: never wait for a running backup");
  backupCommand->add_flag("--wait", backup->wait, "wait for a running backup to end instead of giving up");
  backupCommand->callback([backup, &selected] { selected = [backup] { return runBackup(*backup); }; });

  auto restore = std::make_shared<RestoreOptions>();
  CLI::App* restoreCommand = app.add_subcommand(
      "restore", "Bring back every file of a catalogued folder from the destination into DIR");
  addAppOptions(*restoreCommand, restore->app);
  restoreCommand->add_option("FOLDER", restore->folder, "the catalogued folder")->required();
  restoreCommand->add_option("--to", restore->to, "directory to restore into")->required();
  restoreCommand->add_option("--at", restore->at, "the newest revision at or before this ISO 8601 instant");
  restoreCommand->add_flag("--overwrite", restore->overwrite, "replace files that exist in DIR");
  restoreCommand->add_flag("--json", restore->json, "print the summary as one JSON object");
  restoreCommand->callback([restore, &selected] { selected = [restore] { return runRestore(*restore); }; });
}

}  // namespace harborlift
