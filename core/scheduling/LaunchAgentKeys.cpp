/*
 * Builds the job dictionary that all three launch-agent builders share. It also turns integer
 * calendars into property-list values and checks that a name stays a single file inside a
 * directory.
 */
#include "core/scheduling/LaunchAgentKeys.hpp"

#include <stdexcept>
#include <utility>

namespace riro::LaunchAgentKeys {

using platform::PropertyList;

PropertyList::Dictionary dictionary(std::string labelValue,
                                    const std::vector<std::string>& arguments,
                                    std::optional<LogPaths> logPaths, bool runAtLoadValue,
                                    std::optional<std::int64_t> interval,
                                    std::optional<PropertyList::Dictionary> startCalendar) {
  // Copies the strings into a property-list array, leaving the caller's vector as it is.
  PropertyList::Array argumentList(arguments.begin(), arguments.end());
  PropertyList::Dictionary result;
  result.emplace(label, std::move(labelValue));
  result.emplace(programArguments, std::move(argumentList));
  // Log paths come as a pair, so a dictionary has both StandardOutPath and StandardErrorPath or
  // neither.
  if (logPaths) {
    result.emplace(standardOutPath, std::move(logPaths->standardOut));
    result.emplace(standardErrorPath, std::move(logPaths->standardError));
  }
  result.emplace(runAtLoad, runAtLoadValue);
  // An interval of 0 is still written; only an absent interval is left out.
  if (interval) result.emplace(startInterval, *interval);
  if (startCalendar) result.emplace(startCalendarInterval, std::move(*startCalendar));
  return result;
}

PropertyList::Dictionary calendar(const std::map<std::string, std::int64_t>& values) {
  PropertyList::Dictionary result;
  for (const auto& [key, value] : values) result.emplace(key, value);
  return result;
}

const std::string& checkedFileName(const std::string& name) {
  // For example, "a/b", "../x" and ".." throw, while "..x" and ".hidden" pass because they name
  // files inside the directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::invalid_argument("not a file name inside the directory: \"" + name + "\"");
  }
  // Returns the argument itself, so the reference is valid only while the caller's string lives;
  // callers use it within the same expression.
  return name;
}

}  // namespace riro::LaunchAgentKeys
