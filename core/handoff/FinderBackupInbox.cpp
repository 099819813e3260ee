/*
 * Implements the inbox's naming rules and both its producer and consumer sides. Producers go
 * through writeEntry, which creates the inbox, refuses a symbolic link in its place, and writes
 * one atomically created file named by a fresh UUID plus the suffix of its kind. Consumers pass
 * the inbox and a suffix to drainFiles and keep only entries that were read and are non-empty;
 * path entries must also be valid UTF-8.
 */
#include "core/handoff/FinderBackupInbox.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/DrainFiles.hpp"
#include "platform/GroupContainer.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/Uuid.hpp"

namespace riro::FinderBackupInbox {
namespace {

constexpr std::string_view kExtensionSuffix = ".FinderSync";
constexpr std::string_view kGroupBase = "group.com.quillbeam.Harborlift";

std::filesystem::path writeEntry(std::span<const std::uint8_t> contents, std::string_view suffix,
                                 const std::filesystem::path& container) {
  const std::filesystem::path inbox = inboxDirectory(container);
  // create_directories succeeds when the inbox already exists, including as a link to a directory,
  // so the link check has to come after it.
  std::filesystem::create_directories(inbox);
  // Drains never follow a link in place of the inbox, so an entry written through one would
  // never be taken: fail now, where the failure is seen.
  if (std::filesystem::is_symlink(inbox)) {
    throw std::filesystem::filesystem_error(
        "the inbox is a symbolic link", inbox,
        std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  // The random name keeps concurrent writers from colliding without any lock.
  const std::filesystem::path entry = inbox / (platform::makeUuidString() + std::string(suffix));
  platform::writeFileAtomically(entry, contents);
  return entry;
}

}  // namespace

std::string containingAppBundleIdentifier(std::string_view extensionBundleIdentifier) {
  if (extensionBundleIdentifier.ends_with(kExtensionSuffix)) {
    extensionBundleIdentifier.remove_suffix(kExtensionSuffix.size());
  }
  return std::string(extensionBundleIdentifier);
}

std::string appGroupIdentifier(std::string_view mainAppBundleIdentifier) {
  // Order matters: ".mas.debug" is tried first because such an identifier also ends in ".debug",
  // which would otherwise pick the plain debug group. Example: an identifier ending in
  // ".app.mas.debug" yields the group base followed by ".mas.debug".
  for (const std::string_view variant : {".mas.debug", ".mas", ".debug"}) {
    if (mainAppBundleIdentifier.ends_with(variant)) return std::string(kGroupBase) + std::string(variant);
  }
  return std::string(kGroupBase);
}

std::string menuTitle(std::string_view mainAppBundleIdentifier) {
  // The test is a substring search, so a ".mas.debug" build also gets the ".mas" title.
  return mainAppBundleIdentifier.find(".mas") != std::string_view::npos ? "Send to Harborlift MAS"
                                                                        : "Send to Harborlift";
}

std::string darwinNotificationName(std::string_view mainAppBundleIdentifier) {
  return std::string(mainAppBundleIdentifier) + "." + std::string(darwinNotificationSuffix);
}

std::optional<std::filesystem::path> containerURL(std::string_view groupIdentifier) {
  return platform::groupContainerDirectory(groupIdentifier);
}

std::filesystem::path inboxDirectory(const std::filesystem::path& container) {
  return container / std::string(directoryName);
}

std::filesystem::path writePath(std::string_view path, const std::filesystem::path& container) {
  // The path's characters are passed on as their bytes without copying, so the entry holds the
  // text exactly as given.
  return writeEntry(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()),
                    pathEntrySuffix, container);
}

std::filesystem::path writeBookmark(std::span<const std::uint8_t> bookmark,
                                    const std::filesystem::path& container) {
  return writeEntry(bookmark, bookmarkEntrySuffix, container);
}

std::vector<std::string> drainPaths(const std::filesystem::path& container) {
  std::vector<std::string> paths;
  for (auto& entry : platform::drainFiles(inboxDirectory(container), pathEntrySuffix, maxEntryBytes)) {
    // An entry that failed to read, is empty or is not valid UTF-8 yields no path.
    if (!entry || entry->empty() || !platform::isValidUtf8(*entry)) continue;
    paths.emplace_back(entry->begin(), entry->end());
  }
  return paths;
}

std::vector<std::vector<std::uint8_t>> drainBookmarks(const std::filesystem::path& container) {
  std::vector<std::vector<std::uint8_t>> bookmarks;
  for (auto& entry :
       platform::drainFiles(inboxDirectory(container), bookmarkEntrySuffix, maxEntryBytes)) {
    // Bookmark bytes are opaque, so only unread and empty entries are skipped, with no check on
    // their content.
    if (entry && !entry->empty()) bookmarks.push_back(std::move(*entry));
  }
  return bookmarks;
}

}  // namespace riro::FinderBackupInbox
