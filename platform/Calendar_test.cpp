/*
 * Tests Calendar against fixed instants, mostly in New York around its 2026 clock changes, using
 * ISO 8601 text through DateFormatting on both sides. utc() turns expected texts into Dates, and
 * text() turns results back into text, writing "absent" for an empty optional so failures print
 * readably. The cases cover zone-local fields and weekdays, the proleptic distant past,
 * out-of-range and NaN input, rollover and clock-change resolution in date(), start of day, and
 * day versus hour arithmetic. They also cover current() as driven by the environment and the error
 * raised for an unknown zone.
 */
#include "platform/Calendar.hpp"

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/DateFormatting.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::ScopedEnvironmentVariable;
// int64 extremes that push carry() and the range checks to their limits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

// Lets gtest print DateComponents in failure messages. It sits in riro::platform, outside the
// anonymous namespace, because gtest finds PrintTo by argument-dependent lookup in the type's own
// namespace.
void PrintTo(const DateComponents& c, std::ostream* out) {
  *out << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
       << c.second;
}

namespace {

Date utc(std::string_view iso) {
  const auto date = DateFormatting::parseIso8601(iso);
  // Throws instead of returning an optional, so a mistyped expected text fails the test loudly.
  if (!date) throw std::invalid_argument(std::string(iso));
  return *date;
}

std::string text(const std::optional<Date>& date) {
  return date ? DateFormatting::iso8601(*date) : "absent";
}

// 2026 in New York: clocks jump 02:00 → 03:00 on March 8 and fall back 02:00 → 01:00 on
// November 1.
const Calendar& newYork() {
  // Built once, on first use, and shared by every test.
  static const Calendar calendar("America/New_York", "en_US");
  return calendar;
}

TEST(CalendarTest, FieldsAndWeekdayAreThoseOfTheZone) {
  // 06:59:59Z is 01:59:59 EST, one second before the jump; 07:00:00.750Z is already 03:00 EDT, and
  // the 750 ms are dropped.
  EXPECT_EQ(newYork().components(utc("2026-03-08T06:59:59Z")),
            (DateComponents{2026, 3, 8, 1, 59, 59}));
  EXPECT_EQ(newYork().components(utc("2026-03-08T07:00:00.750Z")),
            (DateComponents{2026, 3, 8, 3, 0, 0}));
  EXPECT_EQ(newYork().weekday(utc("2026-03-08T12:00:00Z")), 1) << "Sunday";
  // 04:59:59Z is 23:59:59 EST (UTC-5) on Saturday the 7th.
  EXPECT_EQ(newYork().weekday(utc("2026-03-08T04:59:59Z")), 7) << "still Saturday in New York";

  // Proleptic Gregorian, as property-list dates are: the distant past (January 1 of year 1 in
  // the Julian calendar) is Saturday, December 30 of year 0.
  const Calendar utcCalendar("UTC", "en_US");
  EXPECT_EQ(utcCalendar.components(Date::distantPast()), (DateComponents{0, 12, 30, 0, 0, 0}));
  EXPECT_EQ(utcCalendar.weekday(Date::distantPast()), 7);

  // 2e14 seconds lies outside the ±1e14 range on either side, and NaN fails the finiteness check.
  for (const Date outside : {Date::fromUnixSeconds(2e14), Date::fromUnixSeconds(-2e14),
                             Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN())}) {
    EXPECT_FALSE(newYork().components(outside));
    EXPECT_FALSE(newYork().weekday(outside));
    EXPECT_FALSE(newYork().startOfDay(outside));
    EXPECT_FALSE(newYork().addingDays(outside, 1));
  }
}

TEST(CalendarTest, DateFromComponentsRollsOverAndResolvesClockChanges) {
  struct Case {
    DateComponents fields;
    std::string_view expected;
  };
  // Worked example: day 0 of March 2026 is February 28, and adding 25 hours gives March 1 at 01:00
  // EST, which is 06:00Z. Each extreme case is refused either by an overflow while carrying or by
  // the year and day bounds.
  const Case cases[] = {
      {{2026, 5, 1, 9, 30, 0}, "2026-05-01T13:30:00Z"},
      {{2026, 3, 8, 2, 30, 0}, "2026-03-08T07:30:00Z"},   // skipped: 03:30 EDT
      {{2026, 11, 1, 1, 30, 0}, "2026-11-01T05:30:00Z"},  // repeated: the first, EDT
      {{2026, 13, 1, 0, 0, 0}, "2027-01-01T05:00:00Z"},
      {{2026, 3, 0, 25, 0, 0}, "2026-03-01T06:00:00Z"},   // Feb 28 + 25 h
      {{2026, 1, 1, 0, -1, 0}, "2026-01-01T04:59:00Z"},
      {{2026, 1, 1, 0, 0, 86400 * 2}, "2026-01-03T05:00:00Z"},
      {{2026, 1, 1, 0, 0, kMin}, "absent"},
      {{2026, 1, 1, kMax, 0, 0}, "absent"},
      {{2026, kMin, 1, 0, 0, 0}, "absent"},
      {{2026, 1, kMax, 0, 0, 0}, "absent"},
      {{5'000'000, 1, 1, 0, 0, 0}, "absent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(newYork().date(c.fields)), c.expected) << ::testing::PrintToString(c.fields);
  }
}

TEST(CalendarTest, StartOfDayIsTheFirstInstantOfTheLocalDay) {
  // 03:00Z on the 9th is still 23:00 EDT on the 8th, so both inputs share the day that starts at
  // 00:00 EST, 05:00Z.
  EXPECT_EQ(text(newYork().startOfDay(utc("2026-03-08T15:00:00Z"))), "2026-03-08T05:00:00Z");
  EXPECT_EQ(text(newYork().startOfDay(utc("2026-03-09T03:00:00Z"))), "2026-03-08T05:00:00Z");
  // Chile moves its clocks at midnight: on 2026-09-06 the day begins at 01:00 (-03).
  const Calendar santiago("America/Santiago", "es_CL");
  EXPECT_EQ(text(santiago.startOfDay(utc("2026-09-06T15:00:00Z"))), "2026-09-06T04:00:00Z");
}

TEST(CalendarTest, DaysKeepTheWallClockAndHoursAreElapsedTime) {
  // 09:00 EST (14:00Z) one day later is 09:00 EDT (13:00Z): 23 hours have elapsed, not 24.
  EXPECT_EQ(text(newYork().addingDays(utc("2026-03-07T14:00:00Z"), 1)), "2026-03-08T13:00:00Z");
  EXPECT_EQ(text(newYork().addingDays(utc("2026-03-08T13:00:00Z"), -1)), "2026-03-07T14:00:00Z");
  EXPECT_EQ(text(newYork().addingDays(utc("2026-03-07T07:30:00Z"), 1)), "2026-03-08T07:30:00Z")
      << "02:30 does not exist on the 8th: 03:30 EDT";
  // kMax days is refused by the bound on days before ICU is reached.
  EXPECT_EQ(text(newYork().addingDays(utc("2026-03-07T14:00:00Z"), kMax)), "absent");

  // 06:30Z is 01:30 EST; an hour of elapsed time later is 03:30 EDT, across the jump.
  EXPECT_EQ(text(newYork().addingHours(utc("2026-03-08T06:30:00Z"), 1)), "2026-03-08T07:30:00Z");
  // Across the fall-back, 01:30 EDT plus an hour is 01:30 EST.
  EXPECT_EQ(text(newYork().addingHours(utc("2026-11-01T05:30:00Z"), 1)), "2026-11-01T06:30:00Z");
  EXPECT_EQ(text(newYork().addingHours(Date::distantPast(), kMax)), "absent");
  EXPECT_EQ(text(newYork().addingHours(Date::distantPast(), kMin)), "absent");
}

TEST(CalendarTest, CurrentCalendarFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> tz, lcAll, lcTime, lang;
    std::string_view zone, locale;
  };
  // Each row holds TZ, LC_ALL, LC_TIME and LANG (nullopt means unset), then the expected zone and
  // locale. In row two the empty LC_ALL is skipped. In row four, "C.UTF-8" is cut to "C" and falls
  // back. In row five, LC_ALL=POSIX wins over LANG.
  const Case cases[] = {
      {"Europe/Berlin", "de_DE.UTF-8", std::nullopt, "fr_FR", "Europe/Berlin", "de_DE"},
      {":Asia/Tokyo", "", "ja_JP.UTF-8@x", "fr_FR", "Asia/Tokyo", "ja_JP"},
      {"/usr/share/zoneinfo/America/Chicago", std::nullopt, std::nullopt, "fr_FR.UTF-8",
       "America/Chicago", "fr_FR"},
      {"", std::nullopt, std::nullopt, "C.UTF-8", "UTC", "en_US_POSIX"},
      {"UTC", "POSIX", std::nullopt, "de_DE", "UTC", "en_US_POSIX"},
  };
  for (const Case& c : cases) {
    ScopedEnvironmentVariable tz("TZ", c.tz);
    ScopedEnvironmentVariable lcAll("LC_ALL", c.lcAll);
    ScopedEnvironmentVariable lcTime("LC_TIME", c.lcTime);
    ScopedEnvironmentVariable lang("LANG", c.lang);
    const Calendar calendar = Calendar::current();
    EXPECT_EQ(calendar.timeZoneIdentifier(), c.zone) << c.tz.value_or("(unset)");
    EXPECT_EQ(calendar.localeIdentifier(), c.locale) << c.tz.value_or("(unset)");
  }
}

TEST(CalendarTest, UnknownZoneIsNamedInTheError) {
  try {
    // The temporary is built and discarded at once; only whether it throws matters.
    Calendar("Mars/Olympus_Mons", "en_US");
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("Mars/Olympus_Mons"), std::string::npos);
  }
}

}  // namespace
}  // namespace riro::platform
