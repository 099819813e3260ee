// The hand-off inbox: the one channel from the file-manager extension to the main application.
//
// The producer writes one small file per folder into `<container>/FinderBackupInbox/` and then
// posts the wake-up notification named by darwinNotificationName(); the consumer drains the
// directory at start and on every wake-up. Entries are named by a fresh upper-case UUID
// followed by ".path" (a folder's path as UTF-8, no framing) or ".bookmark" (opaque bytes).
// Stateless and lock-free: random names keep writers apart, atomic writes keep drains from
// seeing half an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace riro::FinderBackupInbox {

inline constexpr std::string_view directoryName = "FinderBackupInbox";
inline constexpr std::string_view darwinNotificationSuffix = "finderBackupDarwin";

inline constexpr std::string_view pathEntrySuffix = ".path";
inline constexpr std::string_view bookmarkEntrySuffix = ".bookmark";
// No genuine entry comes near this; a larger one is treated as garbage and removed unread.
inline constexpr std::size_t maxEntryBytes = 1 << 20;

// --- Identifier rules (case-sensitive, no other input needed) ---

// The extension's identifier without its trailing ".FinderSync"; any other text unchanged.
std::string containingAppBundleIdentifier(std::string_view extensionBundleIdentifier);

// The group of the main application's build variant, decided by suffix alone: ".mas.debug",
// ".mas", ".debug", else the release group.
std::string appGroupIdentifier(std::string_view mainAppBundleIdentifier);

// "Send to Harborlift MAS" when the identifier contains ".mas" anywhere, else
// "Send to Harborlift".
std::string menuTitle(std::string_view mainAppBundleIdentifier);

// The identifier, ".", then darwinNotificationSuffix.
std::string darwinNotificationName(std::string_view mainAppBundleIdentifier);

// --- Locations ---

// The group container's root directory; absent when this process has none for the group.
std::optional<std::filesystem::path> containerURL(std::string_view groupIdentifier);

// `<container>/FinderBackupInbox`.
std::filesystem::path inboxDirectory(const std::filesystem::path& container);

// --- Producer ---

// Writes one path entry holding `path`'s bytes exactly as given. Creates the inbox directory
// (and missing parents) first. Throws the file system's error (std::filesystem::filesystem_error
// or std::system_error); on failure no entry is visible. A symbolic link in place of the inbox
// directory is refused (ELOOP), as drains would never take an entry behind it. Returns the
// entry's location, for a consumer that tells its own entries apart.
std::filesystem::path writePath(std::string_view path, const std::filesystem::path& container);

// Writes one bookmark entry holding `bookmark` unchanged. Fails and returns as writePath does.
std::filesystem::path writeBookmark(std::span<const std::uint8_t> bookmark,
                                    const std::filesystem::path& container);

// --- Consumer ---

// Takes every path entry out of the inbox, in ascending order of entry names, and returns the
// non-empty, well-formed UTF-8 ones. Every entry reached is removed, including those that
// yield nothing (unreadable, empty, ill-formed, larger than maxEntryBytes, symbolic links).
// Items of another kind, directories and special files are left alone. Never throws; a
// missing inbox gives an empty list and is not created.
std::vector<std::string> drainPaths(const std::filesystem::path& container);

// Takes every bookmark entry out of the inbox; empty ones yield nothing. Otherwise as
// drainPaths.
std::vector<std::vector<std::uint8_t>> drainBookmarks(const std::filesystem::path& container);

}  // namespace riro::FinderBackupInbox
