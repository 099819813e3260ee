/*
 * Checks unit names, quoting, calendar instants and the round trip of service descriptions and
 * timer instants, and that bad input is refused. The last test has systemd-analyze, when
 * installed, verify the written units against a real program path full of characters that need
 * quoting.
 */
#include "core/scheduling/SystemdTimerUnits.hpp"

#include <gtest/gtest.h>

#include "platform/DateFormatting.hpp"
#include "testing/Systemd.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

namespace Units = SystemdTimerUnits;
namespace fs = std::filesystem;

// value() throws std::bad_optional_access on unparsable text, which fails the test.
Date utc(std::string_view iso) { return platform::DateFormatting::parseIso8601(iso).value(); }

TEST(SystemdTimerUnitsTest, UnitNamesComeFromTheMainIdentifier) {
  EXPECT_EQ(Units::serviceName("com.quillbeam.Harborlift"), "com.quillbeam.Harborlift.backup.service");
  EXPECT_EQ(Units::timerName("com.quillbeam.Harborlift.mas.debug"), "com.quillbeam.Harborlift.mas.debug.backup.timer");
  // Refused in turn: empty, a space, a slash, "%", non-ASCII bytes, and 241 characters, one more
  // than the 240 that fit before ".backup.service" within 255.
  for (const std::string& bad : std::vector<std::string>{"", "com quillbeam", "com/quillbeam", "a%b", "caf\xC3\xA9", std::string(241, 'a')}) {
    EXPECT_THROW(Units::unitStem(bad), std::invalid_argument) << bad;
  }
  EXPECT_NO_THROW(Units::unitStem(std::string(240, 'a')));
}

TEST(SystemdTimerUnitsTest, CalendarInstantIsTheWholeUtcSecondNotBeforeTheInstant) {
  // The second case is the same instant written at -05:00. The third rounds up from 59.001
  // seconds. Half a second past the limit rounds beyond it, and -1 is before 1970.
  const std::pair<Date, std::optional<std::string>> cases[] = {
      {utc("2026-12-13T09:30:00Z"), "2026-12-13 09:30:00 UTC"},
      {utc("2026-12-13T04:30:00-05:00"), "2026-12-13 09:30:00 UTC"},
      {utc("2026-12-13T09:29:59.001Z"), "2026-12-13 09:30:00 UTC"},
      {Date::fromUnixSeconds(0), "1970-01-01 00:00:00 UTC"},
      {Units::latestCalendarInstant, "2199-12-31 23:59:59 UTC"},
      {Units::latestCalendarInstant.addingSeconds(0.5), std::nullopt},
      {Date::fromUnixSeconds(-1), std::nullopt},
      {Date::distantFuture(), std::nullopt},
  };
  for (const auto& [instant, expected] : cases) {
    EXPECT_EQ(Units::calendarInstant(instant), expected) << platform::DateFormatting::iso8601(instant);
  }
  EXPECT_THROW(Units::timerUnit("com.quillbeam.Harborlift", Date::distantFuture()), std::invalid_argument);
}

TEST(SystemdTimerUnitsTest, TimerReadsBackTheInstantItIsArmedFor) {
  const std::string timer = Units::timerUnit("com.quillbeam.Harborlift", utc("2026-03-08T07:30:00Z"));
  EXPECT_NE(timer.find("\nOnCalendar=2026-03-08 07:30:00 UTC\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nUnit=com.quillbeam.Harborlift.backup.service\n"), std::string::npos) << timer;
  EXPECT_EQ(Units::armedInstant(timer), utc("2026-03-08T07:30:00Z"));
  // An empty text, a recurring rule without the fixed-width " UTC" form, and an instant in another
  // zone each give nothing.
  for (const std::string_view other : {"", "[Timer]\nOnCalendar=*-*-* 02:30:00\n", "OnCalendar=2026-03-08 07:30:00 EST\n"}) {
    EXPECT_EQ(Units::armedInstant(other), std::nullopt) << other;
  }
}

TEST(SystemdTimerUnitsTest, ExecWordsReadBackAsGiven) {
  // The program path keeps "$" single while arguments double it. "%" is doubled in both, and a
  // newline and a tab become \x0a and \x09.
  const std::tuple<std::string_view, bool, std::string_view> cases[] = {
      {"backup", false, "\"backup\""},
      {"/opt/My Apps/harborlift", true, "\"/opt/My Apps/harborlift\""},
      {"/opt/100%/h", true, "\"/opt/100%%/h\""},
      // systemd expands variables in arguments only, never in the program path.
      {"/opt/$HOME/h", true, "\"/opt/$HOME/h\""},
      {"cost $5", false, "\"cost $$5\""},
      {"say \"hi\" \\ now", false, "\"say \\\"hi\\\" \\\\ now\""},
      {"two\nlines\t", false, "\"two\\x0alines\\x09\""},
  };
  for (const auto& [word, isProgram, expected] : cases) EXPECT_EQ(Units::execWord(word, isProgram), expected) << word;
}

// A re-arm rewrites the service from what it reads back, so every odd character must survive.
TEST(SystemdTimerUnitsTest, AServiceReadsBackAsItWasDescribed) {
  // The path, arguments and environment value carry spaces, "%", "$", quotes, backslashes and a
  // newline, and each must come back unchanged.
  const Units::ServiceDescription service{"/opt/My Apps/100%/$HOME/harborlift",
                                          {"backup", "--scheduled", "cost $5", "say \"hi\" \\ now", "two\nlines"},
                                          {"schedule", "rearm"},
                                          {{"TZ", "America/New_York"}, {"HARBORLIFT_DEFAULTS_DIR", "/d/50% $x \"q\""}}};
  EXPECT_EQ(Units::readServiceUnit(Units::serviceUnit("com.quillbeam.Harborlift", service)), service);
  EXPECT_EQ(Units::readServiceUnit("[Service]\nType=oneshot\n"), std::nullopt) << "no ExecStart=";
  // An unterminated quote rejects the ExecStart= line and with it the whole text.
  EXPECT_EQ(Units::readServiceUnit("ExecStart=\"/bin/x\" \"torn"), std::nullopt);
}

TEST(SystemdTimerUnitsTest, ServiceRefusesWhatSystemdCannotRun) {
  // In turn: a bare name, a relative path, an apostrophe, double quotes, a backslash, a newline
  // and a byte that is not UTF-8. Each must throw with the path in the message.
  for (const std::string& program : std::vector<std::string>{"harborlift", "bin/harborlift", "/opt/it's/harborlift", "/opt/\"q\"/h",
                                    "/opt/back\\slash/h", "/opt/new\nline/h", "/opt/\xFF/h"}) {
    try {
      Units::serviceUnit("com.quillbeam.Harborlift", {program, {"backup"}, {}, {}});
      ADD_FAILURE() << "accepted " << program;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(program), std::string::npos) << error.what();
    }
  }
  // The space makes "BAD NAME" an invalid environment name.
  EXPECT_THROW(Units::serviceUnit("com.quillbeam.Harborlift", {"/bin/true", {}, {}, {{"BAD NAME", "x"}}}),
               std::invalid_argument);
}

// systemd itself reads the units back: a program path with spaces, "%", "$" and non-ASCII
// letters must name the file that exists, and nothing may draw a warning.
TEST(SystemdTimerUnitsTest, SystemdAcceptsTheUnits) {
  if (!testing::findSystemdAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  const testing::TemporaryDirectory scratch;
  // The directory name needs "%" and "$" kept literal and holds non-ASCII bytes. A link to
  // /bin/true inside it makes the program path name an existing file.
  const fs::path odd = scratch.path() / "My Apps 100% $HOME caf\xC3\xA9";
  fs::create_directories(odd);
  fs::create_symlink("/bin/true", odd / "harborlift");
  const fs::path units = scratch.path() / "units";
  fs::create_directories(units);
  const std::string id = "com.quillbeam.Harborlift";
  // The last environment value ends in a backslash, a double quote and an apostrophe; values may
  // hold these though the program path may not.
  testing::writeFile(units / Units::serviceName(id),
                     Units::serviceUnit(id, {odd / "harborlift",
                                             {"backup", "--scheduled", "50% $off \"quoted\""},
                                             {"schedule", "rearm"},
                                             {{"TZ", "Europe/Berlin"}, {"HARBORLIFT_UNIT_DIR", odd.string() + "\\\"'"}}}));
  testing::writeFile(units / Units::timerName(id), Units::timerUnit(id, utc("2026-12-13T09:30:00Z")));

  const auto verified = testing::verifyUserUnits({units / Units::serviceName(id), units / Units::timerName(id)},
                                                 scratch.path());
  // Both a zero exit status and empty error output are required, so even a warning fails the test.
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_EQ(verified.err, "");

  // The same check fails when the path is not the one that exists: it does look.
  const fs::path elsewhere = units / "elsewhere.service";
  testing::writeFile(elsewhere, Units::serviceUnit(id, {odd / "missing", {}, {}, {}}));
  EXPECT_NE(testing::verifyUserUnits({elsewhere}, scratch.path()).err, "");
}

}  // namespace
}  // namespace riro
