// harborlift app: the main application's stand-in, as opening the bundle starts it.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "base/MainQueue.hpp"
#include "core/handoff/FinderBackupInbox.hpp"
#include "core/reports/BackupReport.hpp"
#include "core/reports/ReportsStore.hpp"
#include "platform/CrossProcessNotificationCenter.hpp"
#include "platform/FileLock.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/Uuid.hpp"
#include "tools/harborlift/AppBackup.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/HandOffConsumer.hpp"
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

  // One instance per build variant; a second open only wakes the first.
  const auto lockFile = container / ".harborlift-app.lock";
  auto instance = riro::platform::FileLock::tryExclusive(lockFile);
  if (!instance) {
    center.post(wakeUp);
    std::cout << "Harborlift is already running; woke it up\n";
    return kDone;
  }

  // The lock file names the running instance, so scripts can find and stop it. Written in
  // place: replacing the file would leave the lock on an unlinked one.
  std::ofstream(lockFile, std::ios::trunc) << ::getpid() << "\n";

  const auto catalogFile =
      options.catalog.value_or(riro::platform::userDataDirectory() / "harborlift" / "catalog.txt");
  std::filesystem::create_directories(catalogFile.parent_path());
  FolderCatalog catalog = FolderCatalog::load(catalogFile, /*mustExist=*/false);

  riro::ReportsStore reports(
      riro::ReportsStore::configurationForFile(riro::ReportsStore::storeURLInContainer(container)));

  const auto observer = center.addObserver(wakeUp, [&loop] { loop.wake(); });
  std::cout << "Harborlift started (process " << ::getpid() << "), watching " << wakeUp << "\n";
  std::cout.flush();
  loop.run(options.idleSeconds, [&] {
    const auto admitted = admitHandedOverFolders(container, catalog, options.json);
    if (admitted.empty()) return;
    backUpAdmittedFolders(container, options.app.appId, admitted, reports);
  });
  center.removeObserver(observer);
  std::cout << "Harborlift idle for " << options.idleSeconds << " s; quitting\n";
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
                      "catalogue file (default: ~/.local/share/harborlift/catalog.txt)");
  command->add_option("--idle", options->idleSeconds, "quit after SECONDS without a wake-up")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  command->add_flag("--json", options->json, "print one JSON object per decision");
  command->callback([options, &selected] { selected = [options] { return runApp(*options); }; });
}

}  // namespace harborlift
