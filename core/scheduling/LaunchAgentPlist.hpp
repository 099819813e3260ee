// The launch-agent builder keyed by a bundle identifier, with logs under a home directory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PropertyList.hpp"

namespace riro::LaunchAgentPlist {

// "Label" `bundleID` + ".backup"; "StandardOutPath" and "StandardErrorPath"
// `homeDirectory` + "/Library/Logs/" + `bundleID` + "-backup.log" / ".err" (the home directory
// is joined as given, with no separator handling, and the names come from the bundle
// identifier, not the label); otherwise as LaunchAgentHelper::plistDictionary.
platform::PropertyList::Dictionary makePlist(
    const std::string& bundleID, const std::vector<std::string>& programArguments, bool runAtLoad,
    std::optional<std::int64_t> startInterval,
    const std::optional<std::map<std::string, std::int64_t>>& startCalendar,
    const std::string& homeDirectory);

}  // namespace riro::LaunchAgentPlist
