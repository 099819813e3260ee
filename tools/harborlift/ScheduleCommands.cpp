// harborlift schedule next | install | remove | status: when the scheduler's settings say the
// next automatic backup is due, and the systemd user timer that starts it then.
#include "tools/harborlift/ScheduleCommands.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/scheduling/NextBackupDateProvider.hpp"
#include "core/scheduling/ScheduledBackupTimer.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/CurrentExecutable.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/SystemdUserManager.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/UserDirectories.hpp"
#include "tools/harborlift/AppOptions.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/NowOption.hpp"
#include "tools/harborlift/OptionChecks.hpp"

namespace harborlift {
namespace {

namespace Formatting = riro::platform::DateFormatting;
using riro::ScheduledBackupTimer;
using Json = nlohmann::ordered_json;

// Only settings whose keys start with this prefix make rearmAfterSettingChange touch the timer.
constexpr std::string_view kSchedulerKeyPrefix = "scheduler.";

// Where the scheduled run's own data lives and the zone its next backup is computed in: the
// service carries the values these had at install, so its runs agree with this shell.
constexpr const char* kCarriedVariables[] = {"TZ", "HARBORLIFT_DEFAULTS_DIR", "HARBORLIFT_GROUP_CONTAINERS_ROOT",
                                             "HARBORLIFT_NOTIFY_DIR"};

// Compact one-line JSON; invalid UTF-8 is replaced instead of throwing, so output of arbitrary
// paths cannot fail here.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The carried variables as the installed service sets them, for as long as this lives: a
// re-arm from a shell computes the instant the service's own runs would (its zone, its
// settings), not the shell's.
class ServiceEnvironment {
 public:
  // With no installed service nothing is saved or changed. Otherwise each carried variable's
  // current value (or its absence) is saved, then it is set to the service's value, or unset when
  // the service carries none. setenv changes the whole process, so everything running meanwhile
  // sees the service's values.
  explicit ServiceEnvironment(const std::optional<riro::SystemdTimerUnits::ServiceDescription>& service) {
    if (!service) return;
    for (const char* name : kCarriedVariables) {
      const char* now = std::getenv(name);
      saved_.emplace_back(name, now != nullptr ? std::optional<std::string>(now) : std::nullopt);
      const auto carried = std::find_if(service->environment.begin(), service->environment.end(),
                                        [&](const auto& variable) { return variable.first == name; });
      if (carried != service->environment.end()) {
        ::setenv(name, carried->second.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Puts back each saved variable exactly as it was, unsetting those that were absent before.
  ~ServiceEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Copying would restore the same variables twice, possibly over a later change.
  ServiceEnvironment(const ServiceEnvironment&) = delete;
  ServiceEnvironment& operator=(const ServiceEnvironment&) = delete;

 private:
  // Each carried variable with its value from before the change; nullopt means it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Where `schedule install` put the units of `appId`, so that re-arms from a shell (after
// `defaults write`, `schedule rearm`) find an installation made with --unit-dir.
std::filesystem::path unitDirectoryRecord(const std::string& appId) {
  // For app id A this is <user data directory>/harborlift/schedules/A.unit-dir.
  return riro::platform::userDataDirectory() / "harborlift" / "schedules" / (appId + ".unit-dir");
}

// Only the record's first line is used, and only when it is a non-empty absolute path; a missing
// file, an empty line or a relative path falls back to the default user unit directory.
std::filesystem::path installedUnitDirectory(const std::string& appId) {
  std::ifstream record(unitDirectoryRecord(appId));
  std::string directory;
  if (record && std::getline(record, directory) && !directory.empty() && directory.front() == '/') return directory;
  return riro::platform::userUnitDirectory();
}

Json instantJson(const std::optional<riro::Date>& date) {
  // JSON null when there is no instant.
  return date ? Json(Formatting::iso8601(*date)) : Json(nullptr);
}

std::string instantText(const std::optional<riro::Date>& date, const riro::platform::Calendar& calendar) {
  // The ISO 8601 instant followed by its local form in parentheses, or "none".
  return date ? Formatting::iso8601(*date) + " (" + Formatting::mediumDateShortTime(*date, calendar) + ")" : "none";
}

struct AppOption {
  // Default taken when the options object is made, so --app-id is needed only to address another
  // application.
  std::string appId = runningMainAppIdentifier();
};

void addAppIdOption(CLI::App& command, AppOption& option) {
  command
      .add_option("--app-id", option.appId,
                  "main application's bundle identifier, whose defaults domain holds the settings")
      ->capture_default_str();
}

struct NextOptions {
  AppOption app;
  std::optional<std::string> now;
  bool json = false;
};

int runNext(const NextOptions& options) {
  const riro::Date now = parseNowOption(options.now);
  const auto defaults = applicationDefaults(options.app.appId);
  const auto calendar = riro::platform::Calendar::current();
  // Computed from the application's defaults domain as of `now`, in the current calendar; empty
  // when no automatic backup is scheduled.
  const auto next = riro::NextBackupDateProvider::nextBackupDate(defaults, now, calendar);
  if (options.json) {
    Json result;
    result["utc"] = instantJson(next);
    result["local"] = next ? Json(Formatting::mediumDateShortTime(*next, calendar)) : Json(nullptr);
    std::cout << dumpJson(result) << "\n";
  } else if (next) {
    std::cout << "utc: " << Formatting::iso8601(*next) << "\n"
              << "local: " << Formatting::mediumDateShortTime(*next, calendar) << "\n";
  } else {
    std::cout << "none\n";
  }
  // Status kNoResult when no backup is due, matching the "none" output.
  return next ? kDone : kNoResult;
}

struct TimerOptions {
  AppOption app;
  std::optional<std::filesystem::path> unitDir;

  // Made absolute against the working directory, because installedUnitDirectory later ignores a
  // recorded path that does not start with '/'.
  std::filesystem::path directory() const {
    return std::filesystem::absolute(unitDir.value_or(riro::platform::userUnitDirectory()));
  }
  ScheduledBackupTimer timer() const {
    try {
      return ScheduledBackupTimer(app.appId, directory());
    } catch (const std::invalid_argument& error) {
      // An app id that the timer rejects is reported as a bad --app-id.
      throw ToolError(std::string("--app-id: ") + error.what());
    }
  }
};

void addTimerOptions(CLI::App& command, TimerOptions& options) {
  addAppIdOption(command, options.app);
  command.add_option("--unit-dir", options.unitDir,
                     "directory of the unit files (default: $HARBORLIFT_UNIT_DIR, else "
                     "$XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user)")
      ->check(nonEmptyPath());
}

struct InstallOptions {
  TimerOptions timer;
  std::optional<std::string> now;
};

// The scheduled unit runs this same executable as "backup --scheduled --app-id A", and after each
// run "schedule rearm --app-id A".
riro::SystemdTimerUnits::ServiceDescription scheduledService(const InstallOptions& options) {
  riro::SystemdTimerUnits::ServiceDescription service;
  service.program = riro::platform::currentExecutablePath();
  service.arguments = {"backup", "--scheduled"};
  // A run that dies before re-arming would leave the timer spent: the service re-arms once more
  // after every run, however it ended.
  service.afterRunArguments = {"schedule", "rearm"};
  // Named, not left to the program to find: the runs serve the identifier this schedule is for.
  for (auto* arguments : {&service.arguments, &service.afterRunArguments}) {
    // For app id A this appends "--app-id", "A" to both argument lists.
    arguments->insert(arguments->end(), {"--app-id", options.timer.app.appId});
  }
  for (const char* name : kCarriedVariables) {
    // Unset or empty variables are left out, so a re-arm run under ServiceEnvironment unsets them
    // as well.
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      service.environment.emplace_back(name, value);
    }
  }
  // Always carried, as the absolute directory, so the service's own runs address the units where
  // this install put them.
  service.environment.emplace_back("HARBORLIFT_UNIT_DIR", options.timer.directory().string());
  return service;
}

// The words for a timer moved forward from a past instant, when it was.
std::string movedForwardNote(const ScheduledBackupTimer::Result& result) {
  // Empty when the instant was not moved, so printing it adds nothing.
  if (!result.pastInstantMovedFrom) return "";
  return "the settings give " + Formatting::iso8601(*result.pastInstantMovedFrom) +
         ", which is already past: armed a minute from now instead\n";
}

// What became of the timer, and what the user still has to do.
void printArmed(const ScheduledBackupTimer& timer, const ScheduledBackupTimer::Result& result) {
  const auto calendar = riro::platform::Calendar::current();
  std::cout << movedForwardNote(result);
  std::cout << "armed: " << instantText(result.armedAt, calendar) << "\n"
            << "service: " << timer.serviceFile().string() << "\n"
            << "timer: " << timer.timerFile().string() << "\n";
  // When no manager answers, the user is given the command that enables the timer.
  if (result.managerReachable) {
    std::cout << "manager: reloaded; timer enabled\n";
  } else {
    std::cout << "manager: no user service manager answered; to enable the timer run:\n  " << result.enableCommand
              << "\n";
  }
}

int runInstall(const InstallOptions& options) {
  const riro::Date now = parseNowOption(options.now);
  const ScheduledBackupTimer timer = options.timer.timer();
  const auto defaults = applicationDefaults(options.timer.app.appId);
  ScheduledBackupTimer::Result result;
  const std::filesystem::path record = unitDirectoryRecord(options.timer.app.appId);
  std::filesystem::create_directories(record.parent_path());
  // The record is written atomically with mode 0600 before the units, so later re-arms from a
  // shell find this directory; getline drops the trailing newline when it is read back.
  riro::platform::writeFileAtomically(record, options.timer.directory().string() + "\n", 0600);
  try {
    result = timer.install(scheduledService(options), defaults, now, riro::platform::Calendar::current());
  } catch (const std::invalid_argument& error) {
    throw ToolError(error.what());
  }
  // No armed instant means no automatic mode is set: the service is installed with the timer left
  // unarmed, which still counts as done.
  if (!result.armedAt) {
    std::cout << "installed: " << timer.serviceFile().string() << "\n"
              << "no automatic schedule now: the timer is armed once an automatic mode is chosen\n";
    return kDone;
  }
  printArmed(timer, result);
  // Units outside the manager's search directories cannot be enabled by name, so the user is shown
  // how to link them.
  if (!riro::platform::isUserUnitSearchDirectory(options.timer.directory())) {
    std::cout << "note: the user manager does not look for units in " << options.timer.directory().string()
              << ", so \"systemctl --user enable\" cannot find them there; install without --unit-dir, or link "
                 "them first: systemctl --user link "
              << timer.serviceFile().string() << " " << timer.timerFile().string() << "\n";
  }
  // Only with an explicit --now: an instant that is already past on the real clock never fires
  // until a re-arm.
  if (options.now && *result.armedAt <= riro::Date::now()) {
    std::cout << "note: " << Formatting::iso8601(*result.armedAt)
              << " is before the clock (--now is in the past): the timer fires only once re-armed\n";
  }
  return kDone;
}

int runRemove(const TimerOptions& options) {
  const bool removed = options.timer().remove();
  // The record is deleted only when it names the directory just cleared, so a removal from another
  // --unit-dir leaves the record of the real installation in place.
  if (installedUnitDirectory(options.app.appId) == options.directory()) {
    std::error_code ignored;
    std::filesystem::remove(unitDirectoryRecord(options.app.appId), ignored);
  }
  std::cout << (removed ? "removed" : "absent") << "\n";
  // Status kNoResult when there was nothing to remove.
  return removed ? kDone : kNoResult;
}

struct StatusOptions {
  TimerOptions timer;
  std::optional<std::string> now;
  bool json = false;
};

constexpr std::string_view kLingerNote =
    "without lingering, the timer fires only while you are logged in (loginctl enable-linger)";

// What the user manager says against the timer file, when it disagrees: a timer it does not
// run, or runs for another instant (a file changed behind its back, a zone changed since).
std::optional<std::string> managerDisagreement(const ScheduledBackupTimer::Status& status) {
  // With no manager, no armed instant or no properties, there is nothing to compare, and no
  // disagreement is reported.
  if (!status.managerReachable || !status.armedAt || status.managerProperties.empty()) return std::nullopt;
  const auto property = [&](const std::string& name) {
    const auto found = status.managerProperties.find(name);
    // A missing property reads as empty.
    return found == status.managerProperties.end() ? std::string() : found->second;
  };
  const std::string active = property("ActiveState");
  const std::string enabled = property("UnitFileState");
  // UnitFileState passes with any value that starts with "enabled", such as "enabled-runtime".
  if (active != "active" || !enabled.starts_with("enabled")) {
    return "the user manager says the timer is " + (active.empty() ? "unknown" : active) + " and " +
           (enabled.empty() ? "not enabled" : enabled);
  }
  // "@SECONDS" (--timestamp=unix) or "Day YYYY-MM-DD HH:MM:SS UTC"; other zones are not read.
  const std::string elapse = property("NextElapseUSecRealtime");
  std::optional<riro::Date> next;
  if (elapse.starts_with("@")) {
    try {
      // "@1700000000" gives those Unix seconds; a value stod cannot parse leaves `next` empty, and
      // then no time disagreement is reported.
      next = riro::Date::fromUnixSeconds(std::stod(elapse.substr(1)));
    } catch (const std::exception&) {
    }
  } else if (elapse.size() > 4 && elapse.ends_with(" UTC") && elapse.find(' ') != std::string::npos) {
    // For "Tue 2099-12-01 11:00:00 UTC" (27 characters, first space at 3) this takes 19 characters
    // from index 4, "2099-12-01 11:00:00", then parses "2099-12-01T11:00:00Z".
    const std::string stamp = elapse.substr(elapse.find(' ') + 1, elapse.size() - elapse.find(' ') - 5);
    if (stamp.size() == 19) next = Formatting::parseIso8601(stamp.substr(0, 10) + "T" + stamp.substr(11) + "Z");
  }
  // Both sides are compared as calendar instants, so only a difference that survives that
  // conversion counts.
  if (next && riro::SystemdTimerUnits::calendarInstant(*next) != riro::SystemdTimerUnits::calendarInstant(*status.armedAt)) {
    return "the user manager will fire the timer at " + Formatting::iso8601(*next) + ", not at the instant in its file";
  }
  return std::nullopt;
}

int runStatus(const StatusOptions& options) {
  const riro::Date now = parseNowOption(options.now);
  const ScheduledBackupTimer timer = options.timer.timer();
  const auto calendar = riro::platform::Calendar::current();
  const auto status = timer.status(applicationDefaults(options.timer.app.appId), now, calendar);
  // Armed for the next backup only when both instants exist and match as calendar instants.
  const bool current = status.armedAt && status.next &&
                       riro::SystemdTimerUnits::calendarInstant(*status.armedAt) ==
                           riro::SystemdTimerUnits::calendarInstant(*status.next);
  const std::optional<std::string> managerDisagrees = managerDisagreement(status);
  if (options.json) {
    Json result;
    result["service"] = {{"path", timer.serviceFile().string()}, {"present", status.serviceFilePresent}};
    result["timer"] = {{"path", timer.timerFile().string()}, {"present", status.timerFilePresent}};
    result["armed"] = instantJson(status.armedAt);
    result["next"] = instantJson(status.next);
    // Reported as true only if the file is current and the manager agrees with it.
    result["armedForNext"] = current && !managerDisagrees;
    result["managerDisagrees"] = managerDisagrees ? Json(*managerDisagrees) : Json(nullptr);
    result["managerReachable"] = status.managerReachable;
    Json properties = Json::object();
    for (const auto& [name, value] : status.managerProperties) properties[name] = value;
    result["manager"] = properties;
    result["lingers"] = status.lingers;
    std::cout << dumpJson(result) << "\n";
  } else {
    std::cout << "service: " << timer.serviceFile().string() << (status.serviceFilePresent ? "" : " (absent)") << "\n"
              << "timer: " << timer.timerFile().string() << (status.timerFilePresent ? "" : " (absent)") << "\n"
              << "armed: " << instantText(status.armedAt, calendar) << "\n"
              << "next: " << instantText(status.next, calendar) << "\n";
    // At most one stale line is printed, checked in this order: armed for the wrong instant, due
    // but unarmed while the service exists, then armed correctly but contradicted by the manager.
    if (status.armedAt && !current) {
      std::cout << "stale: the timer is not armed for the next backup; run harborlift schedule install\n";
    } else if (!status.armedAt && status.next && status.serviceFilePresent) {
      std::cout << "stale: a backup is due but the timer is not armed; run harborlift schedule rearm\n";
    } else if (status.armedAt && managerDisagrees) {
      std::cout << "stale: " << *managerDisagrees << "; run harborlift schedule install\n";
    }
    if (status.managerReachable) {
      std::cout << "manager:";
      for (const auto& [name, value] : status.managerProperties) std::cout << " " << name << "=" << value;
      std::cout << "\n";
    } else {
      std::cout << "manager: no user service manager answered\n";
    }
    std::cout << "lingering: " << (status.lingers ? "yes" : "no; " + std::string(kLingerNote)) << "\n";
    // Only for an installed service: flags a program path that no longer exists, or one other than
    // the executable now running.
    if (const auto service = timer.installedService()) {
      const std::filesystem::path running = riro::platform::currentExecutablePath();
      std::error_code error;
      std::cout << "program: " << service->program.string();
      if (!std::filesystem::exists(service->program, error)) {
        std::cout << " (missing: its runs cannot start; run harborlift schedule rearm from the program to use)";
      } else if (service->program != running) {
        std::cout << " (not this program, " << running.string() << "; its next re-arm points it here)";
      }
      std::cout << "\n";
    }
  }
  // Status kDone when either unit file exists, even if the schedule is stale.
  return status.serviceFilePresent || status.timerFilePresent ? kDone : kNoResult;
}

// Re-arms `timer` for the next backup from now on, in the user's calendar; false when it is not
// installed.
bool rearmInstalledTimer(const ScheduledBackupTimer& timer) {
  // The service's zone and data directories are in force for this whole function and are restored
  // when it returns or throws.
  const ServiceEnvironment environment(timer.installedService());
  // Passing this executable's path lets the re-arm point the service at the program now running.
  const auto result = timer.rearm(riro::platform::PersistentUserDefaults(timer.mainIdentifier()), riro::Date::now(),
                                  riro::platform::Calendar::current(), riro::platform::currentExecutablePath());
  // An empty result means no timer is installed.
  if (!result) return false;
  std::cout << movedForwardNote(*result);
  if (!result->armedAt) {
    std::cout << "no automatic schedule: the timer is disarmed until an automatic mode is chosen\n";
  } else if (result->managerReachable) {
    std::cout << "scheduled backup re-armed for " << Formatting::iso8601(*result->armedAt) << "\n";
  } else {
    std::cout << "scheduled backup armed for " << Formatting::iso8601(*result->armedAt)
              << " in the timer file, but no user service manager answered; to tell it run:\n  "
              << result->enableCommand << "\n";
  }
  return true;
}

int runRearm(const AppOption& options) {
  // Rearm has no --unit-dir option; it always uses the directory recorded at install, or the
  // default one.
  const TimerOptions installed{options, installedUnitDirectory(options.appId)};
  if (rearmInstalledTimer(installed.timer())) return kDone;
  std::cout << "nothing installed\n";
  return kNoResult;
}

}  // namespace

void rearmAfterSettingChange(const std::string& domain, std::string_view key) {
  // A key outside the scheduler prefix changes nothing about the schedule, so no re-arm is tried.
  if (!key.starts_with(kSchedulerKeyPrefix)) return;
  std::optional<ScheduledBackupTimer> timer;
  try {
    timer.emplace(domain, installedUnitDirectory(domain));
  } catch (const std::invalid_argument&) {
    // Returns before any output, so a settings write for such a domain goes through silently.
    return;  // a domain that cannot name a unit has no timer
  }
  try {
    // The returned false for "not installed" is ignored: with no timer there is nothing to re-arm
    // and nothing is printed.
    rearmInstalledTimer(*timer);
  } catch (const std::exception& error) {
    // The message reports the key as already stored, so callers use this after the setting has
    // been written.
    throw ToolError("stored \"" + std::string(key) + "\", but could not re-arm the scheduled backup: " +
                    error.what());
  }
}

void addScheduleCommands(CLI::App& app, CommandAction& selected) {
  CLI::App* schedule =
      app.add_subcommand("schedule", "Ask the scheduler's settings about automatic backups; run them with a systemd user timer.");
  // Exactly one of next, install, remove, rearm or status must be given.
  schedule->require_subcommand(1);

  // Each subcommand's options are held in a shared_ptr captured by both the callback and the
  // deferred action, so they outlive this function; the callback only records the action that will
  // run.
  auto next = std::make_shared<NextOptions>();
  CLI::App* nextCommand = schedule->add_subcommand(
      "next", "Print the next scheduled backup in UTC (ISO 8601) and local time, or \"none\" (status 1).");
  addAppIdOption(*nextCommand, next->app);
  nextCommand->add_option("--now", next->now, "compute as of this ISO 8601 instant (default: the clock)");
  nextCommand->add_flag("--json", next->json, "print {\"utc\": ..., \"local\": ...} (nulls for none)");
  nextCommand->callback([next, &selected] { selected = [next] { return runNext(*next); }; });

  auto install = std::make_shared<InstallOptions>();
  CLI::App* installCommand = schedule->add_subcommand(
      "install",
      "Write <ID>.backup.service (running this program's \"backup --scheduled\") and <ID>.backup.timer, armed at "
      "the next scheduled backup, then reload the user manager and enable the timer; without a manager, print "
      "the command that enables it. With no automatic schedule (\"On-Demand\") the service is installed and the "
      "timer left unarmed. Every scheduled run and every change of a scheduler setting through \"defaults write\" "
      "re-arms the timer (or disarms it while there is no automatic schedule); only \"remove\" uninstalls.");
  addTimerOptions(*installCommand, install->timer);
  installCommand->add_option("--now", install->now, "arm for the next backup after this ISO 8601 instant (default: the clock)");
  installCommand->callback([install, &selected] { selected = [install] { return runInstall(*install); }; });

  auto remove = std::make_shared<TimerOptions>();
  CLI::App* removeCommand = schedule->add_subcommand(
      "remove", "Disable the timer and remove both units; print \"removed\", or \"absent\" (status 1).");
  addTimerOptions(*removeCommand, *remove);
  removeCommand->callback([remove, &selected] { selected = [remove] { return runRemove(*remove); }; });

  auto rearm = std::make_shared<AppOption>();
  CLI::App* rearmCommand = schedule->add_subcommand(
      "rearm",
      "Re-arm the installed timer in the user's unit directory for the next backup from now on (or disarm it "
      "when there is none), as scheduled runs and settings changes do; status 1 when none is installed.");
  addAppIdOption(*rearmCommand, *rearm);
  rearmCommand->callback([rearm, &selected] { selected = [rearm] { return runRearm(*rearm); }; });

  auto status = std::make_shared<StatusOptions>();
  CLI::App* statusCommand = schedule->add_subcommand(
      "status",
      "Print the unit files, the instant the timer is armed for, the next backup the settings give, what the "
      "user manager says of the timer, and whether it lingers (status 1 when no unit is installed).");
  addTimerOptions(*statusCommand, status->timer);
  statusCommand->add_option("--now", status->now, "compute the next backup as of this ISO 8601 instant");
  statusCommand->add_flag("--json", status->json, "print one JSON object");
  statusCommand->callback([status, &selected] { selected = [status] { return runStatus(*status); }; });
}

}  // namespace harborlift
