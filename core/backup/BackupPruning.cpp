/*
 * Prunes each listed file's revisions with RevisionPruning, one file after another, when the
 * provider implements RevisionKeeping; any other provider is left untouched.
 */
#include "core/backup/BackupPruning.hpp"

#include "core/providers/RevisionKeeping.hpp"
#include "core/providers/RevisionPruning.hpp"

namespace riro {

asio::awaitable<void> pruneRevisions(StorageProvider& provider, TokenProvider& tokenProvider,
                                     const std::vector<std::string>& fileIDs, std::int64_t keepRecent) {
  auto* revisions = dynamic_cast<RevisionKeeping*>(&provider);
  if (revisions == nullptr) co_return;
  for (const std::string& fileID : fileIDs) {
    // The first callback answers false for any ID; the other two list and delete revisions through
    // the provider, using the caller's token provider.
    co_await RevisionPruning::performPruneIfNeeded(
        fileID, keepRecent, [](std::string) -> asio::awaitable<bool> { co_return false; },
        [revisions, &tokenProvider](std::string id) { return revisions->listRevisions(std::move(id), tokenProvider); },
        [revisions, &tokenProvider](std::string id, std::string revisionID) {
          return revisions->deleteRevision(std::move(id), std::move(revisionID), tokenProvider);
        });
  }
}

}  // namespace riro
