// The main application's side of a hand-off: take the folders out of the inbox and decide.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/handoff/FinderBackupAdmission.hpp"
#include "tools/harborlift/FolderCatalog.hpp"

namespace harborlift {

struct Admission {
  riro::FinderBackupAdmission decision;
  std::string path;  // canonical
};

// Drains the path entries of `container`'s inbox and decides each folder against `catalog`,
// adding the new ones to it. Each decision is printed on standard output as it is taken
// ("addToCatalog <path>", or a JSON object with "decision" and "path" per line) and returned.
std::vector<Admission> admitHandedOverFolders(const std::filesystem::path& container,
                                              FolderCatalog& catalog, bool json);

}  // namespace harborlift
