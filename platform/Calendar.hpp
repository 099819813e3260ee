// The user's calendar: Gregorian, in a time zone and a locale (ICU underneath).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.hpp"

namespace riro::platform {

// Wall-clock fields of an instant, or the fields to build one from. Months and days count
// from 1. Fields are 64-bit so stored settings reach the calendar unclipped.
struct DateComponents {
  std::int64_t year = 1970;
  std::int64_t month = 1;
  std::int64_t day = 1;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;

  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// A proleptic Gregorian calendar (no Julian dates before 1582) in one time zone and locale.
// The locale only matters to formatting (DateFormatting.hpp); weekdays are numbered
// 1 = Sunday ... 7 = Saturday whatever the locale's first day of the week.
//
// Every instant within minimumSupported()..maximumSupported() (about ±3 million years) has
// fields; an operation whose input or result falls outside that range, or is not finite,
// gives absent. Nothing here reads the clock.
//
// A Calendar is an immutable value: copies share their ICU state, and every member function
// may be called from any thread at once.
class Calendar {
 public:
  // The user's calendar, read from the environment on each call:
  // - time zone: $TZ as libc reads it ("Europe/Berlin", ":Europe/Berlin", a path under a
  //   zoneinfo directory); empty means UTC; unset, or a rule ICU does not know by name, means
  //   the host's zone as ICU detects it (/etc/localtime).
  // - locale: the first of $LC_ALL, $LC_TIME, $LANG that is set and not empty, without its
  //   codeset and modifier ("de_DE.UTF-8" → "de_DE"); "C", "POSIX" or none → "en_US_POSIX".
  static Calendar current();

  // A calendar in the IANA zone `timeZoneIdentifier` ("America/New_York", "UTC") and the ICU
  // locale `localeIdentifier` ("en_US"). Throws std::invalid_argument naming the zone when
  // ICU does not know it.
  Calendar(std::string_view timeZoneIdentifier, std::string_view localeIdentifier);

  const std::string& timeZoneIdentifier() const;
  const std::string& localeIdentifier() const;

  static constexpr Date minimumSupported() { return Date::fromUnixSeconds(-1e14); }
  static constexpr Date maximumSupported() { return Date::fromUnixSeconds(1e14); }

  // The wall-clock fields of `date` in this zone; fractions of a second are dropped.
  std::optional<DateComponents> components(Date date) const;

  // 1 = Sunday ... 7 = Saturday, in this zone.
  std::optional<int> weekday(Date date) const;

  // The first instant of the calendar day holding `date` (not always midnight: where a
  // forward change skips midnight, the day starts when the clocks resume).
  std::optional<Date> startOfDay(Date date) const;

  // The instant with these wall-clock fields. Out-of-range fields roll over into the next
  // larger one (month 13 is January of the next year, hour 25 is 01:00 the next day, day 0 is
  // the last day of the previous month). A wall time that a forward change skips moves forward
  // by the length of the gap (02:30 on a day that jumps from 02:00 to 03:00 is 03:30); one
  // that a backward change repeats means its first occurrence.
  std::optional<Date> date(const DateComponents& components) const;

  // `date` plus `hours` of elapsed time (3600 seconds each, whatever the clocks do).
  std::optional<Date> addingHours(Date date, std::int64_t hours) const;

  // The same wall-clock time `days` calendar days later (earlier when negative), resolved as
  // date() resolves skipped and repeated times.
  std::optional<Date> addingDays(Date date, std::int64_t days) const;

 private:
  struct State;
  explicit Calendar(std::shared_ptr<const State> state);
  std::shared_ptr<const State> state_;
};

}  // namespace riro::platform
