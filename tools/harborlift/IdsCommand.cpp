// harborlift ids: the identifiers a build variant derives from its bundle identifier.
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/handoff/FinderBackupInbox.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

// Exactly one of the two identifiers is meant to be given; the callback enforces that before the
// action is stored.
struct IdsOptions {
  std::string appId;
  std::string extensionId;
  bool json = false;
};

int runIds(const IdsOptions& options, bool fromExtension) {
  namespace Inbox = riro::FinderBackupInbox;
  // With --extension-id, the main identifier is derived from the extension's. Every other field is
  // then derived from that main identifier, so both options give the same output for one app.
  const std::string main =
      fromExtension ? Inbox::containingAppBundleIdentifier(options.extensionId) : options.appId;
  // ordered_json keeps insertion order, so text and JSON both list the four keys in the order set
  // here.
  nlohmann::ordered_json ids;
  ids["mainAppBundleIdentifier"] = main;
  ids["appGroupIdentifier"] = Inbox::appGroupIdentifier(main);
  ids["darwinNotificationName"] = Inbox::darwinNotificationName(main);
  ids["menuTitle"] = Inbox::menuTitle(main);
  if (options.json) {
    // One line with no indentation. Invalid UTF-8 in an identifier is replaced instead of making
    // dump throw.
    std::cout << ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    for (const auto& [key, value] : ids.items()) {
      std::cout << key << ": " << value.get<std::string>() << "\n";
    }
  }
  return kDone;
}

}  // namespace

void addIdsCommand(CLI::App& app, CommandAction& selected) {
  auto options = std::make_shared<IdsOptions>();
  CLI::App* ids = app.add_subcommand(
      "ids", "Print the main identifier, group, wake-up notification name and menu title.");
  auto* appId = ids->add_option("--app-id", options->appId, "main application's bundle identifier");
  auto* extensionId =
      ids->add_option("--extension-id", options->extensionId, "the extension's bundle identifier");
  appId->excludes(extensionId);
  ids->add_flag("--json", options->json, "print one JSON object");
  ids->callback([ids, appId, options, &selected] {
    // `excludes` already rejects giving both; this sum also catches giving neither, which no
    // option's own settings can express.
    if (ids->count("--app-id") + ids->count("--extension-id") != 1) {
      throw CLI::RequiredError("exactly one of --app-id and --extension-id");
    }
    // Decided at parse time, from which option was counted, so the stored action needs only the
    // flag and the shared options.
    const bool fromExtension = appId->count() == 0;
    selected = [options, fromExtension] { return runIds(*options, fromExtension); };
  });
}

}  // namespace harborlift
