// harborlift reports list | add | mark-viewed | clear | unread | watch: the shared history of
// backup reports, through the same store and file the main application uses.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "core/reports/ReportsStore.hpp"
#include "core/reports/RestoreAccessReportFormatting.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/TerminationSignals.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/Uuid.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/OptionChecks.hpp"

namespace harborlift {
namespace {

using riro::BackupReport;
using riro::Date;
using riro::MainQueue;
using riro::ReportsStore;

// --- Parsing ---

void requireUtf8(std::string_view option, const std::string& text) {
  // Throws a ToolError naming the option and quoting the text; runAdd calls this before opening
  // the store, so nothing is saved.
  if (!riro::platform::isValidUtf8(text)) {
    throw ToolError(std::string(option) + ": not valid UTF-8: \"" + text + "\"");
  }
}

// --- Output ---

std::string localTime(Date date) {
  // Stored times are any double; only those time_t can hold are converted (2^63 is exact).
  const double whole = std::floor(date.unixSeconds());
  // Negated so NaN and the infinities fail as well; a time of 1e300 seconds prints as "?".
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return "?";
  const auto seconds = static_cast<time_t>(whole);
  tm parts{};
  // localtime_r fills the caller's tm in the local zone; a time it cannot convert also prints as
  // "?".
  if (::localtime_r(&seconds, &parts) == nullptr) return "?";
  char text[64];
  // strftime returns 0 when the text does not fit, which prints as "?" too.
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) > 0 ? text : "?";
}

// One line per report: local time, kind or "-", outcome, the three file counts, viewed or unread,
// the id, and the summary of any restore-access marker in the notes.
std::string describe(const BackupReport& report) {
  std::string line = localTime(report.createdAt) + "  " +
                     std::string(report.kind ? riro::toString(*report.kind) : "-") + "  " +
                     (report.success ? "succeeded" : "failed") + "  uploaded " +
                     std::to_string(report.uploadedFileCount) + ", unchanged " +
                     std::to_string(report.unchangedFileCount) + ", failed " +
                     std::to_string(report.failedFileCount) + "  " + (report.viewed ? "viewed" : "unread") +
                     "  " + report.id.toString();
  if (const auto summary = riro::RestoreAccessReportFormatting::reportsSummary(report.notes)) {
    line += "  " + *summary;
  }
  return line;
}

// JSON mode prints the whole list as one encoded array on a line; plain mode prints a line per
// report and nothing for an empty history.
void printReports(const std::vector<BackupReport>& reports, bool json) {
  if (json) {
    std::cout << riro::encodeBackupReports(reports) << "\n";
  } else {
    for (const BackupReport& report : reports) std::cout << describe(report) << "\n";
  }
  std::cout.flush();
}

// --- The store ---

std::unique_ptr<ReportsStore> openStore(const AppOptions& app) {
  return std::make_unique<ReportsStore>(
      ReportsStore::configurationForFile(ReportsStore::storeURLInContainer(app.resolveContainer())));
}

// Waits for the initial load's publication, so reports() shows the history.
void awaitLoaded(ReportsStore& store) {
  bool loaded = false;
  const auto subscription = store.subscribeObjectWillChange([&loaded] { loaded = true; });
  // The subscription ends when this returns, so only the initial load is awaited.
  MainQueue::main().runUntil([&loaded] { return loaded; });
}

// --- Subcommands ---

struct ListOptions {
  AppOptions app;
  bool json = false;
};

int runList(const ListOptions& options) {
  const auto store = openStore(options.app);
  awaitLoaded(*store);
  printReports(store->reports(), options.json);
  return kDone;  // an empty history is listed too
}

// failedFiles absent means the number of failedPaths; repeat is checked to lie from 1 to
// 1,000,000.
struct AddOptions {
  AppOptions app;
  std::string kind = "backup";
  bool failed = false;
  std::int64_t uploaded = 0;
  std::int64_t unchanged = 0;
  std::optional<std::int64_t> failedFiles;
  std::vector<std::string> folders;
  std::vector<std::string> failedPaths;
  std::optional<std::string> notes;
  std::optional<std::string> createdAt;
  std::int64_t repeat = 1;
};

// Every check runs before the store is opened, so a bad kind, text or date writes nothing.
int runAdd(const AddOptions& options) {
  const auto kind = riro::reportKindFromString(options.kind);
  if (!kind) {
    throw ToolError("--kind: not a report kind: \"" + options.kind + "\" (backup, restore, export or deletion)");
  }
  for (const auto& folder : options.folders) requireUtf8("--folder", folder);
  for (const auto& path : options.failedPaths) requireUtf8("--failed-path", path);
  if (options.notes) requireUtf8("--notes", *options.notes);
  // Taken once, so every report of a --repeat run has the same creation time and differs only in
  // id.
  Date createdAt = Date::now();
  if (options.createdAt) {
    const auto parsed = riro::platform::DateFormatting::parseIso8601(*options.createdAt);
    if (!parsed) {
      throw ToolError("--created-at: not an ISO 8601 date and time with a zone, such as "
                      "2024-12-01T12:00:00Z: \"" + *options.createdAt + "\"");
    }
    createdAt = *parsed;
  }

  const auto store = openStore(options.app);
  for (std::int64_t i = 0; i < options.repeat; ++i) {
    // A fresh UUID each time, unviewed, with the failed count defaulting to the paths given: two
    // --failed-path and no --failed-files give 2.
    BackupReport report(riro::platform::makeUuid(), createdAt, !options.failed,
                        options.uploaded, options.unchanged,
                        options.failedFiles.value_or(std::int64_t(options.failedPaths.size())),
                        options.failedPaths, options.folders, options.notes, /*viewed=*/false, kind,
                        std::nullopt, std::nullopt);
    const std::string id = report.id.toString();
    store->save(std::move(report));
    // Each save posts its publication to the main queue; run them, so many saves do not pile
    // up a copy of the history each.
    MainQueue::main().runPending();
    std::cout << id << "\n";
  }
  std::cout.flush();
  // The cutoff is computed from the clock now; an older --created-at gives this message and
  // kNoResult after the ids have already been printed.
  if (createdAt < ReportsStore::reportHistoryRetentionCutoff(Date::now())) {
    std::cerr << "harborlift: the report is older than the history keeps ("
              << riro::RiroVarudozadiConstants::reportHistoryRetentionDays << " days) and was dropped\n";
    return kNoResult;
  }
  return kDone;
}

// The callback in addReportsCommands requires exactly one of all and id.
struct MarkViewedOptions {
  AppOptions app;
  bool all = false;
  std::optional<std::string> id;
};

// The UUID is parsed before the store opens, so a malformed --id writes nothing.
int runMarkViewed(const MarkViewedOptions& options) {
  std::optional<riro::Uuid> id;
  if (options.id) {
    id = riro::Uuid::fromString(*options.id);
    if (!id) throw ToolError("--id: not a UUID: \"" + *options.id + "\"");
  }
  const auto store = openStore(options.app);
  awaitLoaded(*store);
  if (options.all) {
    // With nothing unread there is no change to make, reported as kNoResult like an unknown id.
    if (store->unreadCount() == 0) return kNoResult;
    store->markAllAsViewed();
    return kDone;
  }
  // Reaching here means --id was given, since the callback requires one of the two, so *id holds a
  // value.
  const auto& reports = store->reports();
  if (std::none_of(reports.begin(), reports.end(), [&](const BackupReport& report) { return report.id == *id; })) {
    std::cerr << "harborlift: no report with id " << id->toString() << "\n";
    return kNoResult;
  }
  store->setViewed(*id, true);
  return kDone;
}

int runClear(const AppOptions& app) {
  const auto store = openStore(app);
  awaitLoaded(*store);
  if (store->reports().empty()) return kNoResult;  // nothing to do, as mark-viewed says
  store->removeAll();
  return kDone;
}

// Prints the count even when it is 0 and returns kDone whatever it is.
int runUnread(const AppOptions& app) {
  const auto store = openStore(app);
  awaitLoaded(*store);
  std::cout << store->unreadCount() << "\n";
  return kDone;
}

struct WatchOptions {
  AppOptions app;
  bool json = false;
  std::optional<double> timeout;
};

// Unlike the menu's watch, the main queue turns on this thread, so the subscription callback
// prints here; it ends at a termination signal or when --timeout elapses.
int runWatch(const WatchOptions& options) {
  MainQueue& main = MainQueue::main();
  std::atomic<bool> stopped = false;
  // First, so the store's threads start with the termination signals blocked.
  riro::platform::TerminationSignalWatcher signals([&] {
    stopped = true;
    // The empty task wakes runUntil so it reads the flag instead of waiting for the next
    // publication.
    main.post([] {});  // wakes the loop below
  });
  const auto store = openStore(options.app);
  bool current = true;  // the first delivery is the value at subscription, not a publication
  const auto subscription = store->subscribeReports([&](const std::vector<BackupReport>& reports) {
    // std::exchange returns the old value and clears the flag, so exactly the first delivery is
    // skipped.
    if (std::exchange(current, false)) return;
    if (!options.json) {
      // Plain mode heads each list, e.g. "--- 1 report, 0 unread", with the unread count read from
      // the store at delivery.
      std::cout << "--- " << reports.size() << (reports.size() == 1 ? " report" : " reports") << ", "
                << store->unreadCount() << " unread\n";
    }
    printReports(reports, options.json);
  });
  const auto done = [&] { return stopped.load(); };
  // The timeout is one total wait converted from fractional seconds to the queue's clock: 1.5
  // waits one and a half seconds. Either ending returns kDone.
  if (options.timeout) {
    main.runUntil(done, std::chrono::duration_cast<MainQueue::Clock::duration>(
                            std::chrono::duration<double>(*options.timeout)));
  } else {
    main.runUntil(done);
  }
  return kDone;
}

}  // namespace

void addReportsCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* reports = app.add_subcommand("reports", "List, add, mark, clear or watch the backup report history.");
  // Exactly one subcommand must follow reports.
  reports->require_subcommand(1);

  auto list = std::make_shared<ListOptions>();
  CLI::App* listCommand = reports->add_subcommand("list", "Print the history, newest first, one report a line.");
  addAppOptions(*listCommand, list->app);
  listCommand->add_flag("--json", list->json, "print the history file's JSON array");
  listCommand->callback([list, &selected] { selected = [list] { return runList(*list); }; });

  auto add = std::make_shared<AddOptions>();
  CLI::App* addCommand =
      reports->add_subcommand("add", "Save a report into the history and print its id.");
  addAppOptions(*addCommand, add->app);
  addCommand->add_option("--kind", add->kind, "backup, restore, export or deletion")->capture_default_str();
  addCommand->add_flag("--failed", add->failed, "the run failed (default: it succeeded)");
  // A negative or overflowing count fails with the range message.
  addCommand->add_option("--uploaded", add->uploaded, "files uploaded")->check(wholeNumberRange(0, kMaxCount));
  addCommand->add_option("--unchanged", add->unchanged, "files unchanged")->check(wholeNumberRange(0, kMaxCount));
  addCommand->add_option("--failed-files", add->failedFiles, "files failed (default: the --failed-path count)")
      ->check(wholeNumberRange(0, kMaxCount));
  addCommand->add_option("--folder", add->folders, "a folder the run covered (repeatable)");
  addCommand->add_option("--failed-path", add->failedPaths, "a path the run failed on (repeatable)");
  addCommand->add_option("--notes", add->notes, "free text, may end in restore-access markers");
  addCommand->add_option("--created-at", add->createdAt, "when, as ISO 8601 with a zone (default: now)");
  addCommand->add_option("--repeat", add->repeat, "save N such reports, each with its own id")
      ->check(wholeNumberRange(1, 1'000'000))
      ->capture_default_str();
  addCommand->callback([add, &selected] { selected = [add] { return runAdd(*add); }; });

  auto mark = std::make_shared<MarkViewedOptions>();
  CLI::App* markCommand =
      reports->add_subcommand("mark-viewed", "Mark every report, or the one with --id, as viewed.");
  addAppOptions(*markCommand, mark->app);
  auto* all = markCommand->add_flag("--all", mark->all, "mark every report");
  auto* id = markCommand->add_option("--id", mark->id, "mark the report with this UUID");
  // excludes rejects both together; the callback below also rejects neither.
  all->excludes(id);
  markCommand->callback([markCommand, mark, &selected] {
    // count gives how often each was given, so the sum is 1 only with exactly one of them.
    if (markCommand->count("--all") + markCommand->count("--id") != 1) {
      throw CLI::RequiredError("exactly one of --all and --id");
    }
    selected = [mark] { return runMarkViewed(*mark); };
  });

  auto clear = std::make_shared<AppOptions>();
  CLI::App* clearCommand = reports->add_subcommand("clear", "Remove every report from the history.");
  addAppOptions(*clearCommand, *clear);
  clearCommand->callback([clear, &selected] { selected = [clear] { return runClear(*clear); }; });

  auto unread = std::make_shared<AppOptions>();
  CLI::App* unreadCommand = reports->add_subcommand("unread", "Print how many reports are not viewed yet.");
  addAppOptions(*unreadCommand, *unread);
  unreadCommand->callback([unread, &selected] { selected = [unread] { return runUnread(*unread); }; });

  auto watch = std::make_shared<WatchOptions>();
  CLI::App* watchCommand = reports->add_subcommand(
      "watch", "Print the history each time it is published: at start and after every change.");
  addAppOptions(*watchCommand, watch->app);
  watchCommand->add_flag("--json", watch->json, "print one JSON array a line");
  // Without --timeout the watch runs until a termination signal.
  watchCommand->add_option("--timeout", watch->timeout, "end after SECONDS (default: at SIGINT or SIGTERM)")
      ->check(secondsRange());
  watchCommand->callback([watch, &selected] { selected = [watch] { return runWatch(*watch); }; });
}

}  // namespace harborlift
