#include "core/handoff/FinderBackupAdmissionDecider.hpp"

#include "platform/UnicodeText.hpp"

namespace riro::FinderBackupAdmissionDecider {

CanonicalPathMatcher::CanonicalPathMatcher(std::string_view canonicalPath)
    : path_(canonicalPath), normalizedPath_(platform::toNfc(canonicalPath)) {}

bool CanonicalPathMatcher::matches(std::string_view candidate) const {
  // Byte equality settles almost every comparison; normalisation only runs when it cannot.
  if (candidate == path_ || candidate == normalizedPath_) return true;
  return platform::toNfc(candidate) == normalizedPath_;
}

}  // namespace riro::FinderBackupAdmissionDecider
