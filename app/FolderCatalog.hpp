// The stand-in for the main application's backup catalogue: a UTF-8 file of canonical folder
// paths, one per line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/handoff/FinderBackupAdmission.hpp"

namespace harborlift {

// The canonical form the catalogue stores: absolute, symbolic links resolved as far as the
// path exists, "." and ".." removed, no trailing slash.
std::string canonicalFolderPath(const std::string& path);

class FolderCatalog {
 public:
  // Reads `file`. A missing file is an empty catalogue when `mustExist` is false; otherwise,
  // and for a file that cannot be read to its end, throws AppError naming it.
  static FolderCatalog load(const std::filesystem::path& file, bool mustExist);

  const std::vector<std::string>& paths() const { return paths_; }

  // The admission decision for `canonicalPath` against the current paths.
  riro::FinderBackupAdmission decide(const std::string& canonicalPath) const;

  // Appends `canonicalPath` and rewrites the file atomically. A path holding a line break
  // cannot be stored one per line: AppError, and the file is left as it was.
  void add(const std::string& canonicalPath);

 private:
  explicit FolderCatalog(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
  std::vector<std::string> paths_;
};

}  // namespace harborlift
