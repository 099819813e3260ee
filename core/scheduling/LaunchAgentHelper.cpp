/*
 * Builds launch-agent dictionaries without log paths through the shared LaunchAgentKeys builder,
 * and moves them to and from disk through platform::PropertyList. installPlist picks a file name,
 * validates it with checkedFileName and only then calls writePlist, so a bad name fails before
 * anything is written. readPlist accepts a file only when its top level is a dictionary.
 */
#include "core/scheduling/LaunchAgentHelper.hpp"

#include <system_error>

#include "core/scheduling/LaunchAgentKeys.hpp"

namespace riro::LaunchAgentHelper {

using platform::PropertyList;

namespace {
// The label of a dictionary that has none, for its file name.
constexpr std::string_view kFallbackLabel = "com.rirovarudozadi";
}  // namespace

Dictionary plistDictionary(const std::string& label, std::optional<std::int64_t> startInterval,
                           const std::optional<Dictionary>& startCalendar, bool runAtLoad,
                           const std::vector<std::string>& programArguments) {
  // Passes std::nullopt for the log paths, so this builder never writes StandardOutPath or
  // StandardErrorPath.
  return LaunchAgentKeys::dictionary(label, programArguments, std::nullopt, runAtLoad,
                                     startInterval, startCalendar);
}

void writePlist(const Dictionary& plist, const std::filesystem::path& file) {
  PropertyList(plist).writeFile(file);
}

Dictionary readPlist(const std::filesystem::path& file) {
  PropertyList list = PropertyList::readFile(file);
  Dictionary* dictionary = list.getIf<Dictionary>();
  // Any other top-level value, such as an array, is a readable property list but not an agent.
  if (dictionary == nullptr) throw LaunchAgentHelperError::invalidPlist();
  // The dictionary is moved out of the local list, which is discarded on return.
  return std::move(*dictionary);
}

std::filesystem::path installPlist(const Dictionary& plist, const std::filesystem::path& directory,
                                   const std::optional<std::string>& filename) {
  std::string name;
  if (filename) {
    name = *filename;
  } else {
    const auto found = plist.find(LaunchAgentKeys::label);
    // A Label that is missing or is not a string, such as the integer 7, falls back to the default
    // label. With the label "job", the name becomes "job.backup.plist".
    const std::string* label = found != plist.end() ? found->second.getIf<std::string>() : nullptr;
    name = (label != nullptr ? *label : std::string(kFallbackLabel)) +
           std::string(LaunchAgentKeys::fileNameSuffix);
  }
  const std::filesystem::path file = directory / LaunchAgentKeys::checkedFileName(name);
  writePlist(plist, file);
  return file;
}

void uninstallPlist(const std::filesystem::path& file) {
  // remove() reports a missing file as "nothing removed", but for an uninstall it is an error.
  if (!std::filesystem::remove(file)) {
    throw std::filesystem::filesystem_error(
        "cannot remove", file, std::make_error_code(std::errc::no_such_file_or_directory));
  }
}

}  // namespace riro::LaunchAgentHelper
