#include "core/providers/RevisionPruning.hpp"

#include "core/providers/RevisionPruner.hpp"

namespace riro::RevisionPruning {

asio::awaitable<void> performPruneIfNeeded(std::string fileId, std::int64_t keepRecent, ShouldSkip shouldSkip,
                                           ListRevisions listRevisions, DeleteRevision deleteRevision) {
  // Calling a callback may throw before it yields an awaitable, so each call sits in the try.
  try {
    if (co_await shouldSkip(fileId)) co_return;
  } catch (...) {
    co_return;
  }
  std::vector<RevisionMetadata> revisions;
  try {
    revisions = co_await listRevisions(fileId);
  } catch (...) {
    co_return;
  }
  for (std::string& revisionId : RevisionPruner::revisionsToDelete(revisions, keepRecent)) {
    try {
      co_await deleteRevision(fileId, std::move(revisionId));
    } catch (...) {
      // One failed deletion does not stop the others.
    }
  }
}

}  // namespace riro::RevisionPruning
