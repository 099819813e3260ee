/*
 * Exercises addingDays with TZ set for each case through ScopedEnvironmentVariable. Moving 90 days
 * across a daylight-saving change shifts by 90 days plus or minus an hour, three spellings of one
 * zone agree, and UTC moves by exact days. A skipped wall-clock time lands an hour later,
 * sub-second parts survive, and non-finite or out-of-range dates give no result.
 */
#include "platform/UserCalendar.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::ScopedEnvironmentVariable;

constexpr double kDay = 86400;

Date utc(double unixSeconds) { return Date::fromUnixSeconds(unixSeconds); }

TEST(UserCalendarTest, KeepsTheWallClockTimeAcrossDaylightSavingChanges) {
  struct Case {
    const char* tz;
    Date from;
    int days;
    double expectedShift;  // seconds
  };
  const Case cases[] = {
      // 2024-03-20 12:00 EDT back to 2023-12-21 12:00 EST: one hour less than 90 x 24 h.
      {"America/New_York", utc(1710950400), -90, -90 * kDay + 3600},
      {":America/New_York", utc(1710950400), -90, -90 * kDay + 3600},
      {"/usr/share/zoneinfo/America/New_York", utc(1710950400), -90, -90 * kDay + 3600},
      // 2024-01-10 12:00 CET forward to 2024-04-09 12:00 CEST: one hour less.
      {"Europe/Berlin", utc(1704884400), 90, 90 * kDay - 3600},
      {"UTC", utc(1710950400), -90, -90 * kDay},
      // 2024-06-08 02:30 EDT back 90 days is 2024-03-10 02:30, which New York skips: 03:30 EDT.
      {"America/New_York", utc(1717828200), -90, -90 * kDay + 3600},
  };
  for (const Case& c : cases) {
    ScopedEnvironmentVariable tz("TZ", c.tz);
    const auto moved = addingDays(c.from, c.days);
    ASSERT_TRUE(moved.has_value()) << c.tz;
    // EXPECT_EQ on doubles is exact; whole-second starts and hour offsets keep every expected
    // shift integral, so no tolerance is needed.
    EXPECT_EQ(moved->secondsSince(c.from), c.expectedShift) << c.tz << " from " << c.from.unixSeconds();
  }
}

TEST(UserCalendarTest, KeepsSubMillisecondPartsAndRefusesWhatItCannotRepresent) {
  ScopedEnvironmentVariable tz("TZ", "UTC");
  const Date precise = Date::fromReferenceSeconds(700000000.123456);
  // In UTC the move is exactly 90 × 86400 s, so the result must equal adding that to the precise
  // date with its fraction intact; a millisecond-rounded result would differ.
  EXPECT_EQ(addingDays(precise, -90), precise.addingSeconds(-90 * kDay));
  EXPECT_EQ(addingDays(Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN()), -90), std::nullopt);
  EXPECT_EQ(addingDays(Date::fromUnixSeconds(std::numeric_limits<double>::infinity()), -90), std::nullopt);
  // -1e300 seconds is finite but outside the calendar's range; the lenient calendar pins it, and
  // addingDays notices the mismatch and returns nothing.
  EXPECT_EQ(addingDays(Date::fromUnixSeconds(-1e300), -90), std::nullopt);
}

}  // namespace
}  // namespace riro::platform
