#include "tools/harborlift/AppOptions.hpp"

#include "core/handoff/FinderBackupInbox.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {

std::filesystem::path AppOptions::resolveContainer() const {
  if (container) return *container;
  const std::string group = riro::FinderBackupInbox::appGroupIdentifier(appId);
  if (auto found = riro::FinderBackupInbox::containerURL(group)) return *found;
  throw ToolError("no group container for \"" + group +
                  "\" (check HARBORLIFT_GROUP_CONTAINERS_ROOT, or pass --container DIR)");
}

void addAppOptions(CLI::App& command, AppOptions& options) {
  options.appId = std::string(riro::RiroVarudozadiConstants::defaultBundleIdentifier);
  command.add_option("--app-id", options.appId, "main application's bundle identifier")
      ->capture_default_str();
  command.add_option("--container", options.container,
                     "group container directory (default: the group's container)");
}

}  // namespace harborlift
