// The scheduler's and the status-bar icon's settings in the main application's user-defaults
// domain. The library only reads them; the main application writes them.
#pragma once

#include <cstdint>
#include <string_view>

namespace riro::SchedulerPreferenceKeys {

// --- Keys, with what the library expects under each and what a missing value means ---

// String, one of the mode names below; missing means onDemandMode.
inline constexpr std::string_view mode = "scheduler.mode";
// Integer hour and minute of the day (Daily, Weekly); missing means 0.
inline constexpr std::string_view hour = "scheduler.hour";
inline constexpr std::string_view minute = "scheduler.minute";
// Integer weekday of the user's calendar, 1 = Sunday ... 7 = Saturday (Weekly); missing means 0.
inline constexpr std::string_view weekday = "scheduler.weekday";
// Integer count of customUnit units (Custom); missing means 0.
inline constexpr std::string_view customMinutes = "scheduler.customMinutes";
// String "minutes", "hours" or "days"; missing, or any other text, means minutes.
inline constexpr std::string_view customUnit = "scheduler.customUnit";
// Date of the last run (Hourly, Custom); anything but a date counts as missing, meaning the
// distant past.
inline constexpr std::string_view lastRunTimestamp = "scheduler.lastRunTimestamp";
// Defined for the callers; nothing in the library reads or writes it.
inline constexpr std::string_view runAtLoad = "scheduler.runAtLoad";
// Boolean; anything but a boolean means menuBarIconEnabledDefault.
inline constexpr std::string_view menuBarIconEnabled = "settings.menuBarIconEnabled";

// --- Values ---

// Mode names, compared exactly and case-sensitively; any other text is a mode without a rule.
inline constexpr std::string_view onDemandMode = "On-Demand";
inline constexpr std::string_view hourlyMode = "Hourly";
inline constexpr std::string_view dailyMode = "Daily";
inline constexpr std::string_view weeklyMode = "Weekly";
inline constexpr std::string_view customMode = "Custom";

inline constexpr std::string_view customUnitMinutes = "minutes";
inline constexpr std::string_view customUnitHours = "hours";
inline constexpr std::string_view customUnitDays = "days";

inline constexpr bool menuBarIconEnabledDefault = true;

inline constexpr std::int64_t secondsPerMinute = 60;
inline constexpr std::int64_t secondsPerHour = 3600;
inline constexpr std::int64_t secondsPerDay = 86400;

}  // namespace riro::SchedulerPreferenceKeys
