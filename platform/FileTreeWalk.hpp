// A depth-first walk of a directory tree that never follows a symbolic link.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileStatus.hpp"

namespace riro::platform {

struct FileTreeEntry {
  // Relative to the walked root, "/"-separated, never empty.
  std::string relativePath;
  FileStatus status;
};

struct FileTreeVisitor {
  // Every entry below the root, a directory before its contents, names in byte order within
  // a directory. Symbolic links and special files are reported as such and never entered.
  std::function<void(const FileTreeEntry&)> entry;
  // A directory that could not be opened or listed (the root included, with an empty relative
  // path); the walk goes on with its siblings.
  std::function<void(const std::string& relativePath, const std::error_code&)> unreadableDirectory;
};

// Walks everything below `root` (itself opened without following a symbolic link in its last
// component). Uses one open descriptor per level of depth.
void walkFileTree(const std::filesystem::path& root, const FileTreeVisitor& visitor);

// What walkFileTree would report, in the same order.
struct FileTreeListing {
  std::vector<FileTreeEntry> entries;
  std::vector<std::pair<std::string, std::error_code>> unreadableDirectories;
};

// The same walk on up to `threads` threads, which share out the folders directly below
// `root`: listing a large tree is mostly waiting on the file system's lookups, which run
// side by side.
FileTreeListing listFileTree(const std::filesystem::path& root, unsigned threads);

}  // namespace riro::platform
