/*
 * Keeps one main identifier's systemd user service and one-shot timer, in a single unit directory,
 * armed at the instant NextBackupDateProvider derives from the settings. install and rearm both
 * take the directory lock, compute the next instant (moved a minute on when it is not after now),
 * write the unit files atomically and then hand over to tellManager. tellManager either runs
 * systemctl steps or, when the manager does not answer, leaves the command to run in the Result.
 * takeOut backs both disarm and remove. rearmScheduledBackup is what a finished scheduled run
 * calls: it records the run's start in the persistent defaults and re-arms.
 */
#include "core/scheduling/ScheduledBackupTimer.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/scheduling/NextBackupDateProvider.hpp"
#include "core/scheduling/SchedulerPreferenceKeys.hpp"
#include "platform/AtomicFile.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;

// How far ahead a timer is armed when the settings give an instant already past.
constexpr double kPastInstantDelaySeconds = 60;

// The instant to arm for `next` as of `now`, noting in `result` when it had to move forward.
Date armableInstant(Date next, Date now, ScheduledBackupTimer::Result& result) {
  // Strictly after: an instant equal to `now` is treated as past. For example, next 14:00:00 at
  // now 14:00:00 arms 14:01:00 and records 14:00:00 in the result.
  if (next > now) return next;
  result.pastInstantMovedFrom = next;
  return now.addingSeconds(kPastInstantDelaySeconds);
}

// Unit files are a few hundred bytes; anything far larger is not ours.
constexpr std::streamsize kMaxUnitFileBytes = 64 * 1024;

// Unit files are read by the manager, never secret: the usual 0644.
constexpr unsigned kUnitFileMode = 0644;

// Absent only when the file cannot be opened; an empty file gives an empty string. A file larger
// than the cap comes back cut at kMaxUnitFileBytes rather than failing.
std::optional<std::string> readSmallFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxUnitFileBytes), '\0');
  stream.read(text.data(), kMaxUnitFileBytes);
  // Shrinks the 64 KiB buffer to what was read: a 300-byte unit leaves a 300-character string.
  text.resize(static_cast<std::size_t>(stream.gcount()));
  return text;
}

// symlink_status does not follow links, so a dangling symlink, such as an enablement link to a
// removed timer, counts as present. Any error while reading the status yields false.
bool isPresent(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Removes a file if it is there; true when it was.
bool removeIfPresent(const fs::path& path) { return isPresent(path) && fs::remove(path); }

}  // namespace

ScheduledBackupTimer::ScheduledBackupTimer(std::string mainIdentifier, fs::path unitDirectory,
                                           platform::SystemdUserManager manager)
    : mainIdentifier_(std::move(mainIdentifier)),
      unitDirectory_(std::move(unitDirectory)),
      manager_(std::move(manager)) {
  // The returned stem is discarded; the call is made for its checks of the identifier, before any
  // path is formed from it.
  SystemdTimerUnits::unitStem(mainIdentifier_);
}

fs::path ScheduledBackupTimer::serviceFile() const {
  return unitDirectory_ / SystemdTimerUnits::serviceName(mainIdentifier_);
}

fs::path ScheduledBackupTimer::timerFile() const { return unitDirectory_ / SystemdTimerUnits::timerName(mainIdentifier_); }

// The link `systemctl enable` creates. It is kept here so takeOut can remove it even when no
// manager is running to do so.
fs::path ScheduledBackupTimer::enablementLink() const {
  return unitDirectory_ / "timers.target.wants" / SystemdTimerUnits::timerName(mainIdentifier_);
}

bool ScheduledBackupTimer::installed() const { return isPresent(serviceFile()); }

// Needs the directory to exist. install creates it first, and rearm only locks after installed()
// found the service in it. The lock waits for any other holder and lasts as long as the returned
// value, which callers keep in a local until they return.
platform::FileLock ScheduledBackupTimer::lockUnits() const {
  platform::FileDescriptor directory(::open(unitDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) throw std::system_error(errno, std::generic_category(), "cannot open " + unitDirectory_.string());
  return *platform::FileLock::onOpenFile(std::move(directory), /*wait=*/true, unitDirectory_.string());
}

// Either records a shell line for the user or runs the steps, stopping at the first non-zero exit.
// By then the unit files are already written, so the error says so.
void ScheduledBackupTimer::tellManager(Result& result, bool enable) const {
  const std::string timer = SystemdTimerUnits::timerName(mainIdentifier_);
  result.managerReachable = manager_.reachable();
  if (!result.managerReachable) {
    // Enabling uses `enable --now` in one command. A re-arm of an existing timer instead needs a
    // reload, then a restart only if the timer is active.
    result.enableCommand = enable ? manager_.systemctl() + " --user enable --now " + timer
                                  : manager_.systemctl() + " --user daemon-reload && " + manager_.systemctl() +
                                        " --user try-restart " + timer;
    return;
  }
  // The reload comes first so that enable and restart act on the unit files just written, not on
  // the manager's older copy.
  std::vector<std::vector<std::string>> steps{{"daemon-reload"}};
  if (enable) {
    steps.push_back({"enable", timer});
    steps.push_back({"restart", timer});
  } else {
    // Only a timer that is active is restarted: one the user stopped stays stopped.
    steps.push_back({"try-restart", timer});
  }
  for (const auto& step : steps) {
    const auto answer = manager_.run(step);
    if (answer.exitStatus != 0) {
      // The message names plain "systemctl", not the configured program manager_.systemctl()
      // returns.
      std::string command = "systemctl --user";
      for (const std::string& word : step) command += " " + word;
      throw std::runtime_error("the units in " + unitDirectory_.string() + " are written, but \"" + command +
                               "\" failed (status " + std::to_string(answer.exitStatus) + "): " + answer.err);
    }
  }
}

ScheduledBackupTimer::Result ScheduledBackupTimer::install(const SystemdTimerUnits::ServiceDescription& service,
                                                           const platform::UserDefaults& defaults, Date now,
                                                           const platform::Calendar& calendar) const {
  // Everything is formed before the first file is written.
  const std::string serviceText = SystemdTimerUnits::serviceUnit(mainIdentifier_, service);
  // The lock opens the directory itself, so the directory must exist before lockUnits.
  fs::create_directories(unitDirectory_);
  const platform::FileLock lock = lockUnits();
  Result result;
  // The settings are read under the lock, so of two concurrent installs or re-arms the later
  // settings are the ones written.
  auto next = NextBackupDateProvider::nextBackupDate(defaults, now, calendar);
  if (next) next = armableInstant(*next, now, result);
  // The timer text is also formed before anything is written. An error from timerUnit therefore
  // leaves the old units untouched.
  const std::string timerText = next ? SystemdTimerUnits::timerUnit(mainIdentifier_, *next) : std::string();

  // Kept so that a failed timer write can put the earlier service back.
  const auto previousService = readSmallFile(serviceFile());
  platform::writeFileAtomically(serviceFile(), serviceText, kUnitFileMode);
  if (!next) {
    result.disarmed = disarm();
    result.managerReachable = manager_.reachable();
    // disarm already reloads the manager when it found something to take out. This reload covers
    // only the case where nothing was there but the service file changed.
    if (result.managerReachable && !result.disarmed) manager_.run({"daemon-reload"});
    return result;
  }
  try {
    platform::writeFileAtomically(timerFile(), timerText, kUnitFileMode);
  } catch (...) {
    // A service without its timer (or beside an old timer) is half an installation.
    try {
      // With an earlier service, that text is restored. On a fresh installation the new service is
      // deleted, so no service is left without a timer.
      if (previousService) {
        platform::writeFileAtomically(serviceFile(), *previousService, kUnitFileMode);
      } else {
        fs::remove(serviceFile());
      }
    } catch (const std::exception&) {
      // The timer's failure is the one to report.
    }
    throw;
  }
  // Set only once both files are written, just before the manager is told.
  result.armedAt = next;
  tellManager(result, true);
  return result;
}

std::optional<SystemdTimerUnits::ServiceDescription> ScheduledBackupTimer::installedService() const {
  const auto text = readSmallFile(serviceFile());
  if (!text) return std::nullopt;
  // Whatever readServiceUnit makes of the text, which may be absent for a service this class did
  // not write.
  return SystemdTimerUnits::readServiceUnit(*text);
}

std::optional<ScheduledBackupTimer::Result> ScheduledBackupTimer::rearm(const platform::UserDefaults& defaults,
                                                                        Date now, const platform::Calendar& calendar,
                                                                        const std::optional<fs::path>& program) const {
  // The check before locking keeps lockUnits from failing to open a unit directory that does not
  // exist.
  if (!installed()) return std::nullopt;
  const platform::FileLock lock = lockUnits();
  if (!installed()) return std::nullopt;  // removed meanwhile
  if (program) {
    // The service is rewritten only when the program differs; its other fields are kept as parsed.
    if (auto service = installedService(); service && service->program != *program) {
      service->program = *program;
      platform::writeFileAtomically(serviceFile(), SystemdTimerUnits::serviceUnit(mainIdentifier_, *service),
                                    kUnitFileMode);
    }
  }
  Result result;
  auto next = NextBackupDateProvider::nextBackupDate(defaults, now, calendar);
  if (!next) {
    // takeOut talks to the manager itself, so tellManager is not called on this path.
    result.disarmed = disarm();
    return result;
  }
  next = armableInstant(*next, now, result);
  // No timer file means the timer was disarmed earlier and its enablement is gone. It must then be
  // enabled again rather than only try-restarted.
  const bool wasArmed = isPresent(timerFile());
  platform::writeFileAtomically(timerFile(), SystemdTimerUnits::timerUnit(mainIdentifier_, *next), kUnitFileMode);
  result.armedAt = next;
  tellManager(result, /*enable=*/!wasArmed);
  return result;
}

bool ScheduledBackupTimer::takeOut(bool service) const {
  // Returns early when nothing is there, without contacting the manager at all.
  if (!isPresent(timerFile()) && !isPresent(enablementLink()) && !(service && isPresent(serviceFile()))) return false;
  const bool reachable = manager_.reachable();
  // A manager that does not know the unit (say, from another directory) refuses; the files go
  // all the same.
  if (reachable) manager_.run({"disable", "--now", SystemdTimerUnits::timerName(mainIdentifier_)});
  bool removed = removeIfPresent(timerFile());
  // The removal comes before `||`, so it always runs even when `removed` is already true.
  if (service) removed = removeIfPresent(serviceFile()) || removed;
  // The link `systemctl enable` made; a manager that is not running cannot remove it.
  if (fs::is_symlink(fs::symlink_status(enablementLink()))) removed = fs::remove(enablementLink()) || removed;
  if (reachable) manager_.run({"daemon-reload"});
  return removed;
}

bool ScheduledBackupTimer::disarm() const { return takeOut(/*service=*/false); }

bool ScheduledBackupTimer::remove() const { return takeOut(/*service=*/true); }

ScheduledBackupTimer::Status ScheduledBackupTimer::status(const platform::UserDefaults& defaults, Date now,
                                                          const platform::Calendar& calendar) const {
  // No lock is taken: each field is read on its own.
  Status status;
  status.serviceFilePresent = isPresent(serviceFile());
  status.timerFilePresent = isPresent(timerFile());
  // Left absent when the timer file cannot be read. Otherwise it holds whatever armedInstant
  // parses from it.
  if (const auto text = readSmallFile(timerFile())) status.armedAt = SystemdTimerUnits::armedInstant(*text);
  status.next = NextBackupDateProvider::nextBackupDate(defaults, now, calendar);
  status.managerReachable = manager_.reachable();
  if (status.managerReachable) {
    status.managerProperties =
        manager_.unitProperties(SystemdTimerUnits::timerName(mainIdentifier_),
                                {"LoadState", "ActiveState", "SubState", "UnitFileState", "NextElapseUSecRealtime",
                                 "LastTriggerUSec"});
  }
  status.lingers = platform::userManagerLingers();
  return status;
}

std::optional<ScheduledBackupTimer::Result> rearmScheduledBackup(const std::string& mainIdentifier,
                                                                 std::optional<Date> runStartedAt,
                                                                 const fs::path& program) {
  platform::PersistentUserDefaults defaults(mainIdentifier);
  if (runStartedAt) {
    // Whole seconds, so an hourly schedule stays on the second the timer fired at.
    defaults.setObject(SchedulerPreferenceKeys::lastRunTimestamp,
                       Date::fromUnixSeconds(std::floor(runStartedAt->unixSeconds())));
  }
  // Uses a default-constructed manager.
  const ScheduledBackupTimer timer(mainIdentifier, platform::userUnitDirectory());
  // The program is always passed, so every scheduled run points the service at the executable that
  // is running.
  return timer.rearm(defaults, Date::now(), platform::Calendar::current(), program);
}

}  // namespace riro
