// Menus as the extension hands them to the file manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Image.hpp"

namespace harborlift {

class HarborliftFinderSync;

// Which menu the file manager is about to show. Hosts may pass values outside these four.
enum class FinderMenuKind : int {
  contextualMenuForItems = 0,
  contextualMenuForContainer = 1,
  contextualMenuForSidebar = 2,
  toolbarItemMenu = 3,
};

struct MenuItem {
  std::string title;
  std::string action;         // selector name, e.g. "backupWithHarborlift:"
  std::string keyEquivalent;  // empty for none
  HarborliftFinderSync* target = nullptr;
  // The folders the item acts on, when it carries a list of file URLs.
  std::optional<std::vector<std::filesystem::path>> representedObject;
  std::optional<riro::platform::Image> image;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

}  // namespace harborlift
