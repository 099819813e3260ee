// Complete launch-agent files named by a bundle identifier: write one, remove one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace riro::LaunchAgentTestHelper {

// Builds the dictionary as LaunchAgentPlist::makePlist does, serialises it, creates `directory`
// with any missing parents, writes `<directory>/<bundleID>.backup.plist` atomically and sets
// its mode to exactly 0644 (RiroVarudozadiConstants::defaultPlistFilePermissions). Returns the
// file's path. Throws platform::PropertyListError when the dictionary cannot be serialised
// (nothing is created then), std::invalid_argument when `bundleID` does not make a single file
// name, std::filesystem::filesystem_error or std::system_error when the directory, the file or
// its mode cannot be made; a failed mode change leaves the written file in place.
std::filesystem::path writePlistFile(const std::string& bundleID,
                                     const std::vector<std::string>& programArguments,
                                     const std::filesystem::path& directory, bool runAtLoad,
                                     std::optional<std::int64_t> startInterval,
                                     const std::optional<std::map<std::string, std::int64_t>>& startCalendar,
                                     const std::string& homeDirectory);

// Removes `<directory>/<bundleID>.backup.plist`: true when something was there and is gone,
// false when nothing was there. A symbolic link there is removed, never its target. Throws
// std::filesystem::filesystem_error when it cannot be removed, std::invalid_argument as
// writePlistFile does.
bool removePlistFile(const std::string& bundleID, const std::filesystem::path& directory);

}  // namespace riro::LaunchAgentTestHelper
