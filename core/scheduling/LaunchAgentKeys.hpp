// The launch-agent job format shared by the three dictionary builders and the file helpers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.hpp"

namespace riro::LaunchAgentKeys {

inline constexpr std::string_view label = "Label";
inline constexpr std::string_view programArguments = "ProgramArguments";
inline constexpr std::string_view runAtLoad = "RunAtLoad";
inline constexpr std::string_view startInterval = "StartInterval";
inline constexpr std::string_view startCalendarInterval = "StartCalendarInterval";
inline constexpr std::string_view standardOutPath = "StandardOutPath";
inline constexpr std::string_view standardErrorPath = "StandardErrorPath";

// What follows a bundle identifier or label in an agent's file name.
inline constexpr std::string_view fileNameSuffix = ".backup.plist";

struct LogPaths {
  std::string standardOut;
  std::string standardError;
};

// The dictionary every builder makes: label, arguments, log paths when given, run-at-load,
// then the interval and the calendar only when given.
platform::PropertyList::Dictionary dictionary(std::string label,
                                              const std::vector<std::string>& programArguments,
                                              std::optional<LogPaths> logPaths, bool runAtLoad,
                                              std::optional<std::int64_t> startInterval,
                                              std::optional<platform::PropertyList::Dictionary> startCalendar);

// A calendar of integers as property-list values.
platform::PropertyList::Dictionary calendar(const std::map<std::string, std::int64_t>& values);

// `name` when it names a file directly inside a directory. Throws std::invalid_argument for an
// empty name, "." and "..", and names holding "/" or NUL, which would write or remove
// something outside the directory the caller gave.
const std::string& checkedFileName(const std::string& name);

}  // namespace riro::LaunchAgentKeys
