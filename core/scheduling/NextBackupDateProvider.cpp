#include "core/scheduling/NextBackupDateProvider.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/scheduling/SchedulerPreferenceKeys.hpp"

namespace riro::NextBackupDateProvider {
namespace {

namespace Keys = SchedulerPreferenceKeys;
using platform::Calendar;
using platform::DateComponents;
using platform::UserDefaults;

// The first anchor + k × interval (k >= 1) strictly after `now`, for an anchor not after `now`.
// k comes from one division; the bounded steps only repair its rounding, and give up (absent)
// where doubles can no longer tell k from k + 1.
std::optional<Date> firstIntervalAfter(Date anchor, Date now, double interval) {
  double k = std::floor(now.secondsSince(anchor) / interval) + 1;
  if (!std::isfinite(k)) return std::nullopt;
  const auto at = [&](double steps) { return anchor.addingSeconds(steps * interval); };
  for (int i = 0; i < 3 && at(k) <= now; ++i) k += 1;
  for (int i = 0; i < 3 && k > 1 && at(k - 1) > now; ++i) k -= 1;
  const Date next = at(k);
  if (!(next > now) || !std::isfinite(next.unixSeconds())) return std::nullopt;
  return next;
}

// Every instant the calendar can show; anything else (not finite, millions of years away) is
// no date a backup can be scheduled at.
bool isCalendarDate(Date date) {
  return date >= Calendar::minimumSupported() && date <= Calendar::maximumSupported();
}

std::optional<Date> withinCalendar(std::optional<Date> date) {
  if (!date || !isCalendarDate(*date)) return std::nullopt;
  return date;
}

std::optional<Date> hourly(Date anchor, Date now) {
  if (anchor > now) return anchor;
  return withinCalendar(firstIntervalAfter(anchor, now, static_cast<double>(Keys::secondsPerHour)));
}

std::optional<Date> custom(const UserDefaults& defaults, Date anchor, Date now) {
  const std::int64_t count = defaults.integerForKey(Keys::customMinutes);
  const std::string unit =
      defaults.stringForKey(Keys::customUnit).value_or(std::string(Keys::customUnitMinutes));
  const std::int64_t unitSeconds = unit == Keys::customUnitHours ? Keys::secondsPerHour
                                   : unit == Keys::customUnitDays ? Keys::secondsPerDay
                                                                  : Keys::secondsPerMinute;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(count, unitSeconds, &seconds) || seconds < 1) return std::nullopt;
  const auto interval = static_cast<double>(seconds);
  if (anchor > now) return withinCalendar(anchor.addingSeconds(interval));
  return withinCalendar(firstIntervalAfter(anchor, now, interval));
}

// The calendar's instant for the day of `day` at hour:minute:00.
std::optional<Date> atTimeOfDay(const Calendar& calendar, Date day, std::int64_t hour,
                                std::int64_t minute) {
  const auto fields = calendar.components(day);
  if (!fields) return std::nullopt;
  return calendar.date(DateComponents{fields->year, fields->month, fields->day, hour, minute, 0});
}

std::optional<Date> daily(const UserDefaults& defaults, Date now, const Calendar& calendar) {
  const std::int64_t hour = defaults.integerForKey(Keys::hour);
  const std::int64_t minute = defaults.integerForKey(Keys::minute);
  const auto candidate = atTimeOfDay(calendar, now, hour, minute);
  if (!candidate) return std::nullopt;
  if (now < *candidate) return candidate;
  // Tomorrow's time is formed afresh, as Weekly does: today's may have been moved by a
  // daylight-saving gap (02:30 on a spring-forward day is 03:30), tomorrow's is not.
  const auto today = calendar.startOfDay(now);
  if (!today) return std::nullopt;
  const auto tomorrow = calendar.addingDays(*today, 1);
  if (!tomorrow) return std::nullopt;
  return atTimeOfDay(calendar, *tomorrow, hour, minute);
}

std::optional<Date> weekly(const UserDefaults& defaults, Date now, const Calendar& calendar) {
  const std::int64_t weekday = defaults.integerForKey(Keys::weekday);
  const std::int64_t hour = defaults.integerForKey(Keys::hour);
  const std::int64_t minute = defaults.integerForKey(Keys::minute);
  const auto today = calendar.startOfDay(now);
  const auto currentWeekday = calendar.weekday(now);
  if (!today || !currentWeekday) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_sub_overflow(weekday, *currentWeekday, &sum) || __builtin_add_overflow(sum, 7, &sum)) {
    return std::nullopt;
  }
  // Floor modulo: a negative stored weekday still counts forward (-1 is Friday, as 6 is), never
  // to a day already past.
  std::int64_t days = (sum % 7 + 7) % 7;
  if (days == 0) {
    const auto todayAt = atTimeOfDay(calendar, now, hour, minute);
    if (todayAt && now < *todayAt) return todayAt;
    days = 7;
  }
  const auto day = calendar.addingDays(*today, days);
  if (!day) return std::nullopt;
  return atTimeOfDay(calendar, *day, hour, minute);
}

// `calendarFor` supplies the calendar only for the rules that need one, so the common modes
// never build the user's calendar.
template <typename CalendarSource>
std::optional<Date> compute(const UserDefaults& defaults, Date now, CalendarSource&& calendarFor) {
  const std::string mode =
      defaults.stringForKey(Keys::mode).value_or(std::string(Keys::onDemandMode));
  if (mode == Keys::onDemandMode) return std::nullopt;
  const auto stored = defaults.objectForKey(Keys::lastRunTimestamp);
  const Date* lastRun = stored ? stored->getIf<Date>() : nullptr;
  const Date anchor = lastRun != nullptr ? *lastRun : Date::distantPast();
  const bool anchored = isCalendarDate(anchor);

  // A last run no calendar can show (not finite, or millions of years away) anchors nothing.
  if (mode == Keys::hourlyMode) return anchored ? hourly(anchor, now) : std::nullopt;
  if (mode == Keys::customMode) return anchored ? custom(defaults, anchor, now) : std::nullopt;
  if (mode == Keys::dailyMode) return daily(defaults, now, calendarFor());
  if (mode == Keys::weeklyMode) return weekly(defaults, now, calendarFor());
  return std::nullopt;
}

}  // namespace

std::optional<Date> nextBackupDate(const UserDefaults& defaults, Date now, const Calendar& calendar) {
  return compute(defaults, now, [&calendar]() -> const Calendar& { return calendar; });
}

std::optional<Date> nextBackupDate(const UserDefaults& defaults) {
  return compute(defaults, Date::now(), [] { return Calendar::current(); });
}

}  // namespace riro::NextBackupDateProvider
