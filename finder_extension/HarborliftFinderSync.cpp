/*
 * Builds the file manager's menu as one item and turns that item's action into a hand-off. Folders
 * come from the chosen item, then the folders remembered by the last menu, then the selection,
 * then the targeted location, in that order. They are deduplicated and each is written to the
 * inbox; after that one system-wide notification is posted and the main application is opened. The
 * served locations are the mounted volume roots, refreshed at construction and on every volume
 * change. pendingDirectories_ is the only state shared between menu building and the action; the
 * controller and platform are only borrowed.
 */
#include "finder_extension/HarborliftFinderSync.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "core/handoff/FinderBackupInbox.hpp"

namespace harborlift {
namespace {

namespace Inbox = riro::FinderBackupInbox;
using riro::platform::CompositingOperation;

// Used both as the integer size of the icon canvas and as the double rectangle it is drawn and
// filled in.
constexpr double kIconSize = 16;

// A file URL's path: the location without trailing slashes ("/" stays "/").
std::string urlPath(const std::filesystem::path& url) {
  std::string text = url.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Case-insensitive comparison byte by byte. The four-iterator std::equal also requires equal
// lengths, so "Dark " differs from "dark". Each char goes through unsigned char because
// std::tolower is undefined for other negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::vector<std::filesystem::path> uniqueByStandardizedPath(
    const std::vector<std::filesystem::path>& urls) {
  std::set<std::string> seen;
  std::vector<std::filesystem::path> unique;
  for (const auto& url : urls) {
    // The key is lexically normalised and stripped of trailing slashes: "/a/b/", "/a/./b" and
    // "/a/c/../b" all become "/a/b", so only the first is kept, as given. Keys are compared
    // case-sensitively, so "/a/B" stays. insert reports whether the key was new.
    if (seen.insert(urlPath(url.lexically_normal())).second) unique.push_back(url);
  }
  return unique;
}

HarborliftFinderSync::HarborliftFinderSync(FinderSyncController& controller,
                                           FinderSyncPlatform& platform)
    : controller_(controller), platform_(platform) {
  // Fills the served set before the watch starts, so a host sees the volumes even when
  // observeVolumeChanges throws.
  volumesChanged();
  // Without the watch the extension still serves the volumes it found now; a hand-off does
  // not depend on it.
  try {
    volumeObservation_ = platform_.observeVolumeChanges([this] { volumesChanged(); });
  } catch (const std::exception& error) {
    platform_.log(std::string("[HarborliftFinderSync] Volume changes cannot be followed: ") +
                  error.what());
  }
}

HarborliftFinderSync::~HarborliftFinderSync() = default;

void HarborliftFinderSync::volumesChanged() {
  auto volumes = platform_.mountedVolumeURLs();
  // No answer and an empty list both fall back to serving "/" alone, so the served set is never
  // empty.
  if (!volumes || volumes->empty()) volumes = URLs{std::filesystem::path("/")};
  // The set drops duplicate roots and replaces the host's set whole; this may run on the
  // platform's thread.
  controller_.setDirectoryURLs(std::set<std::filesystem::path>(volumes->begin(), volumes->end()));
}

std::string HarborliftFinderSync::mainAppBundleIdentifier() {
  // A missing extension identifier is passed as empty text; the result drives the menu title, the
  // App Group container and the notification name.
  return Inbox::containingAppBundleIdentifier(platform_.bundleIdentifier().value_or(""));
}

HarborliftFinderSync::URLs HarborliftFinderSync::selectedFolders() {
  URLs folders;
  for (const auto& url : controller_.selectedItemURLs().value_or(URLs{})) {
    // Only entries read as directories count: false and absent (unreadable) both compare unequal
    // to true. Files and unreadable items are dropped, and the selection's order is kept.
    if (platform_.isDirectory(url) == true) folders.push_back(url);
  }
  return folders;
}

HarborliftFinderSync::URLs HarborliftFinderSync::targetedFolder() {
  const auto targeted = controller_.targetedURL();
  // Yields at most one folder, under the same rule as the selection: read as a directory, not
  // merely present.
  if (targeted && platform_.isDirectory(*targeted) == true) return {*targeted};
  return {};
}

HarborliftFinderSync::URLs HarborliftFinderSync::folderURLs(FinderMenuKind kind) {
  switch (kind) {
    case FinderMenuKind::contextualMenuForItems:
      return selectedFolders();
    case FinderMenuKind::contextualMenuForContainer:
    case FinderMenuKind::contextualMenuForSidebar:
      return targetedFolder();
    // The toolbar menu and any value outside the four kinds offer no folder, hence no menu.
    case FinderMenuKind::toolbarItemMenu:
      break;
  }
  return {};
}

std::optional<Menu> HarborliftFinderSync::menuForMenuKind(FinderMenuKind kind) {
  URLs folders = folderURLs(kind);
  // Returns before touching pendingDirectories_, so a menu without folders leaves the folders
  // remembered by an earlier menu in place for the action.
  if (folders.empty()) return std::nullopt;
  {
    std::lock_guard lock(pendingLock_);
    // Copied under the lock because the action may run on another thread. The action never clears
    // it, so later actions without a carrying item reuse it.
    pendingDirectories_ = folders;
  }
  MenuItem item;
  item.title = Inbox::menuTitle(mainAppBundleIdentifier());
  item.action = kBackupAction;
  item.target = this;
  item.representedObject = std::move(folders);
  item.image = menuItemImage();
  return Menu{"", {std::move(item)}};
}

HarborliftFinderSync::URLs HarborliftFinderSync::resolveFolderURLs(const MenuItem* sender) {
  URLs folders;
  // The item's own folders come first and are taken as carried, with no directory check. A null
  // sender or an item without a list falls through.
  if (sender != nullptr && sender->representedObject) folders = *sender->representedObject;
  if (folders.empty()) {
    std::lock_guard lock(pendingLock_);
    folders = pendingDirectories_;
  }
  if (folders.empty()) folders = selectedFolders();
  if (folders.empty()) folders = targetedFolder();
  // Each later source is consulted only while the list is still empty; duplicates are removed
  // last, whatever the source.
  return uniqueByStandardizedPath(folders);
}

bool HarborliftFinderSync::backupWithHarborlift(const MenuItem* sender) {
  const URLs folders = resolveFolderURLs(sender);
  if (folders.empty()) {
    platform_.log("[HarborliftFinderSync] Menu action had no folder");
    return false;
  }
  const std::string mainId = mainAppBundleIdentifier();
  const auto container = Inbox::containerURL(Inbox::appGroupIdentifier(mainId));
  if (!container) {
    platform_.log("[HarborliftFinderSync] App Group container is unavailable");
    return false;
  }
  int written = 0;
  // Each folder is written separately; a failure is logged and the others still go. The wake-up
  // and the launch follow when at least one write succeeded.
  for (const auto& folder : folders) {
    try {
      Inbox::writePath(urlPath(folder), *container);
      ++written;
    } catch (const std::exception& error) {
      platform_.log(std::string("[HarborliftFinderSync] Path write failed: ") + error.what());
    }
  }
  if (written == 0) return false;
  // Posted once per action, not once per folder, and only after all writes.
  platform_.postDarwinNotification(Inbox::darwinNotificationName(mainId));
  openContainingApp();
  return true;
}

std::optional<riro::platform::Image> HarborliftFinderSync::menuItemImage() {
  const auto resource = platform_.imageNamed(kIconResourceName);
  if (!resource) return std::nullopt;
  // A fresh 16x16 canvas; the resource is scaled into it whatever its own size.
  riro::platform::Image icon(static_cast<int>(kIconSize), static_cast<int>(kIconSize));
  icon.draw(*resource, 0, 0, kIconSize, kIconSize, CompositingOperation::sourceOver, 1.0);
  // sourceAtop paints white only where the drawn icon has coverage and keeps that alpha, so
  // transparent pixels stay transparent.
  if (isDarkInterfaceStyle()) {
    icon.fill(riro::platform::Color::white(), 0, 0, kIconSize, kIconSize,
              CompositingOperation::sourceAtop);
  }
  icon.setTemplate(false);
  return icon;
}

bool HarborliftFinderSync::isDarkInterfaceStyle() {
  const auto style = platform_.globalPreference("AppleInterfaceStyle");
  if (!style) return false;
  // Only a string value counts; numbers, booleans or other types mean the light style.
  const std::string* text = style->getIf<std::string>();
  return text != nullptr && equalsIgnoringCase(*text, "Dark");
}

std::filesystem::path HarborliftFinderSync::containingAppURL() {
  std::filesystem::path url = platform_.bundleURL();
  // A trailing slash would count as one more level.
  url = std::filesystem::path(urlPath(url));
  // Three levels up from the extension: for A.app/Contents/PlugIns/B.appex that gives A.app.
  for (int level = 0; level < 3; ++level) url = url.parent_path();
  if (url.extension() == ".app") return url;
  // When that is not an .app, the application registered for the main identifier wins; with none
  // registered, the computed location is returned anyway.
  return platform_.applicationURLForBundleIdentifier(mainAppBundleIdentifier()).value_or(url);
}

void HarborliftFinderSync::openContainingApp() {
  // The completion captures the platform, not this, and may run later on another thread; it only
  // logs.
  FinderSyncPlatform& platform = platform_;
  platform_.openApplication(containingAppURL(), /*activates=*/true,
                            [&platform](const std::optional<std::string>& error) {
                              if (error) {
                                platform.log("[HarborliftFinderSync] Failed to open Harborlift: " + *error);
                              }
                            });
}

}  // namespace harborlift
