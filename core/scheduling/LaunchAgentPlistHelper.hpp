// A launch-agent builder with integer calendars and log files under "~/Library/Logs".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PropertyList.hpp"

namespace riro::LaunchAgentPlistHelper {

// As LaunchAgentHelper::plistDictionary, plus "StandardOutPath" "~/Library/Logs/<label>-backup.log"
// and "StandardErrorPath" "~/Library/Logs/<label>-backup.err". The tilde is written as it is:
// the service manager, not this builder, decides what it means.
platform::PropertyList::Dictionary plistDictionary(
    const std::string& label, std::optional<std::int64_t> startInterval,
    const std::optional<std::map<std::string, std::int64_t>>& startCalendar, bool runAtLoad,
    const std::vector<std::string>& programArguments);

}  // namespace riro::LaunchAgentPlistHelper
