/*
 * Tests for the date texts: iso8601 at exact instants and edges, parseIso8601 on valid and
 * malformed input, and the ICU-based locale forms in named zones and locales. Parsed text is
 * compared through iso8601 so each result has one canonical form. Locale output is normalised by
 * plainSpaces wherever the locale data differs only in one space.
 */
#include "platform/DateFormatting.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

namespace Formatting = DateFormatting;

// value() throws if the literal does not parse, so a mistyped fixture fails loudly instead of
// using a wrong date.
Date utc(std::string_view iso) { return Formatting::parseIso8601(iso).value(); }

// Locale data differs only in the space before "AM" between ICU versions (U+202F or U+0020).
std::string plainSpaces(std::string text) {
  // The search starts again from the beginning after each replacement, and the loop ends when no
  // occurrence is left.
  for (std::size_t at; (at = text.find("\xE2\x80\xAF")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

TEST(DateFormattingTest, Iso8601WritesUtcWithExpandedYearsAndMilliseconds) {
  // Besides the epoch and signed-year edges, two cases test rounding: -0.0004 carries up to
  // exactly the epoch, and 59.9996 carries into the next minute.
  const std::pair<Date, std::string_view> cases[] = {
      {Date::fromUnixSeconds(0), "1970-01-01T00:00:00Z"},
      {Date::fromUnixSeconds(1777627800), "2026-05-01T09:30:00Z"},
      {Date::fromUnixSeconds(1777627800.25), "2026-05-01T09:30:00.250Z"},
      {Date::fromUnixSeconds(-0.0004), "1970-01-01T00:00:00Z"},
      {Date::fromUnixSeconds(59.9996), "1970-01-01T00:01:00Z"},
      {Date::fromUnixSeconds(-1), "1969-12-31T23:59:59Z"},
      {Date::distantPast(), "0000-12-30T00:00:00Z"},  // proleptic; January 1 of year 1 Julian
      {Date::distantFuture(), "4001-01-01T00:00:00Z"},
      {Date::fromUnixSeconds(-62198755200), "-0001-01-01T00:00:00Z"},
      {Date::fromUnixSeconds(253402300800), "+10000-01-01T00:00:00Z"},
      {Date::fromUnixSeconds(std::numeric_limits<double>::infinity()), "out of range"},
  };
  for (const auto& [date, expected] : cases) {
    EXPECT_EQ(Formatting::iso8601(date), expected) << date.unixSeconds();
  }
}

TEST(DateFormattingTest, ParsesIso8601WithOffsetsAndRejectsEverythingElse) {
  // Each input is checked through iso8601 of the parse, so different offsets and separators for
  // the same instant must give the same UTC text.
  const std::pair<std::string_view, std::string_view> valid[] = {
      {"2026-05-01T09:30:00Z", "2026-05-01T09:30:00Z"},
      {"2026-05-01t09:30z", "2026-05-01T09:30:00Z"},
      {"2026-05-01 11:30:00+02:00", "2026-05-01T09:30:00Z"},
      {"2026-05-01T11:30:00+0200", "2026-05-01T09:30:00Z"},
      {"2026-05-01T04:00:00.5-05:30", "2026-05-01T09:30:00.500Z"},
      {"2026-05-01T04:30:00,25-05", "2026-05-01T09:30:00.250Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& [input, expected] : valid) {
    const auto parsed = Formatting::parseIso8601(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(Formatting::iso8601(*parsed), expected) << input;
  }
  // Rejected inputs include: no time or no zone, trailing text, a two-digit year, month 13,
  // February 29, 2026, April 31, hour 24, minute 60, an empty fraction, a +24:00 offset, a
  // dangling offset colon, a one-digit hour and a signed year.
  for (std::string_view invalid :
       {"", "2026-05-01", "2026-05-01T09:30:00", "2026-05-01T09:30:00Zjunk", "26-05-01T09:30Z",
        "2026-13-01T00:00Z", "2026-02-29T00:00Z", "2026-04-31T00:00Z", "2026-05-01T24:00Z",
        "2026-05-01T09:60Z", "2026-05-01T09:30:00.Z", "2026-05-01T09:30+24:00",
        "2026-05-01T09:30+02:", "2026-05-01T9:30Z", "+2026-05-01T09:30Z"}) {
    EXPECT_FALSE(Formatting::parseIso8601(invalid)) << invalid;
  }
}

TEST(DateFormattingTest, MediumDateShortTimeInTheCalendarsZoneAndLocale) {
  // 13:30 UTC on May 1 is 9:30 in New York and 15:30 in Berlin, which the expected texts show.
  const Date date = utc("2026-05-01T13:30:00Z");
  EXPECT_EQ(plainSpaces(Formatting::mediumDateShortTime(date, Calendar("America/New_York", "en_US"))),
            "May 1, 2026, 9:30 AM");
  EXPECT_EQ(Formatting::mediumDateShortTime(date, Calendar("Europe/Berlin", "de_DE")),
            "01.05.2026, 15:30");
  // A locale whose own calendar is not Gregorian still gets Gregorian years.
  EXPECT_NE(Formatting::mediumDateShortTime(date, Calendar("Asia/Bangkok", "th_TH")).find("2026"),
            std::string::npos);
  // The test expects this instant to fall outside the Calendar's supported range, so the locale
  // form must equal the ISO fallback.
  const Date farAway = Date::fromUnixSeconds(1e15);
  EXPECT_EQ(Formatting::mediumDateShortTime(farAway, Calendar("UTC", "en_US")),
            Formatting::iso8601(farAway));
}

TEST(DateFormattingTest, RelativeDayNamesFollowTheCalendarDayOfNow) {
  const Calendar newYork("America/New_York", "en_US");
  // The relative cases depend on New York calendar days: 03:59Z on May 2 is still May 1 locally,
  // so it is "Today", and 03:30Z on May 1 is April 30 locally, so it is "Yesterday".
  const Date now = utc("2026-05-01T16:00:00Z");  // noon in New York
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-05-01T13:30:00Z", "Today, 9:30 AM"},
      {"2026-05-02T03:59:00Z", "Today, 11:59 PM"},
      {"2026-05-01T03:30:00Z", "Yesterday, 11:30 PM"},  // already May 1 in UTC
      {"2026-05-02T13:30:00Z", "Tomorrow, 9:30 AM"},
      {"2026-04-29T13:30:00Z", "4/29/26, 9:30 AM"},
      {"2026-05-03T13:30:00Z", "5/3/26, 9:30 AM"},
  };
  for (const auto& [date, expected] : cases) {
    EXPECT_EQ(plainSpaces(Formatting::shortDateShortTimeRelative(utc(date), now, newYork)), expected)
        << date;
  }
  // German keeps its own joining of day word and time and capitalises the word as at the start of
  // a sentence.
  EXPECT_EQ(Formatting::shortDateShortTimeRelative(utc("2026-05-01T13:30:00Z"), now,
                                                   Calendar("Europe/Berlin", "de_DE")),
            "Heute, 15:30");
}

}  // namespace
}  // namespace riro::platform
