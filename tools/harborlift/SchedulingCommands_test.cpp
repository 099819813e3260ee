// End-to-end tests of `harborlift defaults`, `schedule next` and `menu`, run as separate
// processes on one defaults directory and one report history.
#include <signal.h>

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/DateFormatting.hpp"
#include "platform/UserDefaults.hpp"
#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using namespace std::chrono_literals;
using riro::platform::PersistentUserDefaults;
using riro::platform::PropertyList;
using riro::testing::BackgroundProcess;
using riro::testing::ProcessResult;
using riro::testing::ScopedEnvironmentVariable;
using Json = nlohmann::json;

// Runs the built program as a separate process, with its path put first so that `args` hold only
// the subcommand and its options.
ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), HARBORLIFT_PROGRAM);
  return riro::testing::runProcess(args);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// ICU versions differ only in the space before "AM" (U+202F or U+0020).
std::string plainSpaces(std::string text) {
  // Replaces each three-byte sequence with an ASCII space, restarting the search each time, so
  // expected strings can use plain spaces whichever library formatted the time.
  for (std::size_t at; (at = text.find("\xE2\x80\xAF")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

class SchedulingCommandsTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  // Defaults go to a per-test directory through HARBORLIFT_DEFAULTS_DIR; the fixed zone and locale
  // keep local-time strings and local hours stable.
  std::filesystem::path defaultsDirectory_ = root() / "defaults";
  ScopedEnvironmentVariable defaultsDir_{"HARBORLIFT_DEFAULTS_DIR", defaultsDirectory_.string()};
  ScopedEnvironmentVariable tz_{"TZ", "America/New_York"};
  ScopedEnvironmentVariable locale_{"LC_ALL", "en_US.UTF-8"};

  // The domain the commands write to when no --domain is given, opened directly to check their
  // results.
  PersistentUserDefaults appDefaults() const { return PersistentUserDefaults("com.quillbeam.Harborlift"); }
};

TEST_F(SchedulingCommandsTest, DefaultsWriteTypedValuesThatReadBack) {
  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.mode", "--string", "Weekly"}).exitStatus, 0);
  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.hour", "--int", "-9"}).exitStatus, 0);
  ASSERT_EQ(harborlift({"defaults", "write", "ratio", "--real", "0.25"}).exitStatus, 0);
  ASSERT_EQ(harborlift({"defaults", "write", "settings.menuBarIconEnabled", "--bool", "false"}).exitStatus, 0);
  // A date with an offset is stored as an instant: 11:30 at +02:00 is 09:30Z, which is how it
  // reads back.
  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.lastRunTimestamp", "--date", "2026-05-01T11:30:00+02:00"})
                .exitStatus,
            0);
  // --domain global writes to the global domain, which is checked through globalDefaultsValue and
  // not the app's file.
  ASSERT_EQ(harborlift({"defaults", "write", "--domain", "global", "AppleInterfaceStyle", "--string", "Dark"}).exitStatus,
            0);

  EXPECT_EQ(appDefaults().dictionaryRepresentation(),
            (PropertyList::Dictionary{
                {"ratio", PropertyList(0.25)},
                {"scheduler.hour", PropertyList(-9)},
                {"scheduler.lastRunTimestamp",
                 PropertyList(*riro::platform::DateFormatting::parseIso8601("2026-05-01T09:30:00Z"))},
                {"scheduler.mode", PropertyList("Weekly")},
                {"settings.menuBarIconEnabled", PropertyList(false)}}));
  EXPECT_EQ(riro::platform::globalDefaultsValue("AppleInterfaceStyle"), PropertyList("Dark"));

  const ProcessResult all = harborlift({"defaults", "read"});
  EXPECT_EQ(all.exitStatus, 0) << all.err;
  // A plain read lists every key as "key: value", one per line in key order, with dates printed as
  // UTC ISO instants.
  EXPECT_EQ(all.out,
            "ratio: 0.25\nscheduler.hour: -9\nscheduler.lastRunTimestamp: 2026-05-01T09:30:00Z\n"
            "scheduler.mode: Weekly\nsettings.menuBarIconEnabled: false\n");
  EXPECT_EQ(harborlift({"defaults", "read", "--json", "scheduler.lastRunTimestamp"}).out, "\"2026-05-01T09:30:00Z\"\n");
  EXPECT_EQ(harborlift({"defaults", "read", "--domain", "global", "AppleInterfaceStyle"}).out, "Dark\n");

  EXPECT_EQ(harborlift({"defaults", "delete", "ratio"}).exitStatus, 0);
  const ProcessResult gone = harborlift({"defaults", "read", "ratio"});
  // A missing key exits 1 and is named in quotes; deleting a key that is already gone also exits
  // 1.
  EXPECT_EQ(gone.exitStatus, 1);
  EXPECT_TRUE(contains(gone.err, "\"ratio\"")) << gone.err;
  EXPECT_EQ(harborlift({"defaults", "delete", "ratio"}).exitStatus, 1);
  const ProcessResult empty = harborlift({"defaults", "read", "--domain", "com.example.Empty"});
  // Listing a domain with no file succeeds with empty output.
  EXPECT_EQ(empty.exitStatus, 0) << "a listing with nothing in it is done";
  EXPECT_EQ(empty.out, "");
  // A domain that cannot be read is named as such, as a write names it, not as a missing key.
  riro::testing::writeFile(root() / "defaults" / "com.example.Bad.plist", "not a property list");
  const ProcessResult bad = harborlift({"defaults", "read", "--domain", "com.example.Bad", "KEY"});
  // An unparsable domain file exits 2 with its file name in the error, unlike the exit 1 of a
  // missing key.
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_TRUE(contains(bad.err, "com.example.Bad.plist: it is not a property list")) << bad.err;
}

TEST_F(SchedulingCommandsTest, BadDefaultsInputIsNamedAndChangesNothing) {
  ASSERT_EQ(harborlift({"defaults", "write", "kept", "--int", "1"}).exitStatus, 0);
  const std::string before = riro::testing::readFile(appDefaults().file());
  // Each case is malformed or over-long input, an absent or doubled type option, a control
  // character in the key, or a domain leaving the defaults directory; every one must exit 2, name
  // the offending input, and leave the file byte for byte as it was.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"defaults", "write", "k", "--int", "12x"}, "\"12x\""},
      {{"defaults", "write", "k", "--int", "99999999999999999999"}, "\"99999999999999999999\""},
      {{"defaults", "write", "k", "--real", "inf"}, "\"inf\""},
      {{"defaults", "write", "k", "--bool", "yes"}, "\"yes\""},
      {{"defaults", "write", "k", "--date", "2026-05-01"}, "\"2026-05-01\""},
      {{"defaults", "write", "k"}, "exactly one of"},
      {{"defaults", "write", "k", "--int", "1", "--bool", "true"}, "exactly one of"},
      {{"defaults", "write", "bad\x01key", "--int", "1"}, "U+0001"},
      {{"defaults", "write", "--domain", "../x", "k", "--int", "1"}, "\"../x\""},
  };
  for (const auto& [args, named] : cases) {
    const ProcessResult result = harborlift(args);
    EXPECT_EQ(result.exitStatus, 2) << args.back();
    EXPECT_TRUE(contains(result.err, named)) << result.err;
  }
  EXPECT_EQ(riro::testing::readFile(appDefaults().file()), before);

  // A domain file that is not a property list is the user's data: never replaced.
  riro::testing::writeFile(appDefaults().file(), "not a property list");
  const ProcessResult refused = harborlift({"defaults", "write", "k", "--int", "1"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_TRUE(contains(refused.err, appDefaults().file().string())) << refused.err;
  EXPECT_EQ(riro::testing::readFile(appDefaults().file()), "not a property list");
}

TEST_F(SchedulingCommandsTest, ScheduleNextInUtcAndLocalTime) {
  // With no schedule set, next exits 1 and prints "none", and the JSON form carries nulls for both
  // fields.
  const ProcessResult none = harborlift({"schedule", "next"});
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.out, "none\n");
  EXPECT_EQ(Json::parse(harborlift({"schedule", "next", "--json"}).out), (Json{{"utc", nullptr}, {"local", nullptr}}));

  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.mode", "--string", "Daily"}).exitStatus, 0);
  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.hour", "--int", "9"}).exitStatus, 0);
  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.minute", "--int", "30"}).exitStatus, 0);
  const ProcessResult text = harborlift({"schedule", "next", "--now", "2026-05-01T14:00:00Z"});
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  // From 14:00Z, 10:00 in New York, the next 09:30 is the following morning, 13:30Z.
  EXPECT_EQ(plainSpaces(text.out), "utc: 2026-05-02T13:30:00Z\nlocal: May 2, 2026, 9:30 AM\n");
  // 09:00 at −04:00 is 13:00Z, still before 13:30Z, so the backup is the same day.
  const ProcessResult json = harborlift({"schedule", "next", "--now", "2026-05-01T09:00:00-04:00", "--json"});
  EXPECT_EQ(Json::parse(plainSpaces(json.out)),
            (Json{{"utc", "2026-05-01T13:30:00Z"}, {"local", "May 1, 2026, 9:30 AM"}}));

  const ProcessResult bad = harborlift({"schedule", "next", "--now", "tomorrow"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_TRUE(contains(bad.err, "\"tomorrow\"")) << bad.err;
}

// Report times close to the real clock, which the history's 90-day retention compares with.
std::string recentInstant(std::chrono::seconds ago) {
  // Subtracts `ago` from the real clock and drops the fractional second before formatting.
  const auto now = riro::Date::now().addingSeconds(-static_cast<double>(ago.count()));
  return riro::platform::DateFormatting::iso8601(riro::Date::fromUnixSeconds(std::floor(now.unixSeconds())));
}

TEST_F(SchedulingCommandsTest, MenuReflectsSettingsAndHistory) {
  const ProcessResult empty = harborlift({"menu", "--json"});
  EXPECT_EQ(empty.exitStatus, 0) << empty.err;
  // With nothing set and no reports: scheduler off, no last backup, no report rows, and the main
  // program installs the icon.
  EXPECT_EQ(Json::parse(empty.out), (Json{{"schedulerStatusLine", "Scheduler: Off"},
                                          {"lastBackupLine", "Last backup: Never"},
                                          {"nextBackupLine", "Next backup: \xE2\x80\x94"},
                                          {"reportRows", Json::array()},
                                          {"showsOpenReports", false},
                                          {"helperOwnsIcon", false},
                                          {"mainInstallsIcon", true}}));

  ASSERT_EQ(harborlift({"defaults", "write", "scheduler.mode", "--string", "Hourly"}).exitStatus, 0);
  ASSERT_EQ(harborlift({"reports", "add", "--uploaded", "5", "--unchanged", "2", "--created-at", recentInstant(2h)})
                .exitStatus,
            0);
  ASSERT_EQ(harborlift({"reports", "add", "--kind", "export", "--created-at", recentInstant(1h)}).exitStatus, 0);

  const ProcessResult menu = harborlift({"menu", "--json", "--now", recentInstant(0s)});
  ASSERT_EQ(menu.exitStatus, 0) << menu.err;
  const Json model = Json::parse(menu.out);
  // Rows come newest first: the export from an hour ago, then the backup from two hours ago with
  // its counts.
  EXPECT_EQ(model["schedulerStatusLine"], "Scheduler: On (Hourly)");
  ASSERT_EQ(model["reportRows"].size(), 2u);
  EXPECT_TRUE(model["reportRows"][0].get<std::string>().ends_with(" \xE2\x80\x93 Exported")) << model;
  EXPECT_TRUE(model["reportRows"][1].get<std::string>().ends_with(" \xE2\x80\x93 5 uploaded, 2 unchanged")) << model;
  EXPECT_TRUE(model["showsOpenReports"]);
  // With Hourly set, the helper owns the icon and the main program does not install it.
  EXPECT_TRUE(model["helperOwnsIcon"]);
  EXPECT_FALSE(model["mainInstallsIcon"]);

  const ProcessResult background = harborlift({"menu", "--style", "background"});
  EXPECT_EQ(background.exitStatus, 0) << background.err;
  EXPECT_TRUE(contains(background.out, "Scheduler: On (Hourly)\nLast backup: ")) << background.out;
  // The background style prints the status lines and the icon owner but no report rows.
  EXPECT_FALSE(contains(background.out, "\xE2\x80\x93")) << "no report rows: " << background.out;
  EXPECT_TRUE(contains(background.out, "Icon: status-bar helper\n")) << background.out;

  // An unknown style exits 2, and so does --timeout without --watch.
  EXPECT_EQ(harborlift({"menu", "--style", "compact"}).exitStatus, 2);
  EXPECT_EQ(harborlift({"menu", "--timeout", "1"}).exitStatus, 2) << "--timeout needs --watch";
}

TEST_F(SchedulingCommandsTest, WatchingMenuRebuildsWhenAnotherProcessSavesAReport) {
  // The watching menu runs in the background and prints one JSON model per line; the 20-second
  // timeout bounds it should the signal below never arrive.
  BackgroundProcess helper({HARBORLIFT_PROGRAM, "menu", "--watch", "--json", "--timeout", "20"});
  const auto before = helper.readLine(10s);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(Json::parse(*before)["lastBackupLine"], "Last backup: Never");

  // A report saved by another process must make the watcher print a rebuilt model within 10
  // seconds.
  ASSERT_EQ(harborlift({"reports", "add", "--uploaded", "3", "--created-at", recentInstant(60s)}).exitStatus, 0);
  const auto after = helper.readLine(10s);
  ASSERT_TRUE(after.has_value());
  const Json model = Json::parse(*after);
  ASSERT_EQ(model["reportRows"].size(), 1u);
  EXPECT_TRUE(model["reportRows"][0].get<std::string>().ends_with(" \xE2\x80\x93 3 uploaded")) << model;

  helper.sendSignal(SIGTERM);
  // SIGTERM ends the watcher with exit 0; the two lines already read leave nothing further on
  // standard output.
  const ProcessResult ended = helper.wait();
  EXPECT_EQ(ended.exitStatus, 0) << ended.err;
  EXPECT_EQ(ended.out, "");
}

TEST_F(SchedulingCommandsTest, EveryCommandHasHelp) {
  for (const auto& command : std::vector<std::vector<std::string>>{{"defaults", "--help"},
                                                                   {"defaults", "read", "--help"},
                                                                   {"defaults", "write", "--help"},
                                                                   {"defaults", "delete", "--help"},
                                                                   {"schedule", "--help"},
                                                                   {"schedule", "next", "--help"},
                                                                   {"schedule", "install", "--help"},
                                                                   {"schedule", "remove", "--help"},
                                                                   {"schedule", "rearm", "--help"},
                                                                   {"schedule", "status", "--help"},
                                                                   {"menu", "--help"}}) {
    const ProcessResult help = harborlift(command);
    // Every command and subcommand answers --help with exit 0 and a usage text.
    EXPECT_EQ(help.exitStatus, 0) << command.front();
    EXPECT_TRUE(contains(help.out, "Usage")) << command.front();
  }
  // A command group given without a subcommand exits 2.
  EXPECT_EQ(harborlift({"schedule"}).exitStatus, 2);
  EXPECT_EQ(harborlift({"defaults"}).exitStatus, 2);
}

}  // namespace
}  // namespace harborlift
