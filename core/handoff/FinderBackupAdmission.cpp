/*
 * Converts the admission enumeration to and from the name of its case.
 */
#include "core/handoff/FinderBackupAdmission.hpp"

namespace riro {

std::string_view toString(FinderBackupAdmission admission) {
  switch (admission) {
    case FinderBackupAdmission::selectExisting:
      return "selectExisting";
    case FinderBackupAdmission::addToCatalog:
      return "addToCatalog";
  }
  // Reached only by a value outside both cases, which falls back to adding.
  return "addToCatalog";
}

std::optional<FinderBackupAdmission> finderBackupAdmissionFromString(std::string_view text) {
  if (text == "selectExisting") return FinderBackupAdmission::selectExisting;
  if (text == "addToCatalog") return FinderBackupAdmission::addToCatalog;
  return std::nullopt;
}

}  // namespace riro
