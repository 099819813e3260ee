// The snapshots on one destination, and the records around them: everything a restore needs,
// kept on the destination itself and written through the back end's own operations, so that
// a machine with nothing but the disk (or the bucket) can restore from it.
//
// In the back end's application-data folder:
//   destination.json                  the destination's identity (DestinationIdentity)
//   roots/<root id>/root.json         whose top-level folder this is (RootRecord)
//   roots/<root id>/snapshots/<id>    one per backup (Snapshot), a zstd frame
//   roots/<root id>/trees/<h>/<hash>  one per distinct folder (SnapshotTree), a zstd frame,
//                                     named by the SHA-256 of its decompressed bytes
//   roots/<root id>/folders/<h>/<hash>  a snapshot's DestinationFolders, stored the same way
// docs/destination-format.md describes every field. A tree is written before any snapshot
// that names it, and a snapshot is stored whole or not at all, so a snapshot that exists is
// complete. Trees are never rewritten: one with the same hash holds the same bytes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/providers/VersionedStorage.hpp"
#include "core/snapshots/DestinationFolders.hpp"
#include "core/snapshots/DestinationIdentity.hpp"
#include "core/snapshots/RootRecord.hpp"
#include "core/snapshots/Snapshot.hpp"

namespace riro {

// The destination is not there or not set up: an unmounted disk's empty mount point, or a
// folder `harborlift destination set` never prepared. Nothing has been written.
class DestinationUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SnapshotRepository {
 public:
  static constexpr std::size_t kMaxRecordBytes = 64 << 20;

  // Writes the destination's identity when it has none yet (one being set up, or one written
  // before destinations had identities) and returns what is there. The back end's
  // application-data folder must exist; DestinationUnavailable otherwise.
  static asio::awaitable<DestinationIdentity> setUp(VersionedStorage& storage, TokenProvider& tokens,
                                                    bool caseInsensitive, std::int64_t nowNs);

  // Opens the repository of a destination that has an identity. DestinationUnavailable when
  // it has no application-data folder or no identity; SnapshotFormatError when the identity
  // does not decode; StorageError as the back end fails.
  static asio::awaitable<std::unique_ptr<SnapshotRepository>> open(VersionedStorage& storage, TokenProvider& tokens);

  const DestinationIdentity& identity() const { return identity_; }
  VersionedStorage& storage() const { return *storage_; }
  TokenProvider& tokens() const { return *tokens_; }

  // Every folder record this process can read (on a shared disk, other users' are private),
  // with the problems met on the way (a record that does not decode is named, not fatal).
  struct Roots {
    std::vector<RootRecord> records;
    std::vector<std::string> problems;
  };
  asio::awaitable<Roots> roots();

  // Makes a new top-level folder for `owner` (its id and folder name are chosen here: the
  // base name of its source, or "name (2)", … when anything at the top of the destination
  // has that name already, letter case aside on a case-insensitive destination) and writes
  // its record. `adopt` names an existing top-level folder to take over instead (one that a
  // backup made before folders had records).
  asio::awaitable<RootRecord> createRoot(RootRecord owner, std::optional<std::string> adopt = std::nullopt);

  // The item identifier of a root's top-level folder.
  std::string folderItem(const RootRecord& root) const { return root.folderName; }

  // The snapshots of `root`, oldest first, with the problems met (one that does not decode).
  struct Snapshots {
    std::vector<Snapshot> snapshots;
    std::vector<std::string> problems;
  };
  asio::awaitable<Snapshots> snapshots(const RootRecord& root);

  // The newest snapshot of `root` by its id (ids begin with their start time), reading only
  // as many as it takes to find one that decodes; the problems met on the way are added to
  // `problems`. A clock set back may make it not the newest by time: a backup then compares
  // against an older state, which costs copies, not correctness.
  asio::awaitable<std::optional<Snapshot>> newest(const RootRecord& root, std::vector<std::string>& problems);

  // A tree by its hash; SnapshotFormatError when the stored bytes do not hash to it or do not
  // decode, StorageError::notFound when it is not there.
  asio::awaitable<SnapshotTree> readTree(const RootRecord& root, const platform::Sha256Digest& hash);

  // Stores the encoded tree `bytes` under its hash, unless it is there already.
  asio::awaitable<void> writeTree(const RootRecord& root, const platform::Sha256Digest& hash, std::string bytes);

  // A snapshot's folder list by its hash, and stored under its hash; as trees.
  asio::awaitable<DestinationFolders> readFolders(const RootRecord& root, const platform::Sha256Digest& hash);
  asio::awaitable<void> writeFolders(const RootRecord& root, const platform::Sha256Digest& hash, std::string bytes);

  // Stores the snapshot; its trees must be stored already.
  asio::awaitable<void> writeSnapshot(const RootRecord& root, const Snapshot& snapshot);

  // A fresh identifier for a snapshot started at `timeNs`: 16 hexadecimal digits, the first 9
  // the second it started.
  static std::string newSnapshotID(std::int64_t timeNs);

 private:
  SnapshotRepository(VersionedStorage& storage, TokenProvider& tokens, DestinationIdentity identity)
      : storage_(&storage), tokens_(&tokens), identity_(std::move(identity)) {}

  // A folder below the application-data folder, made when missing.
  asio::awaitable<std::string> folder(const std::vector<std::string>& path, bool create);
  asio::awaitable<std::optional<std::string>> readRecord(std::string folderID, std::string name);
  asio::awaitable<void> writeRecord(std::string folderID, std::string name, std::string bytes);
  // A content-addressed record of `store` ("trees", "folders"; `what` names one in messages):
  // its decompressed bytes, checked against the hash; and one stored unless it is there already.
  asio::awaitable<std::string> readObject(const RootRecord& root, std::string_view store, std::string_view what,
                                          const platform::Sha256Digest& hash);
  asio::awaitable<void> writeObject(const RootRecord& root, std::string_view store, const platform::Sha256Digest& hash,
                                    std::string bytes);
  asio::awaitable<std::vector<ProviderItem>> snapshotItems(const RootRecord& root);
  asio::awaitable<std::optional<Snapshot>> readSnapshot(const RootRecord& root, const ProviderItem& item,
                                                        std::vector<std::string>& problems);

  VersionedStorage* storage_;
  TokenProvider* tokens_;
  DestinationIdentity identity_;
  std::map<std::string, std::string> folders_;  // folder path under the application-data folder -> id
};

}  // namespace riro
