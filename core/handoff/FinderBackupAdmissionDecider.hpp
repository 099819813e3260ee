// Whether a handed-over folder is already in the backup catalogue.
#pragma once

#include <concepts>
#include <ranges>
#include <string>
#include <string_view>

#include "core/handoff/FinderBackupAdmission.hpp"

namespace riro::FinderBackupAdmissionDecider {

// Compares texts as the catalogue does: whole-text equality under Unicode canonical
// equivalence and nothing else (case, trailing slashes, "." and ".." all count).
class CanonicalPathMatcher {
 public:
  explicit CanonicalPathMatcher(std::string_view canonicalPath);
  bool matches(std::string_view candidate) const;

 private:
  std::string path_;
  std::string normalizedPath_;
};

// selectExisting when some element of `catalogCanonicalPaths` (any range of texts: a list, a
// set, a view) equals `canonicalPath`, else addToCatalog. Both are in the caller's canonical
// form; this compares only the texts given. Stops at the first match.
template <std::ranges::input_range Paths>
  requires std::convertible_to<std::ranges::range_reference_t<Paths>, std::string_view>
FinderBackupAdmission decide(std::string_view canonicalPath, Paths&& catalogCanonicalPaths) {
  // A set holding the very same bytes answers without a walk.
  if constexpr (requires { catalogCanonicalPaths.contains(std::string(canonicalPath)); }) {
    if (catalogCanonicalPaths.contains(std::string(canonicalPath))) {
      return FinderBackupAdmission::selectExisting;
    }
  }
  const CanonicalPathMatcher matcher(canonicalPath);
  for (auto&& element : catalogCanonicalPaths) {
    if (matcher.matches(std::string_view(element))) return FinderBackupAdmission::selectExisting;
  }
  return FinderBackupAdmission::addToCatalog;
}

}  // namespace riro::FinderBackupAdmissionDecider
