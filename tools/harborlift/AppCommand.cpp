// harborlift app: the main application's stand-in, as opening the bundle starts it.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "base/MainQueue.hpp"
#include "core/handoff/FinderBackupInbox.hpp"
#include "core/reports/BackupReport.hpp"
#include "core/reports/ReportsStore.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/Uuid.hpp"
#include "tools/harborlift/AppBackup.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"
#include "tools/harborlift/HandOffConsumer.hpp"
#include "tools/harborlift/SoleInstance.hpp"
#include "tools/harborlift/WakeUpLoop.hpp"

namespace harborlift {
namespace {

namespace Inbox = riro::FinderBackupInbox;

struct AppCommandOptions {
  AppOptions app;
  std::optional<std::filesystem::path> catalog;
  double idleSeconds = 10;
  bool json = false;
};

int runApp(const AppCommandOptions& options) {
  WakeUpLoop loop;  // first, so every later thread has the termination signals blocked
  const auto container = options.app.resolveContainer();
  const std::string wakeUp = Inbox::darwinNotificationName(options.app.appId);
  auto& center = riro::platform::CrossProcessNotificationCenter::shared();

  // Absolute: a bare file name has no parent to make, and the working directory may change.
  const auto catalogFile = std::filesystem::absolute(
      options.catalog.value_or(riro::platform::userDataDirectory() / "harborlift" / "catalog.txt"));
  std::optional<FolderCatalog> catalog;
  std::optional<riro::ReportsStore> reports;
  int failures = 0;
  // Entries that were there before a drain and are still there after it cannot be taken, and
  // those the drain put back wait for the catalogue to be fixed; only others count as work
  // waiting once the instance lets go of its lock.
  std::set<std::string> untakable;

  const auto session = [&] {
    const bool resumed = catalog.has_value();
    if (!resumed) {
      std::filesystem::create_directories(catalogFile.parent_path());
      catalog = FolderCatalog::load(catalogFile, /*mustExist=*/false);
      reports.emplace(riro::ReportsStore::configurationForFile(
          riro::ReportsStore::storeURLInContainer(container)));
    }
    const riro::platform::CrossProcessNotificationCenter::ScopedObserver observer(
        center, wakeUp, [&loop] { loop.wake(); });
    if (resumed) {
      std::cout << "Harborlift resumed for a hand-off that arrived while quitting\n";
    } else {
      std::cout << "Harborlift started (process " << ::getpid() << "), watching " << wakeUp << "\n";
    }
    std::cout.flush();
    loop.run(options.idleSeconds, [&] {
      const auto before = pathEntriesWaiting(container);
      const HandOffResult handOff = admitHandedOverFolders(container, *catalog, options.json);
      const auto after = pathEntriesWaiting(container);
      untakable = handOff.keptEntries;
      std::set_intersection(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(untakable, untakable.end()));
      failures += handOff.failures;
      if (handOff.admissions.empty()) return;
      backUpAdmittedFolders(container, options.app.appId, handOff.admissions, *reports);
    });
    return loop.stopRequested();
  };
  const auto workWaiting = [&] {
    for (const std::string& name : pathEntriesWaiting(container)) {
      if (!untakable.contains(name)) return true;
    }
    return false;
  };

  // One instance per build variant; a second open only wakes the first.
  if (!runAsSoleInstance(container / ".harborlift-app.lock", session, workWaiting)) {
    center.post(wakeUp);
    std::cout << "Harborlift is already running; woke it up\n";
    return kDone;
  }
  std::cout << "Harborlift idle for " << options.idleSeconds << " s; quitting\n";
  endIfFoldersWait(failures, catalogFile);
  return kDone;
}

}  // namespace

void addAppCommand(CLI::App& app, CommandAction& selected) {
  auto options = std::make_shared<AppCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "app",
      "Run as the main application: admit handed-over folders at start and on every wake-up, "
      "back them up and save a report, quit when idle. A second instance only wakes the "
      "running one.");
  addAppOptions(*command, options->app);
  command->add_option("--catalog", options->catalog,
                      "catalogue file (default: ~/.local/share/harborlift/catalog.txt)")
      ->check(nonEmptyPath());
  command->add_option("--idle", options->idleSeconds, "quit after SECONDS without a wake-up")
      ->check(secondsRange())
      ->capture_default_str();
  command->add_flag("--json", options->json, "print one JSON object per decision");
  command->callback([options, &selected] { selected = [options] { return runApp(*options); }; });
}

}  // namespace harborlift
