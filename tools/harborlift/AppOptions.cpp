/*
 * Works out which main application and which container a command serves. An explicit --container
 * wins. Otherwise the app identifier's group container is looked up, and failing to find one is an
 * error. The identifier defaults to the containing application of the bundle the program runs in,
 * else to a built-in default.
 */
#include "tools/harborlift/AppOptions.hpp"

#include "core/handoff/FinderBackupInbox.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "platform/Bundle.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {

std::filesystem::path AppOptions::resolveContainer() const {
  if (container) return *container;
  const std::string group = riro::FinderBackupInbox::appGroupIdentifier(appId);
  // No container for the group is an error here, not a fallback to some other directory.
  if (auto found = riro::FinderBackupInbox::containerURL(group)) return *found;
  throw ToolError("no group container for \"" + group +
                  "\" (check HARBORLIFT_GROUP_CONTAINERS_ROOT, or pass --container DIR)");
}

// A ".debug" or ".mas" build's programs run inside that build's bundle and must serve its
// group, not the release one.
std::string runningMainAppIdentifier() {
  if (const auto bundle = riro::platform::Bundle::main()) {
    // A bundle with a missing or empty identifier falls through to the built-in default.
    if (const auto identifier = bundle->bundleIdentifier(); identifier && !identifier->empty()) {
      return riro::FinderBackupInbox::containingAppBundleIdentifier(*identifier);
    }
  }
  return std::string(riro::RiroVarudozadiConstants::defaultBundleIdentifier);
}

void addAppOptions(CLI::App& command, AppOptions& options) {
  // Assigned before the option is registered, so capture_default_str shows this value and an
  // absent --app-id leaves it in place.
  options.appId = runningMainAppIdentifier();
  command.add_option("--app-id", options.appId, "main application's bundle identifier")
      ->capture_default_str();
  command.add_option("--container", options.container,
                     "group container directory (default: the group's container)");
}

}  // namespace harborlift
