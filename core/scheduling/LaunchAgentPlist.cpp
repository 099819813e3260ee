/*
 * Builds the bundle-identifier agent through the shared builder: the label is bundleID +
 * ".backup", and the log files go under the given home directory.
 */
#include "core/scheduling/LaunchAgentPlist.hpp"

#include "core/scheduling/LaunchAgentKeys.hpp"

namespace riro::LaunchAgentPlist {

platform::PropertyList::Dictionary makePlist(
    const std::string& bundleID, const std::vector<std::string>& programArguments, bool runAtLoad,
    std::optional<std::int64_t> startInterval,
    const std::optional<std::map<std::string, std::int64_t>>& startCalendar,
    const std::string& homeDirectory) {
  // With home "/Users/u" and bundleID "com.x", the logs are
  // "/Users/u/Library/Logs/com.x-backup.log" and "-backup.err". A trailing slash on home gives a
  // double slash.
  const std::string logs = homeDirectory + "/Library/Logs/" + bundleID;
  return LaunchAgentKeys::dictionary(
      bundleID + ".backup", programArguments,
      LaunchAgentKeys::LogPaths{logs + "-backup.log", logs + "-backup.err"}, runAtLoad,
      startInterval,
      startCalendar ? std::optional(LaunchAgentKeys::calendar(*startCalendar)) : std::nullopt);
}

}  // namespace riro::LaunchAgentPlist
