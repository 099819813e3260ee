// A storage back end that a snapshot can rely on: it names every content it stores by an
// item and a revision that keep naming exactly those bytes, moves bytes through sources and
// sinks (so they are hashed on the way and holes stay holes), never loses a content it
// replaces or takes out of the tree (it becomes a revision, until pruned), and has a lock
// that every writer takes.
//
// Beyond StorageProvider: the backup and restore runs need it; StorageProvider's own
// operations stay as they are for every other caller.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <asio/awaitable.hpp>

#include "core/providers/ContentSource.hpp"
#include "core/providers/RevisionKeeping.hpp"
#include "core/providers/StorageProvider.hpp"

namespace riro {

// Where a content was stored: the file item that holds it now and the revision that names it
// now and after it has been replaced.
struct StoredRevision {
  std::string fileID;
  std::string revisionID;
  friend bool operator==(const StoredRevision&, const StoredRevision&) = default;
};

// The destination cannot hold this one file (a name it does not allow, a file too large for
// it); the destination itself is fine and the next file may well go. what() says why.
class RejectedByDestination : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Held while a process writes to the destination; released when destroyed.
class DestinationLease {
 public:
  virtual ~DestinationLease() = default;
};

class VersionedStorage : public StorageProvider, public RevisionKeeping {
 public:
  // The folder of the destination's own records: never listed at the top level, and never a
  // name a backed-up folder can take.
  virtual std::string appDataFolderID() const = 0;

  // Takes the destination's writer lock, waiting for other writers (other processes, users
  // and machines) when `wait`; null when it is taken and `wait` is false.
  virtual asio::awaitable<std::unique_ptr<DestinationLease>> lockForWriting(bool wait) = 0;

  // Stores the content of `source` as the file `name` in `parentID`, replacing
  // `existingFileID` (or the file already named `name` there), whose content becomes a
  // revision. The source is read once, front to back, and its finish() is called before the
  // content is published: when it throws, nothing is stored and its error passes on
  // unchanged. Per-file refusals of the destination (a name it cannot hold, a file too large
  // for it) are RejectedByDestination; a folder in the way is forbidden.
  virtual asio::awaitable<StoredRevision> uploadContent(std::shared_ptr<ContentSource> source,
                                                        std::optional<std::string> parentID, std::string name,
                                                        std::optional<std::string> existingFileID,
                                                        TokenProvider& tokenProvider, UploadProgress progress) = 0;

  // Writes the content of `fileID` as revision `revisionID` (the current content's revision
  // included; the current content when absent) into `sink`, front to back, data only.
  // Unknown file or revision: notFound.
  virtual asio::awaitable<void> downloadContent(std::string fileID, std::optional<std::string> revisionID,
                                                std::shared_ptr<ContentSink> sink, TokenProvider& tokenProvider) = 0;

  // The revision that names the content `fileID` holds now.
  virtual asio::awaitable<std::string> currentRevision(std::string fileID, TokenProvider& tokenProvider) = 0;

  // Takes the item out of the tree; the content of every file in it stays, as a revision of
  // its file identifier, so snapshots that name it still restore. Unknown item: notFound.
  virtual asio::awaitable<void> retire(std::string itemID, TokenProvider& tokenProvider) = 0;

  // A token that changes whenever an item is added to, removed from or renamed in the folder
  // `folderID`; none when the back end cannot tell, or cannot tell yet (a change may be under
  // way). A run whose snapshot recorded the token it finds again need not list the folder.
  virtual asio::awaitable<std::optional<std::string>> folderVersion(std::string /*folderID*/, TokenProvider&) {
    co_return std::nullopt;
  }
};

}  // namespace riro
