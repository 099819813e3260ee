/*
 * Writes and removes complete bundle-identifier agents in a directory. writePlistFile serialises
 * first, then checks the file name, then creates the directory and writes. So a dictionary that
 * cannot become XML, or a bad identifier, leaves the disk untouched. removePlistFile inspects the
 * path without following links before removing it.
 */
#include "core/scheduling/LaunchAgentTestHelper.hpp"

#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/scheduling/LaunchAgentKeys.hpp"
#include "core/scheduling/LaunchAgentPlist.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/PropertyList.hpp"

namespace riro::LaunchAgentTestHelper {

namespace {
std::filesystem::path fileFor(const std::string& bundleID, const std::filesystem::path& directory) {
  // "com.x" becomes "com.x.backup.plist"; an identifier holding "/" makes checkedFileName throw.
  return directory /
         LaunchAgentKeys::checkedFileName(bundleID + std::string(LaunchAgentKeys::fileNameSuffix));
}
}  // namespace

std::filesystem::path writePlistFile(const std::string& bundleID,
                                     const std::vector<std::string>& programArguments,
                                     const std::filesystem::path& directory, bool runAtLoad,
                                     std::optional<std::int64_t> startInterval,
                                     const std::optional<std::map<std::string, std::int64_t>>& startCalendar,
                                     const std::string& homeDirectory) {
  const std::string xml =
      platform::PropertyList(LaunchAgentPlist::makePlist(bundleID, programArguments, runAtLoad,
                                                         startInterval, startCalendar, homeDirectory))
          .toXML();
  const std::filesystem::path file = fileFor(bundleID, directory);
  std::filesystem::create_directories(directory);
  constexpr auto mode = RiroVarudozadiConstants::defaultPlistFilePermissions;
  // Created with the final mode, so the file is never more open than 0644 while it is written.
  platform::writeFileAtomically(file, xml, mode);
  // The umask can strip bits from the mode given at creation, and a rewrite may meet a file whose
  // mode was changed. So the mode is replaced outright afterwards.
  std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode),
                               std::filesystem::perm_options::replace);
  return file;
}

bool removePlistFile(const std::string& bundleID, const std::filesystem::path& directory) {
  const std::filesystem::path file = fileFor(bundleID, directory);
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  // A missing path can come back as not_found with the error also set, so the type is tested
  // first. Testing the error first would make a missing file, or a missing directory, throw.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) throw std::filesystem::filesystem_error("cannot inspect", file, error);
  // remove() deletes a symbolic link itself, not its target.
  return std::filesystem::remove(file);
}

}  // namespace riro::LaunchAgentTestHelper
