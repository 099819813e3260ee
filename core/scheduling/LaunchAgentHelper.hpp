// Launch-agent property lists: build, write, read, install and uninstall.
//
// A launch agent is a property-list file that tells the user's service manager which program to
// start, with which arguments, when, and where its output goes. These operations only build
// and move files; choosing the directory and registering the agent are the caller's. Stateless;
// any thread. Two writers of one file race at the file system, where the atomic write leaves
// one complete file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduling/LaunchAgentHelperError.hpp"
#include "platform/PropertyList.hpp"

namespace riro::LaunchAgentHelper {

using Dictionary = platform::PropertyList::Dictionary;

// "Label", "ProgramArguments" and "RunAtLoad"; "StartInterval" only when `startInterval` is
// given (0 included); "StartCalendarInterval", passed through unchanged, only when
// `startCalendar` is given. No log paths.
Dictionary plistDictionary(const std::string& label, std::optional<std::int64_t> startInterval,
                           const std::optional<Dictionary>& startCalendar, bool runAtLoad,
                           const std::vector<std::string>& programArguments);

// Writes `plist` to `file` as an XML property list, atomically, with the mode a new file gets
// (0666 less the umask). The directory must exist. Throws platform::PropertyListError when the
// dictionary cannot be written as XML (nothing is touched then), std::system_error when the
// file cannot.
void writePlist(const Dictionary& plist, const std::filesystem::path& file);

// The dictionary in `file`, an XML or binary property list. Throws
// std::filesystem::filesystem_error when it cannot be read, platform::PropertyListError when
// it is not a property list, LaunchAgentHelperError::invalidPlist() when its top level is not
// a dictionary.
Dictionary readPlist(const std::filesystem::path& file);

// Writes `plist` into the existing `directory` under `filename`, or else under its "Label"
// string (or "com.rirovarudozadi" when it has none) followed by ".backup.plist", and returns
// the file's path. Fails as writePlist does, and with std::invalid_argument, before writing,
// when the name is not a single file name ("", ".", "..", or holding "/" or NUL).
std::filesystem::path installPlist(const Dictionary& plist, const std::filesystem::path& directory,
                                   const std::optional<std::string>& filename = std::nullopt);

// Removes the file (or empty directory) at `file`. Throws std::filesystem::filesystem_error
// for any failure, a missing file included.
void uninstallPlist(const std::filesystem::path& file);

}  // namespace riro::LaunchAgentHelper
