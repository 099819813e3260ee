// harborlift-finder-sync: hosts the file-manager extension. A file manager's context-menu
// action runs `harborlift-finder-sync send ...`; the other subcommands show what it would do.
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "finder_extension/HarborliftFinderSync.hpp"
#include "finder_extension/LinuxFinderSyncPlatform.hpp"
#include "platform/CurrentExecutable.hpp"
#include "tools/harborlift-finder-sync/CommandLineController.hpp"
#include "tools/harborlift-finder-sync/IntegrationInstaller.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {
namespace {

// Shared by menu and send. --selected entries and the positional items after "--" are concatenated
// in that order, and json is read only by menu.
struct MenuOptions {
  std::string kind = "items";
  std::vector<std::string> selected;
  std::vector<std::string> items;  // more selected items, after the options
  std::optional<std::string> targeted;
  bool json = false;
};

// CLI::IsMember admits just four names, so only "toolbar" reaches the last return.
FinderMenuKind menuKind(const std::string& name) {
  if (name == "items") return FinderMenuKind::contextualMenuForItems;
  if (name == "container") return FinderMenuKind::contextualMenuForContainer;
  if (name == "sidebar") return FinderMenuKind::contextualMenuForSidebar;
  return FinderMenuKind::toolbarItemMenu;
}

// File managers pass what they show; relative names are relative to the folder on show.
CommandLineController controllerFor(const MenuOptions& options) {
  std::optional<std::vector<std::filesystem::path>> selected;
  if (!options.selected.empty() || !options.items.empty()) {
    selected.emplace();
    for (const auto* list : {&options.selected, &options.items}) {
      for (const auto& item : *list) selected->push_back(std::filesystem::absolute(item));
    }
  }
  std::optional<std::filesystem::path> targeted;
  if (options.targeted) targeted = std::filesystem::absolute(*options.targeted);
  return CommandLineController(std::move(selected), std::move(targeted));
}

int runMenu(const MenuOptions& options) {
  LinuxFinderSyncPlatform platform;
  CommandLineController controller = controllerFor(options);
  HarborliftFinderSync sync(controller, platform);
  const auto menu = sync.menuForMenuKind(menuKind(options.kind));
  // No menu for this kind means nothing is printed and the exit status reports no result.
  if (!menu) return kNoResult;
  // Only the first item of the menu is reported.
  const MenuItem& item = menu->items.front();
  if (!options.json) {
    std::cout << item.title << "\n";
    return kDone;
  }
  nlohmann::ordered_json json;
  json["title"] = item.title;
  json["folders"] = nlohmann::json::array();
  // A missing represented object prints as an empty array, not null.
  for (const auto& folder : item.representedObject.value_or(std::vector<std::filesystem::path>{})) {
    json["folders"].push_back(folder.string());
  }
  if (item.image) {
    json["icon"] = {{"width", item.image->width()},
                    {"height", item.image->height()},
                    {"template", item.image->isTemplate()}};
  } else {
    json["icon"] = nullptr;
  }
  // The replace handler turns invalid UTF-8 bytes in path names into replacement characters
  // instead of throwing.
  std::cout << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return kDone;
}

int runSend(const MenuOptions& options) {
  LinuxFinderSyncPlatform platform;
  CommandLineController controller = controllerFor(options);
  bool posted = false;
  {
    HarborliftFinderSync sync(controller, platform);
    const auto menu = sync.menuForMenuKind(menuKind(options.kind));
    // Without a menu the action is invoked with no item. Success needs both a true result and no
    // failed posts on the platform.
    posted = sync.backupWithHarborlift(menu ? &menu->items.front() : nullptr) &&
             platform.failedPosts() == 0;
  }
  // The hand-off stands either way; waiting only lets a failed launch reach the log.
  platform.waitForOpens(10.0);
  return posted ? kDone : kNoResult;
}

int runMonitored() {
  LinuxFinderSyncPlatform platform;
  CommandLineController controller(std::nullopt, std::nullopt);
  HarborliftFinderSync sync(controller, platform);
  // Prints the controller's directories, one per line, with no selection or target given.
  for (const auto& directory : controller.directoryURLs()) std::cout << directory.string() << "\n";
  return kDone;
}

int runInstallIntegration(const std::optional<std::filesystem::path>& prefix) {
  const auto locations =
      prefix ? IntegrationLocations::underPrefix(*prefix) : IntegrationLocations::forUser();
  // The actions are written for this very executable's path, wherever it was run from.
  for (const auto& file : installIntegration(locations, riro::platform::currentExecutablePath())) {
    std::cout << file.string() << "\n";
  }
  return kDone;
}

void addMenuOptions(CLI::App& command, MenuOptions& options) {
  command.add_option("--kind", options.kind, "which menu the file manager shows")
      ->check(CLI::IsMember({"items", "container", "sidebar", "toolbar"}))
      ->capture_default_str();
  command.add_option("--selected", options.selected, "a selected item (repeatable; takes several)");
  command.add_option("--targeted", options.targeted, "the location the menu was opened on");
  // File managers pass the selection after "--", so that no file name is read as an option.
  command.add_option("ITEM", options.items, "more selected items (put them after --)");
}

}  // namespace
}  // namespace harborlift

int main(int argc, char** argv) {
  using namespace harborlift;
  CLI::App app{
      "harborlift-finder-sync: hosts the Harborlift file-manager extension. File managers run "
      "`send` from their context menu to hand the chosen folders to Harborlift.",
      "harborlift-finder-sync"};
  // Exactly one subcommand must be named.
  app.require_subcommand(1);
  // Each subcommand's callback only stores its action, which runs after parsing, so no work starts
  // before the whole command line has been accepted.
  CommandAction selected;

  // Options live in shared_ptrs captured by both the callback and the stored action, keeping them
  // alive until selected() runs.
  auto menuOptions = std::make_shared<MenuOptions>();
  CLI::App* menu = app.add_subcommand("menu", "Build the menu the file manager would show; print its title.");
  addMenuOptions(*menu, *menuOptions);
  menu->add_flag("--json", menuOptions->json, "print title, folders and icon as one JSON object");
  menu->callback([menuOptions, &selected] { selected = [menuOptions] { return runMenu(*menuOptions); }; });

  auto sendOptions = std::make_shared<MenuOptions>();
  CLI::App* send = app.add_subcommand(
      "send", "Build the menu and choose its item: hand the folders over, wake and open Harborlift.");
  addMenuOptions(*send, *sendOptions);
  send->callback([sendOptions, &selected] { selected = [sendOptions] { return runSend(*sendOptions); }; });

  app.add_subcommand("monitored", "Print the locations the extension serves, one per line.")
      ->callback([&selected] { selected = [] { return runMonitored(); }; });

  auto prefix = std::make_shared<std::optional<std::filesystem::path>>();
  CLI::App* install = app.add_subcommand(
      "install-integration", "Install the Dolphin, Nautilus, Nemo and Thunar actions for this user.");
  install->add_option("--prefix", *prefix, "install below DIR as if it were the home directory");
  install->callback([prefix, &selected] { selected = [prefix] { return runInstallIntegration(*prefix); }; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints help or the parse error; a request for help returns 0 and maps to kDone.
    return app.exit(error) == 0 ? kDone : kFailure;
  }
  try {
    return selected();
  } catch (const std::exception& error) {
    // Flushes stdout first so lines already printed (such as installed files) come out before the
    // error.
    std::cout.flush();
    std::cerr << "harborlift-finder-sync: " << error.what() << "\n";
    return kFailure;
  }
}
