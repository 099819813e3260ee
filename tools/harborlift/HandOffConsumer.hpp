// The main application's side of a hand-off: take the folders out of the inbox and decide.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/handoff/FinderBackupAdmission.hpp"
#include "app/FolderCatalog.hpp"

namespace harborlift {

struct Admission {
  riro::FinderBackupAdmission decision;
  std::string path;  // canonical
};

struct HandOffResult {
  std::vector<Admission> admissions;  // in the order taken
  int failures = 0;                   // folders that could not be added to the catalogue
  std::set<std::string> keptEntries;  // names of the inbox entries that hold them again
};

// Drains the path entries of `container`'s inbox and decides each folder against `catalog`,
// adding the new ones to it. Each decision is printed on standard output once it stands
// ("addToCatalog <path>", or a JSON object with "decision" and "path" per line) and returned.
//
// A handed-over folder is never lost: when the catalogue cannot take a new folder, the folder
// goes back into the inbox for a later drain, nothing is printed on standard output for it,
// standard error names it and the failure, and it counts in `failures` (and its new entry in
// `keptEntries`).
HandOffResult admitHandedOverFolders(const std::filesystem::path& container,
                                     FolderCatalog& catalog, bool json);

// Throws the ToolError a consumer ends with when `failures` folders wait in the inbox because
// `catalog` could not take them; nothing when there are none.
void endIfFoldersWait(int failures, const std::filesystem::path& catalog);

// Names of the inbox entries a path drain would take (regular files and links ending in
// ".path"); empty when there is no readable inbox.
std::set<std::string> pathEntriesWaiting(const std::filesystem::path& container);

}  // namespace harborlift
