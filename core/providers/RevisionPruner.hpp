// Which stored revisions of one file to delete.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/providers/RevisionMetadata.hpp"

namespace riro::RevisionPruner {

// Keeps the `keepRecent` newest revisions and every pinned one, and yields the ids of the rest
// in input order. Newest means latest modifiedTime (parseInternetDateTime; unusable times are
// the distant past); equal times rank by input order, earlier first. Keeping is by id, so
// every revision that shares a kept id is kept, and a pinned revision among the newest takes
// one of their places. A `keepRecent` below 1 deletes nothing.
std::vector<std::string> revisionsToDelete(std::span<const RevisionMetadata> from, std::int64_t keepRecent);

}  // namespace riro::RevisionPruner
