// harborlift menu: the status-bar menu model, once or (--watch) after every change of the
// report history, as the status-bar helper shows it.
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/reports/ReportsStore.hpp"
#include "core/scheduling/MenuBarMenuModelBuilder.hpp"
#include "core/scheduling/MenuBarOwnership.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"
#include "tools/harborlift/NowOption.hpp"
#include "tools/harborlift/WakeUpLoop.hpp"

namespace harborlift {
namespace {

using riro::BackupReport;
using riro::MainQueue;
using riro::ReportsStore;
using Json = nlohmann::ordered_json;

// Bound by addMenuCommand: style stays text until runMenu converts it, now is parsed again at each
// printing, and timeout is accepted only together with watch.
struct MenuOptions {
  AppOptions app;
  std::string style = "interactive";
  std::optional<std::string> now;
  bool json = false;
  bool watch = false;
  std::optional<double> timeout;
};

// Each call opens its own store on the history file in the container that the app options resolve.
std::unique_ptr<ReportsStore> openStore(const AppOptions& app) {
  return std::make_unique<ReportsStore>(
      ReportsStore::configurationForFile(ReportsStore::storeURLInContainer(app.resolveContainer())));
}

// Builds the model from the defaults, the reports, the style, the instant and the current
// calendar, then prints it as one JSON object or as plain lines. The icon line names the helper
// when it owns the icon, otherwise the main application when it installs it, otherwise hidden.
void printMenu(const MenuOptions& options, riro::MenuBarMenuStyle style, const riro::platform::UserDefaults& defaults,
               const std::vector<BackupReport>& reports) {
  // --now fixes the instant; without it every printing asks the clock afresh.
  const riro::Date now = parseNowOption(options.now);
  const auto calendar = riro::platform::Calendar::current();
  const riro::MenuBarMenuModel model = riro::MenuBarMenuModelBuilder::build(defaults, reports, style, now, calendar);
  const bool helperOwnsIcon = riro::MenuBarOwnership::shouldHelperOwnIcon(defaults);
  const bool mainInstallsIcon = riro::MenuBarOwnership::shouldMainInstallIcon(defaults);
  if (options.json) {
    Json rows = Json::array();
    for (const auto& row : model.reportRows) rows.push_back(row.title);
    const Json object{{"schedulerStatusLine", model.schedulerStatusLine},
                      {"lastBackupLine", model.lastBackupLine},
                      {"nextBackupLine", model.nextBackupLine},
                      {"reportRows", rows},
                      {"showsOpenReports", model.showsOpenReports},
                      {"helperOwnsIcon", helperOwnsIcon},
                      {"mainInstallsIcon", mainInstallsIcon}};
    // An indent of -1 keeps the object on one line, and the replace handler substitutes bytes that
    // are not UTF-8 instead of throwing, so each menu is exactly one line.
    std::cout << object.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    std::cout << model.schedulerStatusLine << "\n" << model.lastBackupLine << "\n" << model.nextBackupLine << "\n";
    for (const auto& row : model.reportRows) std::cout << "  " << row.title << "\n";
    if (model.showsOpenReports) std::cout << "Open Reports\n";
    std::cout << "Icon: "
              << (helperOwnsIcon ? "status-bar helper" : mainInstallsIcon ? "main application" : "hidden") << "\n";
    // In watch mode a blank line separates one plain menu from the next; JSON menus are a line
    // each and need none.
    if (options.watch) std::cout << "\n";
  }
  // Each menu reaches a pipe as soon as it is built, which matters while --watch keeps the process
  // running.
  std::cout.flush();
}

int runOnce(const MenuOptions& options, riro::MenuBarMenuStyle style) {
  const auto defaults = applicationDefaults(options.app.appId);
  const auto store = openStore(options.app);
  // The first publication is the history as loaded at start.
  bool loaded = false;
  const auto subscription = store->subscribeObjectWillChange([&loaded] { loaded = true; });
  // Turns the main queue on this thread until the first publication; reading reports() earlier
  // would read the history before the store published its load.
  MainQueue::main().runUntil([&loaded] { return loaded; });
  printMenu(options, style, defaults, store->reports());
  return kDone;
}

// The menu of the history as loaded is printed at once; then the store publishes on the main
// queue, which a thread of ours drains, and each publication of another history wakes the loop
// on this thread, which prints its menu.
int runWatch(const MenuOptions& options, riro::MenuBarMenuStyle style) {
  WakeUpLoop loop;  // first, so every later thread has the termination signals blocked
  const auto defaults = applicationDefaults(options.app.appId);
  const auto store = openStore(options.app);

  std::mutex mutex;
  std::optional<std::vector<BackupReport>> published;  // guarded by mutex; newest unprinted list
  // Runs on the main queue: during the wait below on this thread, later on the drainer. Each
  // delivery overwrites published, so lists arriving before the loop wakes collapse to the newest.
  const auto subscription = store->subscribeReports([&](const std::vector<BackupReport>& reports) {
    {
      std::lock_guard lock(mutex);
      published = reports;
    }
    loop.wake();
  });
  MainQueue& main = MainQueue::main();
  bool loaded = false;
  const auto loading = store->subscribeObjectWillChange([&loaded] { loaded = true; });
  main.runUntil([&loaded] { return loaded; });
  std::vector<BackupReport> printed = store->reports();
  printMenu(options, style, defaults, printed);

  std::atomic<bool> stopping = false;
  // From here the main queue turns on its own thread, so publications keep arriving while this
  // thread blocks in loop.run.
  std::thread drainer([&] { main.runUntil([&] { return stopping.load(); }); });

  loop.run(options.timeout, [&] {
    std::optional<std::vector<BackupReport>> reports;
    {
      std::lock_guard lock(mutex);
      // Swapping with an empty optional takes the pending list and leaves published empty, so each
      // list is looked at once and a wake with nothing pending prints nothing.
      reports.swap(published);
    }
    // A list equal to the one last printed, such as the value delivered at subscription, prints
    // nothing.
    if (reports && *reports != printed) {
      printed = std::move(*reports);
      printMenu(options, style, defaults, printed);
    }
  });

  // Setting the flag through the queue wakes runUntil on the drainer so it reads the predicate
  // again. The join must precede the destruction of the locals the drainer refers to.
  main.post([&stopping] { stopping = true; });
  drainer.join();
  return kDone;
}

// Checks --style and --now before opening anything, then runs the one-shot or the watching form.
int runMenu(const MenuOptions& options) {
  const auto style = riro::menuBarMenuStyleFromString(options.style);
  if (!style) throw ToolError("--style: expected interactive or background: \"" + options.style + "\"");
  parseNowOption(options.now);  // a bad --now fails before anything starts
  return options.watch ? runWatch(options, *style) : runOnce(options, *style);
}

}  // namespace

// The options live in a shared_ptr held by the callback and by the action it stores, so they
// outlive this function; parsing only selects the action, which the caller runs later.
void addMenuCommand(CLI::App& app, CommandAction& selected) {
  auto options = std::make_shared<MenuOptions>();
  CLI::App* menu = app.add_subcommand(
      "menu", "Print the status-bar menu built from the scheduler's settings and the report history.");
  addAppOptions(*menu, options->app);
  menu->add_option("--style", options->style, "interactive (with report rows) or background")
      ->capture_default_str();
  menu->add_option("--now", options->now, "build as of this ISO 8601 instant (default: the clock)");
  menu->add_flag("--json", options->json,
                 "print one JSON object: the model's fields (rows as titles), helperOwnsIcon, mainInstallsIcon");
  auto* watch = menu->add_flag("--watch", options->watch,
                               "print the menu again each time the report history changes");
  menu->add_option("--timeout", options->timeout, "with --watch: end after SECONDS without a change")
      ->check(secondsRange())
      ->needs(watch);
  menu->callback([options, &selected] { selected = [options] { return runMenu(*options); }; });
}

}  // namespace harborlift
