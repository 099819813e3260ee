/*
 * Builds a label-keyed agent whose log files sit under a literal "~/Library/Logs", through the
 * shared dictionary builder.
 */
#include "core/scheduling/LaunchAgentPlistHelper.hpp"

#include "core/scheduling/LaunchAgentKeys.hpp"

namespace riro::LaunchAgentPlistHelper {

platform::PropertyList::Dictionary plistDictionary(
    const std::string& label, std::optional<std::int64_t> startInterval,
    const std::optional<std::map<std::string, std::int64_t>>& startCalendar, bool runAtLoad,
    const std::vector<std::string>& programArguments) {
  // Log names follow the label as given, with no ".backup" added: label "x" gives
  // "~/Library/Logs/x-backup.log" and "~/Library/Logs/x-backup.err".
  const std::string logs = "~/Library/Logs/" + label;
  return LaunchAgentKeys::dictionary(
      label, programArguments, LaunchAgentKeys::LogPaths{logs + "-backup.log", logs + "-backup.err"},
      runAtLoad, startInterval,
      startCalendar ? std::optional(LaunchAgentKeys::calendar(*startCalendar)) : std::nullopt);
}

}  // namespace riro::LaunchAgentPlistHelper
