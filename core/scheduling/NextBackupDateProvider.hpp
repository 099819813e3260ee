// When the next automatic backup is due, from the scheduler's settings (SchedulerPreferenceKeys).
#pragma once

#include <optional>

#include "base/Date.hpp"
#include "platform/Calendar.hpp"
#include "platform/UserDefaults.hpp"

namespace riro::NextBackupDateProvider {

// The instant of the next scheduled backup, or absent when no automatic schedule applies.
// Reads each setting at most once, then applies the rule of the mode:
//
// - "On-Demand" (or no mode stored), or any text that is not one of the names below: absent.
// - "Hourly": the last run if it lies after `now`, else the first last run + k hours (k >= 1,
//   elapsed hours) strictly after `now`.
// - "Custom": the first last run + k × interval (k >= 1) strictly after `now`; the interval is
//   the count times 60, 3600 or 86400 seconds for "minutes" (or any other unit), "hours" or
//   "days". A count below 1 gives absent.
// - "Daily": today's hour:minute:00 in the calendar if still ahead of `now`, else tomorrow's
//   hour:minute:00 (formed for tomorrow, so a time today's daylight-saving gap moved is not
//   carried over).
// - "Weekly": the next stored weekday (counted modulo 7, so 0 behaves as 7 and -1 as 6) at
//   hour:minute:00; today's if still ahead of `now`, else 7 days on. Never a day in the past.
//
// Without a recorded last run (or with something other than a date stored there), Hourly and
// Custom count from Date::distantPast(), so Hourly then gives the next whole UTC hour; a last
// run that is not finite or lies outside the calendar's supported range gives absent. The
// number of intervals is computed directly, so the cost does not depend on how long ago the
// anchor lies.
//
// Never fails: missing or wrongly typed settings take their defaults, and a result the calendar
// cannot form (beyond its supported range, or from absurd stored values) is absent. Where the
// Custom interval or the Weekly day arithmetic would overflow a signed 64-bit integer, the
// result is absent too. Stateless; callable from any thread.
std::optional<Date> nextBackupDate(const platform::UserDefaults& defaults, Date now,
                                   const platform::Calendar& calendar);

// The same with the wall clock (read once) and the user's calendar (Calendar::current()).
std::optional<Date> nextBackupDate(const platform::UserDefaults& defaults);

}  // namespace riro::NextBackupDateProvider
