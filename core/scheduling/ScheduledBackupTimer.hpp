// Scheduled backups on Linux: the systemd user units of one main identifier, kept armed at the
// instant NextBackupDateProvider computes.
//
// The timer fires once, at one absolute UTC instant, and every scheduled run re-arms it for
// the next one (rearmScheduledBackup below), as does every change of the settings. So systemd
// fires exactly when the status-bar menu says, whatever its own calendar would make of a
// daylight-saving day or of an interval counted from the last run. A start missed while the
// machine was off or asleep happens as soon as the user manager runs again (Persistent=true).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/Date.hpp"
#include "core/scheduling/SystemdTimerUnits.hpp"
#include "platform/Calendar.hpp"
#include "platform/FileLock.hpp"
#include "platform/SystemdUserManager.hpp"
#include "platform/UserDefaults.hpp"

namespace riro {

// The units "<mainIdentifier>.backup.service" and ".timer" in one unit directory. Holds no
// state beyond its arguments; the files and the user manager are the truth. Installs and
// re-arms take turns (a lock on the unit directory).
class ScheduledBackupTimer {
 public:
  // Throws std::invalid_argument when the identifier cannot name a unit.
  ScheduledBackupTimer(std::string mainIdentifier, std::filesystem::path unitDirectory,
                       platform::SystemdUserManager manager = {});

  const std::string& mainIdentifier() const { return mainIdentifier_; }
  std::filesystem::path serviceFile() const;
  std::filesystem::path timerFile() const;
  // Whether the service unit is there: the mark of an installed schedule.
  bool installed() const;

  struct Result {
    // The instant the timer is armed for; absent when the settings give no next backup: the
    // service stays installed and the timer is disarmed (its unit removed, disabled), to be
    // armed again by the first re-arm that finds an automatic mode.
    std::optional<Date> armedAt;
    bool disarmed = false;           // a timer was there and is gone
    // When the settings gave an instant not after `now` (an hour of -30, say): that instant;
    // the timer is then armed a minute after `now` instead, so that it fires at all.
    std::optional<Date> pastInstantMovedFrom;
    bool managerReachable = false;   // the user manager answered and was told
    std::string enableCommand;       // without a manager: what tells it
  };

  // Writes both units, the timer armed at the next backup after `now`, creating the directory
  // when missing; when the settings give no next backup ("On-Demand", a mode without a rule)
  // writes the service alone and disarms the timer. Then, when the user manager answers,
  // reloads it and enables and restarts the timer. Throws std::invalid_argument for what cannot
  // go into a unit (see SystemdTimerUnits), a file-system error when the directory or a file
  // cannot be written (leaving no partial file and the earlier units as they were), and
  // std::runtime_error with systemctl's message when the manager refuses (the units are
  // written then).
  Result install(const SystemdTimerUnits::ServiceDescription& service, const platform::UserDefaults& defaults,
                 Date now, const platform::Calendar& calendar) const;

  // When installed(): rewrites the timer for the next backup after `now` (or disarms it when
  // there is none), reloads the manager and restarts the timer if it is active, so a timer the
  // user stopped stays stopped; a timer that was disarmed is enabled again. With `program`, the
  // service is pointed at it first when it runs another (the program moved: an upgrade, a new
  // prefix). Absent when nothing is installed: only `install` installs, only `remove`
  // uninstalls. Throws as install().
  std::optional<Result> rearm(const platform::UserDefaults& defaults, Date now, const platform::Calendar& calendar,
                              const std::optional<std::filesystem::path>& program = std::nullopt) const;

  // What the installed service runs and with which environment; absent when there is none or
  // it is not one this class wrote.
  std::optional<SystemdTimerUnits::ServiceDescription> installedService() const;

  // Disables and stops the timer when the manager answers (a backup already running goes on),
  // then removes both units and the timer's enablement link. False when none was there. Throws
  // a file-system error when a file cannot be removed.
  bool remove() const;

  struct Status {
    bool serviceFilePresent = false;
    bool timerFilePresent = false;
    std::optional<Date> armedAt;  // as the timer file says
    std::optional<Date> next;     // as the settings say now
    bool managerReachable = false;
    // The timer's LoadState, ActiveState, SubState, UnitFileState, NextElapseUSecRealtime and
    // LastTriggerUSec as the manager reports them.
    std::map<std::string, std::string> managerProperties;
    bool lingers = false;
  };
  Status status(const platform::UserDefaults& defaults, Date now, const platform::Calendar& calendar) const;

 private:
  std::filesystem::path enablementLink() const;
  // The unit directory locked (flock on the directory itself) from reading the settings to
  // telling the manager, so that of two re-arms at once the later settings are the ones armed.
  platform::FileLock lockUnits() const;
  void tellManager(Result& result, bool enable) const;
  // Disables the timer and removes it, its enablement and, with `service`, the service; true
  // when any was there.
  bool takeOut(bool service) const;
  // Removes the timer and its enablement, keeping the service; true when there was a timer.
  bool disarm() const;

  std::string mainIdentifier_;
  std::filesystem::path unitDirectory_;
  platform::SystemdUserManager manager_;
};

// What a scheduled run (`harborlift backup --scheduled`, started by the timer) calls when it is
// over, whatever the backup's outcome. When `runStartedAt` is given, stores it (in whole
// seconds) as a date under "scheduler.lastRunTimestamp" in the `mainIdentifier` defaults
// domain, so Hourly and Custom count on from this run; pass it absent when the run did nothing
// (another backup held the lock). Then re-arms the installed timer in
// platform::userUnitDirectory() for the next backup after the clock's now, in the user's
// calendar, the service pointed at `program` (the one running). Returns what rearm() returns. Throws what the defaults store and rearm() throw.
std::optional<ScheduledBackupTimer::Result> rearmScheduledBackup(const std::string& mainIdentifier,
                                                                 std::optional<Date> runStartedAt,
                                                                 const std::filesystem::path& program);

}  // namespace riro
