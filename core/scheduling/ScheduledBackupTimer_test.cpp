/*
 * Drives ScheduledBackupTimer against a fake systemctl inside an isolated root, with a New York
 * calendar and settings for a daily backup at 09:30. Each test checks the timer file, the
 * directory listing and the systemctl calls the fake recorded. The tests cover installing and
 * reinstalling, disarming through On-Demand and arming again, rollback when a write fails, a
 * manager that refuses, re-arming, past instants, two re-arms contending for the lock, and the
 * entry point a scheduled run calls.
 */
#include "core/scheduling/ScheduledBackupTimer.hpp"

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <future>

#include <gtest/gtest.h>

#include "platform/DateFormatting.hpp"
#include "platform/FileLock.hpp"
#include "testing/Systemd.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;
using platform::InMemoryUserDefaults;
using platform::PropertyList;
using testing::FakeSystemctl;
using Calls = std::vector<std::string>;

constexpr std::string_view kId = "com.quillbeam.Harborlift";
constexpr std::string_view kTimer = "com.quillbeam.Harborlift.backup.timer";

Date utc(std::string_view iso) { return platform::DateFormatting::parseIso8601(iso).value(); }

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ScheduledBackupTimerTest : public testing::IsolatedEnvironmentTest {
 protected:
  // All units go under the isolated root, never into the real user unit directory.
  fs::path units_ = root() / "systemd" / "user";
  platform::Calendar newYork_{"America/New_York", "en_US"};
  InMemoryUserDefaults daily_{{{"scheduler.mode", PropertyList("Daily")},
                               {"scheduler.hour", PropertyList(9)},
                               {"scheduler.minute", PropertyList(30)}}};
  SystemdTimerUnits::ServiceDescription service_{"/opt/Harborlift/harborlift", {"backup", "--scheduled"}, {}, {}};

  // A fresh instance per call is enough, since the class keeps no state beyond its arguments.
  ScheduledBackupTimer timer(const FakeSystemctl& systemctl) const {
    return ScheduledBackupTimer(std::string(kId), units_, platform::SystemdUserManager(systemctl.program().string()));
  }
  std::optional<Date> armed() const { return SystemdTimerUnits::armedInstant(testing::readFile(units_ / kTimer)); }
};

TEST_F(ScheduledBackupTimerTest, InstallArmsAtTheNextBackupAndEnablesTheTimer) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::reachable);
  const auto result = timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  // 14:00Z is 10:00 in New York under daylight time, which is past 09:30. The next 09:30 is
  // therefore the following day, 13:30Z at UTC-4.
  EXPECT_EQ(result.armedAt, utc("2026-05-02T13:30:00Z"));
  EXPECT_TRUE(result.managerReachable);
  EXPECT_EQ(armed(), result.armedAt);
  EXPECT_NE(testing::readFile(timer(systemctl).serviceFile()).find("\nExecStart=\"/opt/Harborlift/harborlift\" "
                                                                   "\"backup\" \"--scheduled\"\n"),
            std::string::npos);
  EXPECT_EQ(entries(units_), (Calls{"com.quillbeam.Harborlift.backup.service", std::string(kTimer)}));
  // The first call comes from reachable(). Then come the reload, enable and restart that
  // tellManager runs for an installation.
  EXPECT_EQ(systemctl.calls(), (Calls{"--user show --property=Version --value", "--user daemon-reload",
                                      "--user enable " + std::string(kTimer), "--user restart " + std::string(kTimer)}));
}

TEST_F(ScheduledBackupTimerTest, InstallingAgainReplacesTheTimerAndOnDemandDisarmsIt) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable);
  const auto first = timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  EXPECT_FALSE(first.managerReachable);
  // With no manager answering, the command is built from the fake's own path, because systemctl()
  // returns the program the manager was given.
  EXPECT_EQ(first.enableCommand, systemctl.program().string() + " --user enable --now " + std::string(kTimer));
  // What `systemctl enable` leaves behind, which a manager that is not running cannot undo.
  fs::create_directories(units_ / "timers.target.wants");
  fs::create_symlink(units_ / kTimer, units_ / "timers.target.wants" / kTimer);

  daily_.setObject("scheduler.hour", PropertyList(7));
  timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  // Hour 7 gives 07:30 New York time, which is 11:30Z.
  EXPECT_EQ(armed(), utc("2026-05-02T11:30:00Z"));
  EXPECT_EQ(entries(units_), (Calls{"com.quillbeam.Harborlift.backup.service", std::string(kTimer),
                                    "timers.target.wants"}));

  // On-Demand keeps the installation and disarms the timer; an automatic mode arms it again.
  daily_.setObject("scheduler.mode", PropertyList("On-Demand"));
  const auto disarmed = timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  EXPECT_TRUE(disarmed.disarmed);
  EXPECT_EQ(disarmed.armedAt, std::nullopt);
  // The timer file and its link are gone while the service stays. The wants directory itself
  // remains, now empty.
  EXPECT_EQ(entries(units_), (Calls{"com.quillbeam.Harborlift.backup.service", "timers.target.wants"}));
  EXPECT_TRUE(fs::is_empty(units_ / "timers.target.wants"));
  // With On-Demand there is no next backup. The timer is already gone, so takeOut finds nothing
  // and disarmed stays false.
  EXPECT_FALSE(timer(systemctl).rearm(daily_, utc("2026-05-01T14:00:00Z"), newYork_)->disarmed) << "nothing armed";
  daily_.setObject("scheduler.mode", PropertyList("Daily"));
  const auto rearmed = timer(systemctl).rearm(daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  ASSERT_TRUE(rearmed.has_value());
  EXPECT_EQ(rearmed->armedAt, utc("2026-05-02T11:30:00Z"));
  // The timer file was absent, so rearm enables rather than try-restarts. With the manager
  // unreachable, that becomes the `enable --now` line.
  EXPECT_EQ(rearmed->enableCommand, systemctl.program().string() + " --user enable --now " + std::string(kTimer))
      << "a disarmed timer is enabled again";
  EXPECT_TRUE(timer(systemctl).remove());
  // The second call finds no unit at all and returns false.
  EXPECT_FALSE(timer(systemctl).remove());
}

TEST_F(ScheduledBackupTimerTest, AFailedWriteLeavesNoPartialInstallation) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::reachable);
  testing::writeFile(root() / "file", "not a directory");
  // The unit directory would sit under a regular file, so create_directories throws before any
  // unit is written.
  const ScheduledBackupTimer blocked(std::string(kId), root() / "file" / "units",
                                     platform::SystemdUserManager(systemctl.program().string()));
  EXPECT_THROW(blocked.install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_), fs::filesystem_error);

  // The service is written first; when the timer then cannot be, the old service comes back.
  timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  const std::string before = testing::readFile(units_ / "com.quillbeam.Harborlift.backup.service");
  fs::remove(units_ / kTimer);
  // A directory in the timer's place makes the atomic timer write fail after the service was
  // rewritten.
  fs::create_directories(units_ / kTimer / "occupied");
  auto moved = service_;
  moved.program = "/elsewhere/harborlift";
  EXPECT_ANY_THROW(timer(systemctl).install(moved, daily_, utc("2026-05-01T14:00:00Z"), newYork_));
  // The service that pointed elsewhere was rolled back to the earlier text.
  EXPECT_EQ(testing::readFile(units_ / "com.quillbeam.Harborlift.backup.service"), before);
  EXPECT_EQ(entries(units_), (Calls{"com.quillbeam.Harborlift.backup.service", std::string(kTimer)}));

  // A fresh installation that fails at the timer leaves no service behind.
  fs::remove(units_ / "com.quillbeam.Harborlift.backup.service");
  EXPECT_ANY_THROW(timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_));
  // Only the blocking directory is left; the service written moments before was deleted.
  EXPECT_EQ(entries(units_), Calls{std::string(kTimer)});
}

TEST_F(ScheduledBackupTimerTest, AManagerThatRefusesIsAnErrorWithTheUnitsInPlace) {
  // The fake fails `enable`, and its message must reach the runtime_error.
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::refusesEnable);
  try {
    timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Unit file is masked."), std::string::npos) << error.what();
  }
  // The timer file was written before the manager refused.
  EXPECT_EQ(armed(), utc("2026-05-02T13:30:00Z"));
}

TEST_F(ScheduledBackupTimerTest, RearmRewritesOnlyTheTimerOfAnInstalledSchedule) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::reachable);
  // Nothing is installed, so rearm returns before locking; the unit directory is never created.
  EXPECT_EQ(timer(systemctl).rearm(daily_, utc("2026-05-01T14:00:00Z"), newYork_), std::nullopt);
  EXPECT_FALSE(fs::exists(units_));

  timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  const std::string service = testing::readFile(units_ / "com.quillbeam.Harborlift.backup.service");
  const std::size_t callsBefore = systemctl.calls().size();
  // One second after the armed 13:30Z, the next daily backup is 13:30Z the day after.
  const auto result = timer(systemctl).rearm(daily_, utc("2026-05-02T13:30:01Z"), newYork_);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->armedAt, utc("2026-05-03T13:30:00Z"));
  EXPECT_EQ(armed(), result->armedAt);
  EXPECT_EQ(testing::readFile(units_ / "com.quillbeam.Harborlift.backup.service"), service);
  const Calls calls = systemctl.calls();
  // A timer file was present, so only try-restart follows the reload, and there is no enable.
  EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end()),
            (Calls{"--user show --property=Version --value", "--user daemon-reload",
                   "--user try-restart " + std::string(kTimer)}));
}

// Settings that give an instant already past (an hour of -30) never arm a timer that cannot
// fire: it is armed a minute on, and the result says from what.
TEST_F(ScheduledBackupTimerTest, APastInstantIsMovedForwardAndSaid) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable);
  // The provider gives an instant not after now; the test checks only that it is at or before now.
  daily_.setObject("scheduler.hour", PropertyList(-30));
  const Date now = utc("2026-05-01T14:00:00Z");
  const auto installed = timer(systemctl).install(service_, daily_, now, newYork_);
  ASSERT_TRUE(installed.pastInstantMovedFrom.has_value());
  EXPECT_LE(*installed.pastInstantMovedFrom, now);
  EXPECT_EQ(installed.armedAt, now.addingSeconds(60));
  EXPECT_EQ(armed(), now.addingSeconds(60));
  // rearm applies the same forward move as install.
  EXPECT_TRUE(timer(systemctl).rearm(daily_, now, newYork_)->pastInstantMovedFrom.has_value());
  daily_.setObject("scheduler.hour", PropertyList(9));
  // Hour 9 gives 13:30Z the next day, which is in the future, so nothing is moved.
  EXPECT_FALSE(timer(systemctl).rearm(daily_, now, newYork_)->pastInstantMovedFrom.has_value());
}

// Of two re-arms at once, the later one reads the settings only once the earlier one has told
// the manager: a re-arm waits while another holds the unit directory.
TEST_F(ScheduledBackupTimerTest, RearmsTakeTurns) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable);
  timer(systemctl).install(service_, daily_, utc("2026-05-01T14:00:00Z"), newYork_);
  // Takes the same directory flock that lockUnits takes, so the rearm below must wait.
  auto held = platform::FileLock::onOpenFile(
      platform::FileDescriptor(::open(units_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), true, "units");
  daily_.setObject("scheduler.hour", PropertyList(7));
  auto rearm = std::async(std::launch::async, [&] { return timer(systemctl).rearm(daily_, utc("2026-05-01T14:00:00Z"), newYork_); });
  // Still blocked after 300 ms, and the timer keeps the 13:30Z written by the install.
  EXPECT_EQ(rearm.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "it waited";
  EXPECT_EQ(armed(), utc("2026-05-02T13:30:00Z"));
  held.reset();
  // Once released, the rearm reads hour 7, set while it waited, and arms 11:30Z.
  EXPECT_EQ(rearm.get()->armedAt, utc("2026-05-02T11:30:00Z"));
}

// The function a scheduled run calls: it records when the run started and arms the timer
// an hour on, in the directory the service names.
TEST_F(ScheduledBackupTimerTest, AScheduledRunRecordsItsStartAndRearms) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::reachable);
  // rearmScheduledBackup is given no manager or directory; the test supplies both only through
  // these variables.
  const testing::ScopedEnvironmentVariable systemctlVariable("HARBORLIFT_SYSTEMCTL", systemctl.program().string());
  const testing::ScopedEnvironmentVariable unitDir("HARBORLIFT_UNIT_DIR", units_.string());
  platform::PersistentUserDefaults defaults{std::string(kId)};
  defaults.setObject("scheduler.mode", PropertyList("Hourly"));

  const fs::path program = service_.program;
  // With no service installed, the call returns absent and installs nothing.
  EXPECT_EQ(rearmScheduledBackup(std::string(kId), std::nullopt, program), std::nullopt) << "nothing installed";
  timer(systemctl).install(service_, defaults, Date::now(), newYork_);

  // The fraction makes the flooring visible: a start at 1000.25 seconds is stored as 1000.
  const Date started = Date::now().addingSeconds(-10.75);
  const auto result = rearmScheduledBackup(std::string(kId), started, program);
  const Date recorded = Date::fromUnixSeconds(std::floor(started.unixSeconds()));
  EXPECT_EQ(defaults.objectForKey("scheduler.lastRunTimestamp"), PropertyList(recorded));
  ASSERT_TRUE(result.has_value());
  // Hourly counts from the recorded whole second: recorded plus 3600.
  EXPECT_EQ(result->armedAt, recorded.addingSeconds(3600));
  EXPECT_EQ(armed(), result->armedAt);

  // A run that did nothing keeps the last run as it was.
  defaults.setObject("scheduler.mode", PropertyList("Custom"));
  defaults.setObject("scheduler.customMinutes", PropertyList(2));
  defaults.setObject("scheduler.customUnit", PropertyList("hours"));
  // Custom, 2 hours, counts from the unchanged timestamp: recorded plus 7200.
  EXPECT_EQ(rearmScheduledBackup(std::string(kId), std::nullopt, program)->armedAt, recorded.addingSeconds(7200));
  EXPECT_EQ(defaults.objectForKey("scheduler.lastRunTimestamp"), PropertyList(recorded));

  // The program moved (an upgrade, a new prefix): the service runs it from where it is now,
  // with everything else as installed.
  const fs::path moved = "/usr/local/lib/Harborlift 2/harborlift";
  // A path with a space: the service is rewritten with only the program changed.
  rearmScheduledBackup(std::string(kId), std::nullopt, moved);
  auto expected = service_;
  expected.program = moved;
  EXPECT_EQ(timer(systemctl).installedService(), expected);
}

}  // namespace
}  // namespace riro
