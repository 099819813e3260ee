/*
 * Drives nextBackupDate through table cases against a fixed New York calendar. The cases cover
 * each mode's rule, the 2026 daylight-saving changes, and the inputs that must give no date: modes
 * without a rule, absurd or overflowing settings, and last runs outside the calendar. Results are
 * compared as ISO 8601 UTC text, with "absent" for no date, so a failure prints both instants
 * readably. The last test instead uses the wall clock and the user's calendar under a zone set
 * through the environment.
 */
#include "core/scheduling/NextBackupDateProvider.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/DateFormatting.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using platform::Calendar;
using platform::InMemoryUserDefaults;
using platform::PropertyList;
namespace Formatting = platform::DateFormatting;
// Extremes for the overflow cases: the Weekly arithmetic subtracts the current weekday and adds 7,
// and Custom multiplies the count by the unit's seconds.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Date utc(std::string_view iso) { return Formatting::parseIso8601(iso).value(); }

// New York, 2026: clocks jump 02:00 → 03:00 on Sunday March 8 and fall back 02:00 → 01:00 on
// Sunday November 1. May 1 2026 is a Friday (weekday 6); local time is UTC − 4 then.
std::string next(const PropertyList::Dictionary& settings, std::string_view now) {
  // Built once and shared by every call.
  static const Calendar newYork("America/New_York", "en_US");
  // Each call builds a new in-memory store from the settings, so no case sees another's values.
  const auto result = NextBackupDateProvider::nextBackupDate(InMemoryUserDefaults(settings), utc(now), newYork);
  return result ? Formatting::iso8601(*result) : "absent";
}

struct Case {
  std::string_view name;
  PropertyList::Dictionary settings;
  std::string_view now;
  std::string expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(next(c.settings, c.now), c.expected) << c.name;
}

PropertyList::Dictionary mode(std::string_view name, PropertyList::Dictionary more = {}) {
  more.emplace("scheduler.mode", PropertyList(name));
  return more;
}

// In every case the mode has no rule. Mode names are matched exactly and case-sensitively, and a
// number stored under the mode key reads as its text, which names no mode.
TEST(NextBackupDateProviderTest, ModesWithoutARuleGiveNoDate) {
  check({
      {"no mode", {{"scheduler.hour", PropertyList(9)}}, "2026-05-01T12:00:00Z", "absent"},
      {"On-Demand", mode("On-Demand"), "2026-05-01T12:00:00Z", "absent"},
      {"letter case differs", mode("daily"), "2026-05-01T12:00:00Z", "absent"},
      {"unknown", mode("Monthly"), "2026-05-01T12:00:00Z", "absent"},
      {"a number reads as its text", {{"scheduler.mode", PropertyList(3)}}, "2026-05-01T12:00:00Z", "absent"},
  });
}

TEST(NextBackupDateProviderTest, Daily) {
  // Local 9:30 in New York is 13:30Z while daylight time is in effect (UTC − 4).
  const auto at930 = mode("Daily", {{"scheduler.hour", PropertyList(9)}, {"scheduler.minute", PropertyList(30)}});
  // Worked cases. Nothing stored: hour and minute read 0, and now (04:00Z) is exactly local
  // midnight, which counts as passed, so the next is May 2 at 04:00Z. Hour 25: the calendar turns
  // it into 01:00 May 2 local (05:00Z), which is still ahead. On March 7, 15:00Z is 10:00 EST,
  // past 9:30; March 8's 9:30 EDT is 13:30Z. On March 8, 12:00Z is 08:00 EDT, past the moved
  // 03:30, so March 9's 02:30 EDT (06:30Z) follows.
  check({
      {"just before", at930, "2026-05-01T13:29:59Z", "2026-05-01T13:30:00Z"},
      {"exactly now counts as passed", at930, "2026-05-01T13:30:00Z", "2026-05-02T13:30:00Z"},
      {"evening: tomorrow", at930, "2026-05-02T01:00:00Z", "2026-05-02T13:30:00Z"},
      {"nothing stored: next midnight", mode("Daily"), "2026-05-01T04:00:00Z", "2026-05-02T04:00:00Z"},
      {"numeric texts convert", mode("Daily", {{"scheduler.hour", PropertyList("9")}, {"scheduler.minute", PropertyList("30")}}),
       "2026-05-01T12:00:00Z", "2026-05-01T13:30:00Z"},
      {"a date where the hour belongs reads 0",
       mode("Daily", {{"scheduler.hour", PropertyList(utc("2026-01-01T09:00:00Z"))}}), "2026-05-01T12:00:00Z",
       "2026-05-02T04:00:00Z"},
      {"hour 25 rolls over to 01:00 tomorrow", mode("Daily", {{"scheduler.hour", PropertyList(25)}}),
       "2026-05-01T12:00:00Z", "2026-05-02T05:00:00Z"},
      {"absurd hour", mode("Daily", {{"scheduler.hour", PropertyList(kMax)}}), "2026-05-01T12:00:00Z", "absent"},
      // 02:30 does not exist on March 8: the calendar moves it to 03:30 EDT.
      {"skipped time today", mode("Daily", {{"scheduler.hour", PropertyList(2)}, {"scheduler.minute", PropertyList(30)}}),
       "2026-03-08T06:00:00Z", "2026-03-08T07:30:00Z"},
      {"skipped time tomorrow", mode("Daily", {{"scheduler.hour", PropertyList(2)}, {"scheduler.minute", PropertyList(30)}}),
       "2026-03-07T08:00:00Z", "2026-03-08T07:30:00Z"},
      {"wall clock kept across the change", at930, "2026-03-07T15:00:00Z", "2026-03-08T13:30:00Z"},
      // Today's 02:30 was moved to 03:30 EDT; tomorrow's 02:30 exists and is not moved.
      {"the day after a skipped time", mode("Daily", {{"scheduler.hour", PropertyList(2)}, {"scheduler.minute", PropertyList(30)}}),
       "2026-03-08T12:00:00Z", "2026-03-09T06:30:00Z"},
  });
}

TEST(NextBackupDateProviderTest, Weekly) {
  const auto friday = [](PropertyList weekday) {
    return mode("Weekly", {{"scheduler.weekday", std::move(weekday)},
                           {"scheduler.hour", PropertyList(9)},
                           {"scheduler.minute", PropertyList(30)}});
  };
  // Weekday 7 at 09:00; minute is not stored and reads 0.
  const auto saturdayAt9 = mode("Weekly", {{"scheduler.weekday", PropertyList(7)}, {"scheduler.hour", PropertyList(9)}});
  // Days ahead are (weekday − current + 7) floor-mod 7. From Friday (6), weekday 2 gives 3 days,
  // so Monday May 4. On Saturday (7), −1 gives −1, which floor-mods to 6 days, so Friday May 8. At
  // 02:00Z May 2 it is still Friday 22:00 in New York, so weekday 7 is one day ahead. From
  // Saturday March 7, weekday 1 gives 1 day, so Sunday March 8 at 09:00 EDT, which is 13:00Z.
  check({
      {"today, later", friday(6), "2026-05-01T12:00:00Z", "2026-05-01T13:30:00Z"},
      {"today, passed", friday(6), "2026-05-01T14:00:00Z", "2026-05-08T13:30:00Z"},
      {"today, exactly now", friday(6), "2026-05-01T13:30:00Z", "2026-05-08T13:30:00Z"},
      {"tomorrow", friday(7), "2026-05-01T14:00:00Z", "2026-05-02T13:30:00Z"},
      {"earlier in the week", friday(2), "2026-05-01T14:00:00Z", "2026-05-04T13:30:00Z"},
      {"weekday 0 acts as 7", friday(0), "2026-05-01T14:00:00Z", "2026-05-02T13:30:00Z"},
      // Stored weekdays count modulo 7 and always forward, never to a day already past.
      {"weekday -7 acts as 7", friday(-7), "2026-05-01T14:00:00Z", "2026-05-02T13:30:00Z"},
      {"weekday -1 is Friday, on a Saturday", friday(-1), "2026-05-02T14:00:00Z", "2026-05-08T13:30:00Z"},
      {"weekday 13 is Friday", friday(13), "2026-05-01T12:00:00Z", "2026-05-01T13:30:00Z"},
      {"weekday of the local day, not UTC's", friday(7), "2026-05-02T02:00:00Z", "2026-05-02T13:30:00Z"},
      // A week after Saturday March 7, 09:00 EST is 09:00 EDT: 13:00Z, not 14:00Z.
      {"across the change", saturdayAt9, "2026-03-07T15:00:00Z", "2026-03-14T13:00:00Z"},
      {"to the change day", mode("Weekly", {{"scheduler.weekday", PropertyList(1)}, {"scheduler.hour", PropertyList(9)}}),
       "2026-03-07T15:00:00Z", "2026-03-08T13:00:00Z"},
      {"weekday overflows", friday(kMax), "2026-05-01T12:00:00Z", "absent"},
      {"weekday underflows", friday(kMin), "2026-05-01T12:00:00Z", "absent"},
  });
}

// A last run stored as a number or as text is not a date, so the anchor falls back to the distant
// past and the result is the next whole UTC hour, as when nothing is stored. A result must be
// strictly after now, so a now exactly on a step moves on one hour.
TEST(NextBackupDateProviderTest, Hourly) {
  const auto lastRun = [](std::string_view iso) {
    return mode("Hourly", {{"scheduler.lastRunTimestamp", PropertyList(utc(iso))}});
  };
  check({
      {"no last run: next whole UTC hour", mode("Hourly"), "2026-05-01T15:20:00Z", "2026-05-01T16:00:00Z"},
      {"no last run, on the hour", mode("Hourly"), "2026-05-01T15:00:00Z", "2026-05-01T16:00:00Z"},
      {"from the last run", lastRun("2026-05-01T13:10:00Z"), "2026-05-01T15:00:00Z", "2026-05-01T15:10:00Z"},
      {"exactly on a step", lastRun("2026-05-01T13:10:00Z"), "2026-05-01T15:10:00Z", "2026-05-01T16:10:00Z"},
      {"future last run is itself next", lastRun("2026-05-01T16:00:00Z"), "2026-05-01T15:00:00Z", "2026-05-01T16:00:00Z"},
      {"last run stored as a number", mode("Hourly", {{"scheduler.lastRunTimestamp", PropertyList(1777640000.0)}}),
       "2026-05-01T15:20:00Z", "2026-05-01T16:00:00Z"},
      {"last run stored as text", mode("Hourly", {{"scheduler.lastRunTimestamp", PropertyList("2026-05-01T15:10:00Z")}}),
       "2026-05-01T15:20:00Z", "2026-05-01T16:00:00Z"},
      // Elapsed hours: 00:30 EDT + 2 h is 01:30 EST (06:30Z); a wall-clock step would say 02:30.
      {"across the fall-back", lastRun("2026-11-01T04:30:00Z"), "2026-11-01T06:15:00Z", "2026-11-01T06:30:00Z"},
  });
}

// The last run is stored only when the lastRun text is non-empty; otherwise Custom counts from the
// distant past.
TEST(NextBackupDateProviderTest, Custom) {
  const auto every = [](PropertyList count, std::optional<std::string_view> unit, std::string_view lastRun) {
    PropertyList::Dictionary settings = mode("Custom", {{"scheduler.customMinutes", std::move(count)}});
    if (unit) settings.emplace("scheduler.customUnit", PropertyList(*unit));
    if (!lastRun.empty()) settings.emplace("scheduler.lastRunTimestamp", PropertyList(utc(lastRun)));
    return settings;
  };
  // Worked cases. For 90 minutes from 10:00 at 12:59, 179 / 90 floors to 1, so k = 2 gives 13:00;
  // at 13:00, 180 / 90 = 2, so k = 3 gives 14:30. Days are fixed seconds, so 14:00Z stays 14:00Z
  // across March 8. A last run after now gives the last run plus one interval (16:30), where
  // Hourly gives the last run itself. The largest product that fits still lands beyond the
  // calendar, so it is absent.
  check({
      {"90 minutes", every(90, std::nullopt, "2026-05-01T10:00:00Z"), "2026-05-01T12:59:00Z", "2026-05-01T13:00:00Z"},
      {"exactly on a step", every(90, "minutes", "2026-05-01T10:00:00Z"), "2026-05-01T13:00:00Z", "2026-05-01T14:30:00Z"},
      {"hours", every(2, "hours", "2026-05-01T10:00:00Z"), "2026-05-01T12:59:00Z", "2026-05-01T14:00:00Z"},
      {"days are 86400 s", every(1, "days", "2026-03-07T14:00:00Z"), "2026-03-08T00:00:00Z", "2026-03-08T14:00:00Z"},
      {"unknown unit means minutes", every(5, "weeks", "2026-05-01T10:00:00Z"), "2026-05-01T10:01:00Z", "2026-05-01T10:05:00Z"},
      {"future last run plus one interval", every(30, "minutes", "2026-05-01T16:00:00Z"), "2026-05-01T15:00:00Z",
       "2026-05-01T16:30:00Z"},
      {"one minute from the distant past", every(1, "minutes", ""), "2026-05-01T12:59:30Z", "2026-05-01T13:00:00Z"},
      {"count as text", every("90", std::nullopt, "2026-05-01T10:00:00Z"), "2026-05-01T12:59:00Z", "2026-05-01T13:00:00Z"},
      {"zero", every(0, std::nullopt, ""), "2026-05-01T12:00:00Z", "absent"},
      {"negative", every(-5, "hours", ""), "2026-05-01T12:00:00Z", "absent"},
      {"missing count", mode("Custom"), "2026-05-01T12:00:00Z", "absent"},
      {"product overflows", every(kMax / 86400 + 1, "days", ""), "2026-05-01T12:00:00Z", "absent"},
      {"largest product that fits", every(kMax / 86400, "days", "2026-05-01T10:00:00Z"), "2026-05-01T12:00:00Z",
       "absent"},  // far past any date the calendar shows
      {"a long interval within the calendar", every(1'000'000'000, "days", "2026-05-01T10:00:00Z"),
       "2026-05-01T12:00:00Z",
       Formatting::iso8601(utc("2026-05-01T10:00:00Z").addingSeconds(1'000'000'000.0 * 86400))},
  });
}

TEST(NextBackupDateProviderTest, ALastRunNoCalendarCanShowGivesNoDate) {
  // Infinities, NaN and instants millions of years from the epoch: none lies in the calendar's
  // supported range, so neither Hourly nor Custom has an anchor.
  for (const double seconds : {HUGE_VAL, -HUGE_VAL, std::nan(""), 1e300, -1e300, 2e14, -2e14}) {
    const PropertyList lastRun(Date::fromUnixSeconds(seconds));
    for (const auto& settings :
         {mode("Hourly", {{"scheduler.lastRunTimestamp", lastRun}}),
          mode("Custom", {{"scheduler.lastRunTimestamp", lastRun}, {"scheduler.customMinutes", PropertyList(5)}})}) {
      EXPECT_EQ(next(settings, "2026-05-01T12:00:00Z"), "absent")
          << *settings.at("scheduler.mode").getIf<std::string>() << " after " << seconds;
    }
  }
}

// The existing comment gives the zone as UTC + 5:30. Hourly without a last run must land after the
// clock read before the call, within an hour of the clock read after it, and on a whole UTC hour.
TEST(NextBackupDateProviderTest, WithoutNowUsesTheClockAndTheUsersCalendar) {
  riro::testing::ScopedEnvironmentVariable tz("TZ", "Asia/Kolkata");  // UTC + 5:30
  InMemoryUserDefaults defaults({{"scheduler.mode", PropertyList("Hourly")}});
  const Date before = Date::now();
  const auto hourly = NextBackupDateProvider::nextBackupDate(defaults);
  ASSERT_TRUE(hourly);
  EXPECT_GT(*hourly, before);
  EXPECT_LE(*hourly, Date::now().addingSeconds(3600));
  EXPECT_EQ(std::fmod(hourly->unixSeconds(), 3600.0), 0.0);

  // The mode changes in the same store. Hour and minute are unset and read 0, so Daily gives the
  // next local midnight. Adding 5.5 hours to its Unix seconds must give a whole number of days,
  // which holds only if the calendar used is in the zone set above rather than UTC.
  defaults.setObject("scheduler.mode", "Daily");
  const auto daily = NextBackupDateProvider::nextBackupDate(defaults);
  ASSERT_TRUE(daily);
  EXPECT_EQ(std::fmod(daily->unixSeconds() + 5.5 * 3600, 86400.0), 0.0) << "midnight in Kolkata";
}

}  // namespace
}  // namespace riro
