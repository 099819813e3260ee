// Pruning the revisions a backup run left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/providers/StorageProvider.hpp"

namespace riro {

// Prunes each of `fileIDs` to the `keepRecent` most recent kept revisions (plus those kept
// forever) with RevisionPruning, when `provider` keeps revisions (RevisionKeeping); does
// nothing otherwise. Never fails: a file whose revisions cannot be listed keeps them all.
asio::awaitable<void> pruneRevisions(StorageProvider& provider, TokenProvider& tokenProvider,
                                     const std::vector<std::string>& fileIDs, std::int64_t keepRecent);

}  // namespace riro
