// The systemd user units that start scheduled backups on Linux: a service that runs the backup
// program, and a timer armed at one absolute instant in UTC.
//
// The timer never holds a recurring calendar rule. The library's own next-backup instant is the
// single source of truth (its daylight-saving and last-run rules differ from systemd's calendar
// arithmetic), so each timer fires once and is re-armed for the following instant.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Date.hpp"

namespace riro::SystemdTimerUnits {

// The latest instant systemd's calendar can express: the end of the year 2199.
inline constexpr Date latestCalendarInstant = Date::fromUnixSeconds(7258118399.0);

// "<mainIdentifier>.backup"; the units are named by it followed by ".service" and ".timer".
// Throws std::invalid_argument naming the identifier when it cannot name a unit: empty, or
// holding characters other than letters, digits, ":", "_", "." and "-", or too long.
std::string unitStem(std::string_view mainIdentifier);
std::string serviceName(std::string_view mainIdentifier);
std::string timerName(std::string_view mainIdentifier);

// What the service runs and with which environment.
struct ServiceDescription {
  std::filesystem::path program;        // absolute
  std::vector<std::string> arguments;   // after the program
  // When not empty, the program runs again with these arguments after every run, however the
  // run ended (ExecStopPost=): the place for what must happen even when the run crashed.
  std::vector<std::string> afterRunArguments;
  std::vector<std::pair<std::string, std::string>> environment;  // name, value
  friend bool operator==(const ServiceDescription&, const ServiceDescription&) = default;
};

// One command-line word of an Exec line, quoted so systemd reads back exactly `word`: in double
// quotes with C escapes, "%" doubled (specifiers) and, unless it is the program path, "$"
// doubled (variable expansion, which systemd does not apply to the program path).
std::string execWord(std::string_view word, bool isProgram);

// The service unit's text: a one-shot service running the program with its arguments, for
// which status 1 (nothing to do) counts as success.
// Throws std::invalid_argument naming the path when systemd could not run it: not absolute,
// not UTF-8, or holding quotes, backslashes or control characters, which systemd refuses in an
// executable's path. Environment names must be shell-like names ([A-Za-z_][A-Za-z0-9_]*) and
// values UTF-8 (std::invalid_argument otherwise).
std::string serviceUnit(std::string_view mainIdentifier, const ServiceDescription& service);

// What a service unit written by serviceUnit() runs and with which environment; absent when
// the text has no ExecStart= line of that form. Reading back what serviceUnit() wrote gives
// the description it was written from.
std::optional<ServiceDescription> readServiceUnit(std::string_view text);

// "2026-12-13 09:30:00 UTC": `instant` rounded up to a whole second, so that a timer never
// fires before the instant it stands for. Absent before 1970 or after latestCalendarInstant.
std::optional<std::string> calendarInstant(Date instant);

// The timer unit's text: fires the service once at calendarInstant(fireAt), catches up on a
// start missed while the machine was off or asleep (Persistent=true), and is wanted by
// timers.target. Throws std::invalid_argument when calendarInstant(fireAt) is absent.
std::string timerUnit(std::string_view mainIdentifier, Date fireAt);

// The instant a timer written by timerUnit() is armed for; absent when the text holds no
// OnCalendar= line of that form.
std::optional<Date> armedInstant(std::string_view timerText);

}  // namespace riro::SystemdTimerUnits
