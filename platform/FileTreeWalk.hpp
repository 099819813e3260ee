// A depth-first walk of a directory tree that never follows a symbolic link.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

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

}  // namespace riro::platform
