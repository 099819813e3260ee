// What a storage back end that keeps earlier revisions of files offers beyond StorageProvider:
// listing them and deleting one (downloading one is StorageProvider::downloadFile with a
// revision identifier).
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/providers/RevisionMetadata.hpp"
#include "core/providers/TokenProvider.hpp"

namespace riro {

// Errors as StorageProvider's; an unknown file or revision is StorageError::notFound().
class RevisionKeeping {
 public:
  virtual ~RevisionKeeping() = default;

  // The kept revisions of `fileID`, in any order.
  virtual asio::awaitable<std::vector<RevisionMetadata>> listRevisions(std::string fileID,
                                                                       TokenProvider& tokenProvider) = 0;
  virtual asio::awaitable<void> deleteRevision(std::string fileID, std::string revisionID,
                                               TokenProvider& tokenProvider) = 0;
};

}  // namespace riro
