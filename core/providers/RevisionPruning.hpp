// One pruning run over the stored revisions of one remote file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/providers/RevisionMetadata.hpp"

namespace riro::RevisionPruning {

// The caller binds these to a back end; they may fail by throwing, and are used only during
// the run.
using ShouldSkip = std::function<asio::awaitable<bool>(std::string fileId)>;
using ListRevisions = std::function<asio::awaitable<std::vector<RevisionMetadata>>(std::string fileId)>;
using DeleteRevision = std::function<asio::awaitable<void>(std::string fileId, std::string revisionId)>;

// Strictly sequential: asks whether to skip the file (true or a failure ends the run), lists
// its revisions (a failure ends the run), then deletes RevisionPruner::revisionsToDelete one at
// a time in order, going on past any deletion that fails. Never fails, whatever a callback
// throws (std::exception or not, an empty callback included), and reports nothing. It does
// not check for cancellation itself: a callback failing because of it counts as any failure.
asio::awaitable<void> performPruneIfNeeded(std::string fileId, std::int64_t keepRecent, ShouldSkip shouldSkip,
                                           ListRevisions listRevisions, DeleteRevision deleteRevision);

}  // namespace riro::RevisionPruning
