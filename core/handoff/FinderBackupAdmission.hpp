// What the main application does with a folder handed over through the inbox.
#pragma once

#include <optional>
#include <string_view>

namespace riro {

// Plain enumeration: equal when the same case, hashable through std::hash.
enum class FinderBackupAdmission {
  selectExisting,  // the folder is already in the catalogue; select its entry
  addToCatalog,    // the folder is new; add it
};

// "selectExisting" / "addToCatalog".
std::string_view toString(FinderBackupAdmission admission);
std::optional<FinderBackupAdmission> finderBackupAdmissionFromString(std::string_view text);

}  // namespace riro
