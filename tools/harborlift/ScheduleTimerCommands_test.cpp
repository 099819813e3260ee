// End-to-end tests of `harborlift schedule install | remove | status` and of the re-arming that
// `defaults write` does, run as separate processes against a stand-in systemctl; and of what
// systemd itself makes of the units: systemd-analyze checks them and evaluates the timer.
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/scheduling/SystemdTimerUnits.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/UserDefaults.hpp"
#include "testing/Subprocess.hpp"
#include "testing/Systemd.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

namespace fs = std::filesystem;
using riro::platform::PersistentUserDefaults;
using riro::platform::PropertyList;
using riro::testing::FakeSystemctl;
using riro::testing::ProcessResult;
using riro::testing::ScopedEnvironmentVariable;
using Json = nlohmann::json;

// Unit file names that install writes into the unit directory; the tests read them there and
// expect a directory listing of exactly these two.
constexpr std::string_view kService = "com.quillbeam.Harborlift.backup.service";
constexpr std::string_view kTimer = "com.quillbeam.Harborlift.backup.timer";

// Runs the built program as a separate process, with its path put first so that `args` hold only
// the subcommand and its options.
ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), HARBORLIFT_PROGRAM);
  return riro::testing::runProcess(args);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Collects bare file names and sorts them, so comparisons with a fixed vector do not depend on
// iteration order; the service name sorts before the timer name because "service" precedes
// "timer".
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own root. The unit directory under it is passed on through
// HARBORLIFT_UNIT_DIR, and a fixed zone and locale make printed local times and armed instants
// reproducible; the worked times below use New York at UTC−4.
class ScheduleTimerCommandsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  fs::path units_ = root() / "units";
  ScopedEnvironmentVariable unitDir_{"HARBORLIFT_UNIT_DIR", units_.string()};
  ScopedEnvironmentVariable tz_{"TZ", "America/New_York"};
  ScopedEnvironmentVariable locale_{"LC_ALL", "en_US.UTF-8"};

  // The optional holds the scoped variable, so a later call replaces the previous systemctl
  // program, as the per-case loop below relies on.
  void useSystemctl(const FakeSystemctl& systemctl) { systemctl_.emplace("HARBORLIFT_SYSTEMCTL", systemctl.program().string()); }
  // Deletes the domain file before writing, so the defaults hold only `settings` and nothing left
  // over from an earlier case or test step.
  void setSettings(const PropertyList::Dictionary& settings) {
    PersistentUserDefaults defaults("com.quillbeam.Harborlift");
    fs::remove(defaults.file());
    for (const auto& [key, value] : settings) defaults.setObject(key, value);
  }
  std::string timerText() const { return riro::testing::readFile(units_ / kTimer); }
  std::string serviceText() const { return riro::testing::readFile(units_ / kService); }

 private:
  std::optional<ScopedEnvironmentVariable> systemctl_;
};

// Daily at 09:30 local time, the settings most tests install from.
const PropertyList::Dictionary kDaily930{{"scheduler.mode", PropertyList("Daily")},
                                         {"scheduler.hour", PropertyList(9)},
                                         {"scheduler.minute", PropertyList(30)}};

TEST_F(ScheduleTimerCommandsTest, InstallEnablesThroughAReachableManagerAndSystemdAcceptsTheUnits) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::reachable);
  useSystemctl(systemctl);
  setSettings(kDaily930);
  const ProcessResult installed = harborlift({"schedule", "install", "--now", "2026-05-01T14:00:00Z"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  // Trace: --now 14:00Z is 10:00 in New York, so today's 09:30 has passed and the next run is
  // 09:30 the following day, 13:30Z; the parenthesis opens the local rendering that follows.
  EXPECT_TRUE(contains(installed.out, "armed: 2026-05-02T13:30:00Z (")) << installed.out;
  EXPECT_TRUE(contains(installed.out, "manager: reloaded; timer enabled")) << installed.out;
  // The directory is private to the test, so install must say that the user manager will not find
  // units there.
  EXPECT_TRUE(contains(installed.out, "note: the user manager does not look for units in " + units_.string()))
      << "a private unit directory is named as one the manager cannot find: " << installed.out;
  // With a reachable manager, the last call recorded by the systemctl program is a restart of the
  // timer, after the reload and enable reported above.
  EXPECT_EQ(systemctl.calls().back(), "--user restart " + std::string(kTimer));

  // The service runs this very program by its absolute path, for the identifier it was
  // installed for, with the environment it was installed from.
  EXPECT_TRUE(contains(serviceText(), "\nExecStart=\"" + fs::canonical(HARBORLIFT_PROGRAM).string() +
                                          "\" \"backup\" \"--scheduled\" \"--app-id\" \"com.quillbeam.Harborlift\"\n"))
      << serviceText();
  // After each run, however it ended, the service calls `schedule rearm` for the same identifier.
  EXPECT_TRUE(contains(serviceText(), "\nExecStopPost=\"" + fs::canonical(HARBORLIFT_PROGRAM).string() +
                                          "\" \"schedule\" \"rearm\" \"--app-id\" \"com.quillbeam.Harborlift\"\n"))
      << serviceText();
  // The service carries the installing process's TZ, so later re-arms compute in that zone and not
  // in the caller's.
  EXPECT_TRUE(contains(serviceText(), "\nEnvironment=\"TZ=America/New_York\"\n")) << serviceText();
  // The unit directory is carried the same way, so a re-arm started by the service looks where the
  // units were written.
  EXPECT_TRUE(contains(serviceText(), "\nEnvironment=\"HARBORLIFT_UNIT_DIR=" + units_.string() + "\"\n"));

  // The systemd checks need systemd-analyze; without it the test ends here, after every install
  // check above has run.
  if (!riro::testing::findSystemdAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  const ProcessResult verified = riro::testing::verifyUserUnits({units_ / kService, units_ / kTimer}, root());
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  // An empty standard error is required as well, so even a verification warning fails the test.
  EXPECT_EQ(verified.err, "");
}

TEST_F(ScheduleTimerCommandsTest, SettingsChangesReplaceTheTimerAndOnDemandDisarmsIt) {
  // With no manager answering, install still writes both units and prints the exact systemctl
  // command that would enable the timer.
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable);
  useSystemctl(systemctl);
  setSettings(kDaily930);
  const ProcessResult installed = harborlift({"schedule", "install"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  EXPECT_TRUE(contains(installed.out, "no user service manager answered; to enable the timer run:\n  " +
                                          systemctl.program().string() + " --user enable --now " +
                                          std::string(kTimer) + "\n"))
      << installed.out;
  // Snapshot of the service file: a settings change may rewrite only the timer, which is checked
  // below.
  const std::string service = serviceText();

  // Writing a scheduler setting re-arms the installed timer for the new time at once.
  const ProcessResult changed = harborlift({"defaults", "write", "scheduler.hour", "--int", "7"});
  ASSERT_EQ(changed.exitStatus, 0) << changed.err;
  // Reads the instant back out of the written timer file, so the printed message and the file are
  // checked against each other.
  const auto armed = riro::SystemdTimerUnits::armedInstant(timerText());
  ASSERT_TRUE(armed.has_value()) << timerText();
  EXPECT_TRUE(changed.out.starts_with("scheduled backup armed for " + riro::platform::DateFormatting::iso8601(*armed) +
                                      " in the timer file, but no user service manager answered"))
      << changed.out;
  // Converts the armed instant to New York wall time: the new hour 7 with the kept minute 30 gives
  // 7·60+30 = 450 minutes after midnight.
  const auto hour = riro::platform::Calendar("America/New_York", "en_US").components(*armed);
  EXPECT_EQ(hour->hour * 60 + hour->minute, 7 * 60 + 30);
  EXPECT_EQ(serviceText(), service);
  // Other keys leave the timer alone.
  EXPECT_EQ(harborlift({"defaults", "write", "settings.menuBarIconEnabled", "--bool", "false"}).out, "");

  // Installing over an existing installation succeeds and still leaves exactly the service and the
  // timer.
  ASSERT_EQ(harborlift({"schedule", "install"}).exitStatus, 0);
  EXPECT_EQ(entries(units_), (std::vector<std::string>{std::string(kService), std::string(kTimer)}));
  // What the service runs after every run, however it ended.
  const ProcessResult rearmed = harborlift({"schedule", "rearm"});
  // `rearm` is what ExecStopPost runs; with the timer installed it exits 0 and reports the newly
  // armed instant.
  EXPECT_EQ(rearmed.exitStatus, 0) << rearmed.err;
  EXPECT_TRUE(rearmed.out.starts_with("scheduled backup armed for ")) << rearmed.out;

  // On-Demand disarms the timer and keeps the installation, so that Daily arms it again.
  const ProcessResult onDemand = harborlift({"defaults", "write", "scheduler.mode", "--string", "On-Demand"});
  // On-Demand deletes only the timer file; the service stays, so a later automatic mode has an
  // installation to arm.
  ASSERT_EQ(onDemand.exitStatus, 0) << onDemand.err;
  EXPECT_EQ(onDemand.out, "no automatic schedule: the timer is disarmed until an automatic mode is chosen\n");
  EXPECT_EQ(entries(units_), (std::vector<std::string>{std::string(kService)}));
  const ProcessResult daily = harborlift({"defaults", "write", "scheduler.mode", "--string", "Daily"});
  // Switching back to Daily writes the timer again; the hint worded "to tell it" differs from
  // install's "to enable the timer".
  EXPECT_TRUE(daily.out.starts_with("scheduled backup armed for ")) << daily.out;
  EXPECT_TRUE(contains(daily.out, "no user service manager answered; to tell it run:\n  " + systemctl.program().string() +
                                      " --user enable --now " + std::string(kTimer) + "\n"))
      << "the manager was not told, and the run says so: " << daily.out;
  EXPECT_EQ(entries(units_), (std::vector<std::string>{std::string(kService), std::string(kTimer)}));

  // After remove, rearm exits 1 and a mode change prints nothing, because only install creates
  // units.
  ASSERT_EQ(harborlift({"schedule", "remove"}).exitStatus, 0);
  EXPECT_EQ(harborlift({"schedule", "rearm"}).exitStatus, 1) << "only install installs";
  EXPECT_EQ(harborlift({"defaults", "write", "scheduler.mode", "--string", "Weekly"}).out, "");
}

// A re-arm from a shell acts as the service's own would: it finds units installed elsewhere
// (--unit-dir), computes in the zone the service carries rather than the shell's, and points
// the service at the program that runs it now; status names a program that is gone.
TEST_F(ScheduleTimerCommandsTest, ARearmFromAShellActsAsTheServiceWould) {
  const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable);
  useSystemctl(systemctl);
  setSettings(kDaily930);
  // A directory name containing a space, away from the one HARBORLIFT_UNIT_DIR names for this
  // test.
  const fs::path elsewhere = root() / "other units";
  ASSERT_EQ(harborlift({"schedule", "install", "--unit-dir", elsewhere.string()}).exitStatus, 0);
  const std::string service = riro::testing::readFile(elsewhere / kService);
  {
    // Inside this scope the caller looks like an unrelated shell, with another zone and no
    // unit-directory variable; leaving the scope restores both.
    const ScopedEnvironmentVariable tokyo("TZ", "Asia/Tokyo");
    const ScopedEnvironmentVariable noUnitDirectory("HARBORLIFT_UNIT_DIR", std::nullopt);
    const ProcessResult changed = harborlift({"defaults", "write", "scheduler.hour", "--int", "7"});
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
  }
  const auto armed = riro::SystemdTimerUnits::armedInstant(riro::testing::readFile(elsewhere / kTimer));
  ASSERT_TRUE(armed.has_value());
  // Read in the service's zone, the re-armed instant must be 7:30, which would not hold had
  // Tokyo's offset been used.
  const auto local = riro::platform::Calendar("America/New_York", "en_US").components(*armed);
  EXPECT_EQ(local->hour * 60 + local->minute, 7 * 60 + 30) << "7:30 in the service's zone, not Tokyo's";

  // Imitates a moved program by rewriting each occurrence of the absolute program path in the
  // service file, in ExecStart and ExecStopPost alike.
  std::string moved = service;
  const std::string program = fs::canonical(HARBORLIFT_PROGRAM).string();
  for (auto at = moved.find(program); at != std::string::npos; at = moved.find(program, at)) {
    moved.replace(at, program.size(), "/gone/harborlift");
  }
  riro::testing::writeFile(elsewhere / kService, moved);
  const ProcessResult status = harborlift({"schedule", "status", "--unit-dir", elsewhere.string()});
  EXPECT_TRUE(contains(status.out, "program: /gone/harborlift (missing")) << status.out;
  // A plain rearm, with HARBORLIFT_UNIT_DIR back in force and no --unit-dir, finds the units in
  // `elsewhere` and points the service at the current program, giving back the file as installed.
  ASSERT_EQ(harborlift({"schedule", "rearm"}).exitStatus, 0);
  EXPECT_EQ(riro::testing::readFile(elsewhere / kService), service) << "pointed at this program again";
  EXPECT_FALSE(fs::exists(units_ / kService)) << "nothing installed where the shell would look";
}

TEST_F(ScheduleTimerCommandsTest, AUnitDirectoryThatCannotBeWrittenFailsWithoutFiles) {
  useSystemctl(FakeSystemctl(root() / "bin", FakeSystemctl::Behaviour::reachable));
  setSettings(kDaily930);
  // A regular file where a directory is needed, so `file/user` cannot be created as a unit
  // directory.
  riro::testing::writeFile(root() / "file", "");
  const ProcessResult failed = harborlift({"schedule", "install", "--unit-dir", (root() / "file" / "user").string()});
  EXPECT_EQ(failed.exitStatus, 2);
  EXPECT_TRUE(contains(failed.err, (root() / "file").string())) << failed.err;
  // The failure leaves the blocking file as it was, still empty.
  EXPECT_EQ(riro::testing::readFile(root() / "file"), "");

  // Each bad argument must give exit status 2 and an error naming it; the empty app id has no text
  // to quote, so the option name is expected instead.
  const std::pair<std::vector<std::string>, std::string_view> bad[] = {
      {{"schedule", "install", "--app-id", "com quillbeam"}, "\"com quillbeam\""},
      {{"schedule", "install", "--now", "soon"}, "\"soon\""},
      {{"schedule", "status", "--app-id", ""}, "--app-id"},
  };
  for (const auto& [args, named] : bad) {
    const ProcessResult result = harborlift(args);
    EXPECT_EQ(result.exitStatus, 2) << args.back();
    EXPECT_TRUE(contains(result.err, named)) << result.err;
  }
  // None of the failed commands creates the default unit directory.
  EXPECT_FALSE(fs::exists(units_));
}

TEST_F(ScheduleTimerCommandsTest, StatusAndRemove) {
  useSystemctl(FakeSystemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable));
  setSettings(kDaily930);
  // Before any install, status exits 1 and the JSON reports no armed instant.
  const ProcessResult none = harborlift({"schedule", "status", "--json", "--now", "2026-05-01T14:00:00Z"});
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(Json::parse(none.out)["armed"], nullptr);

  ASSERT_EQ(harborlift({"schedule", "install", "--now", "2026-05-01T14:00:00Z"}).exitStatus, 0);
  const ProcessResult status = harborlift({"schedule", "status", "--json", "--now", "2026-05-01T14:00:00Z"});
  ASSERT_EQ(status.exitStatus, 0) << status.err;
  const Json json = Json::parse(status.out);
  // Armed and next agree at 13:30Z, so the timer counts as armed for the next backup even though
  // no manager answered.
  EXPECT_EQ(json["armed"], "2026-05-02T13:30:00Z");
  EXPECT_EQ(json["next"], "2026-05-02T13:30:00Z");
  EXPECT_EQ(json["armedForNext"], true);
  EXPECT_EQ(json["managerReachable"], false);
  EXPECT_EQ(json["service"]["present"], true);

  // A day later the timer has fired but nothing re-armed it: status says so.
  const ProcessResult later = harborlift({"schedule", "status", "--now", "2026-05-02T14:00:00Z"});
  EXPECT_TRUE(contains(later.out, "next: 2026-05-03T13:30:00Z (")) << later.out;
  EXPECT_TRUE(contains(later.out, "\nstale: ")) << later.out;
  EXPECT_TRUE(contains(later.out, "\nlingering: ")) << later.out;

  // Remove deletes both units but keeps the directory; a second remove exits 1 and prints
  // "absent".
  EXPECT_EQ(harborlift({"schedule", "remove"}).out, "removed\n");
  EXPECT_TRUE(fs::is_empty(units_));
  const ProcessResult absent = harborlift({"schedule", "remove"});
  EXPECT_EQ(absent.exitStatus, 1);
  EXPECT_EQ(absent.out, "absent\n");
}

// The verdict includes the user manager's view: a timer it does not run, or runs for another
// instant than its file says, is not armed for the next backup.
TEST_F(ScheduleTimerCommandsTest, StatusWeighsWhatTheManagerSays) {
  setSettings(kDaily930);
  // Manager answers in systemctl-show form: a matching calendar time, the same elapse given as
  // @-prefixed seconds and still expected to match, an inactive and disabled timer, and an elapse
  // one hour after the file's.
  const struct {
    std::string shown;
    std::string stale;  // empty: armed as the file says
  } cases[] = {
      {"ActiveState=active\nUnitFileState=enabled\nNextElapseUSecRealtime=Sat 2026-05-02 13:30:00 UTC\n", ""},
      {"ActiveState=active\nUnitFileState=enabled\nNextElapseUSecRealtime=@1777728600\n", ""},
      {"ActiveState=inactive\nUnitFileState=disabled\n", "the user manager says the timer is inactive and disabled"},
      {"ActiveState=active\nUnitFileState=enabled\nNextElapseUSecRealtime=Sat 2026-05-02 14:30:00 UTC\n",
       "the user manager will fire the timer at 2026-05-02T14:30:00Z"},
  };
  for (const auto& c : cases) {
    // A new systemctl program for each case, answering with that case's manager state;
    // useSystemctl swaps the environment variable over to it.
    const FakeSystemctl systemctl(root() / "bin", FakeSystemctl::Behaviour::reachable, c.shown);
    useSystemctl(systemctl);
    // Each round reinstalls from the same --now, arming 13:30Z the next day, which the first two
    // answers agree with and the fourth misses by an hour.
    ASSERT_EQ(harborlift({"schedule", "install", "--now", "2026-05-01T14:00:00Z"}).exitStatus, 0);
    const ProcessResult status = harborlift({"schedule", "status", "--now", "2026-05-01T14:00:00Z"});
    const ProcessResult json = harborlift({"schedule", "status", "--json", "--now", "2026-05-01T14:00:00Z"});
    if (c.stale.empty()) {
      EXPECT_FALSE(contains(status.out, "stale:")) << status.out;
      EXPECT_EQ(Json::parse(json.out)["armedForNext"], true) << c.shown;
    } else {
      EXPECT_TRUE(contains(status.out, "stale: " + c.stale)) << status.out;
      EXPECT_EQ(Json::parse(json.out)["armedForNext"], false) << c.shown;
    }
  }
}

// What systemd makes of the timer's OnCalendar value, evaluated from the same instant in the
// same zone, is the instant `schedule next` prints, daylight-saving days included. A recurring
// calendar rule would not do: "*-*-* 02:30" never fires on New York's spring-forward day.
TEST_F(ScheduleTimerCommandsTest, SystemdFiresWhenScheduleNextSays) {
  if (!riro::testing::findSystemdAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  useSystemctl(FakeSystemctl(root() / "bin", FakeSystemctl::Behaviour::unreachable));
  // Builders for the settings of each case; weekly starts from daily and adds the mode and
  // weekday.
  const auto daily = [](int hour, int minute) {
    return PropertyList::Dictionary{{"scheduler.mode", PropertyList("Daily")},
                                    {"scheduler.hour", PropertyList(hour)},
                                    {"scheduler.minute", PropertyList(minute)}};
  };
  const auto weekly = [&](int weekday, int hour, int minute) {
    auto settings = daily(hour, minute);
    settings["scheduler.mode"] = PropertyList("Weekly");
    settings["scheduler.weekday"] = PropertyList(weekday);
    return settings;
  };
  // Adds the mode and last-run instant to `more`, which may already carry Custom interval keys.
  const auto lastRun = [](std::string_view mode, std::string_view iso, PropertyList::Dictionary more = {}) {
    more["scheduler.mode"] = PropertyList(std::string(mode));
    more["scheduler.lastRunTimestamp"] = PropertyList(*riro::platform::DateFormatting::parseIso8601(iso));
    return more;
  };
  const PropertyList::Dictionary ninetyMinutes{{"scheduler.customMinutes", PropertyList(90)}};
  const PropertyList::Dictionary oneDay{{"scheduler.customMinutes", PropertyList(1)},
                                        {"scheduler.customUnit", PropertyList("days")}};
  // One case: the zone set as TZ, the whole defaults domain, the --now instant, and the UTC
  // instant expected from both the program and systemd.
  struct Case {
    std::string_view zone;
    PropertyList::Dictionary settings;
    std::string_view now;
    std::string_view expected;
  };
  // Traces: a New York fall-back run from exactly 05:30Z skips the repeated 01:30 (06:30Z that
  // day) and lands on the next day's 01:30 EST, 06:30Z. Custom 90 minutes from 04:00Z steps
  // through 05:30Z and 07:00Z to 08:30Z, the first step after 07:59Z. An Hourly last run later
  // than now gives that last-run instant itself.
  const Case cases[] = {
      {"UTC", daily(9, 30), "2026-12-12T10:00:00Z", "2026-12-13T09:30:00Z"},
      {"Europe/Berlin", weekly(2, 8, 0), "2026-12-12T10:00:00Z", "2026-12-14T07:00:00Z"},
      // New York springs forward 02:00 → 03:00 on 2026-03-08: 02:30 moves on by the gap.
      {"America/New_York", daily(2, 30), "2026-03-08T05:00:00Z", "2026-03-08T07:30:00Z"},
      {"America/New_York", weekly(1, 2, 30), "2026-03-07T12:00:00Z", "2026-03-08T07:30:00Z"},
      // ... and falls back 02:00 → 01:00 on 2026-11-01: 01:30 is its first occurrence.
      {"America/New_York", daily(1, 30), "2026-11-01T04:00:00Z", "2026-11-01T05:30:00Z"},
      {"America/New_York", daily(1, 30), "2026-11-01T05:30:00Z", "2026-11-02T06:30:00Z"},
      // Berlin: 02:00 → 03:00 on 2026-03-29, 03:00 → 02:00 on 2026-10-25.
      {"Europe/Berlin", daily(2, 30), "2026-03-28T23:00:00Z", "2026-03-29T01:30:00Z"},
      {"Europe/Berlin", daily(2, 30), "2026-10-24T22:00:00Z", "2026-10-25T00:30:00Z"},
      {"Europe/Berlin", weekly(1, 2, 30), "2026-10-24T22:00:00Z", "2026-10-25T00:30:00Z"},
      // Hourly and Custom count elapsed time from the last run, across the changes too.
      {"America/New_York", lastRun("Hourly", "2026-03-08T06:10:00Z"), "2026-03-08T06:30:00Z", "2026-03-08T07:10:00Z"},
      {"America/New_York", lastRun("Hourly", "2026-05-01T15:00:00Z"), "2026-05-01T14:00:00Z", "2026-05-01T15:00:00Z"},
      {"America/New_York", lastRun("Custom", "2026-11-01T04:00:00Z", ninetyMinutes), "2026-11-01T07:59:00Z",
       "2026-11-01T08:30:00Z"},
      {"Europe/Berlin", lastRun("Custom", "2026-10-25T10:00:00Z", oneDay), "2026-10-24T10:00:00Z",
       "2026-10-26T10:00:00Z"},
  };
  // systemd-analyze prints "Next elapse" in the local zone and may add an in-UTC line; the elapse
  // line is used only when its zone is already UTC.
  const std::regex elapse(R"(Next elapse: \w+ (\S+ \S+) (\S+))");
  const std::regex inUtc(R"(\(in UTC\): \w+ (\S+ \S+) UTC)");
  for (const Case& c : cases) {
    const std::string label = std::string(c.zone) + " " + std::string(c.now) + " → " + std::string(c.expected);
    // TZ reaches both the program and the systemd-analyze child, so both evaluate in the case's
    // zone.
    const ScopedEnvironmentVariable tz("TZ", std::string(c.zone));
    // Each case replaces the whole domain, so a lastRunTimestamp or custom interval from one case
    // cannot reach the next.
    setSettings(c.settings);
    // The program's own prediction must equal the expected instant before the timer it installs is
    // tested.
    const ProcessResult next = harborlift({"schedule", "next", "--json", "--now", std::string(c.now)});
    ASSERT_EQ(next.exitStatus, 0) << label << next.err;
    EXPECT_EQ(Json::parse(next.out)["utc"], c.expected) << label;
    ASSERT_EQ(harborlift({"schedule", "install", "--now", std::string(c.now)}).exitStatus, 0) << label;

    const std::string text = timerText();
    const std::size_t at = text.find("OnCalendar=");
    ASSERT_NE(at, std::string::npos) << text;
    // 11 is the length of "OnCalendar=", so the value runs from just after the key to the end of
    // that line.
    const std::string onCalendar = text.substr(at + 11, text.find('\n', at) - at - 11);
    const auto base = riro::platform::DateFormatting::parseIso8601(c.now)->unixSeconds();
    // systemd evaluates the calendar value starting from the same instant the program used as now,
    // given as @ followed by Unix seconds.
    const ProcessResult evaluated =
        riro::testing::runProcess({riro::testing::findSystemdAnalyze()->string(), "calendar",
                                   "--base-time=@" + std::to_string(static_cast<long long>(base)), onCalendar});
    ASSERT_EQ(evaluated.exitStatus, 0) << label << evaluated.err;
    std::smatch match;
    std::string fired;
    if (std::regex_search(evaluated.out, match, inUtc)) {
      fired = match[1];
    } else if (std::regex_search(evaluated.out, match, elapse) && match[2] == "UTC") {
      fired = match[1];
    }
    // The captured text must be "YYYY-MM-DD HH:MM:SS", 19 characters; index 10 is the space, which
    // becomes T, and the Z appended gives the ISO form of the expected instant.
    ASSERT_EQ(fired.size(), 19u) << label << "\n" << evaluated.out;
    fired[10] = 'T';
    EXPECT_EQ(fired + "Z", c.expected) << label << "\n" << evaluated.out;
  }
}

}  // namespace
}  // namespace harborlift
