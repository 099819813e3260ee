// The whole provider interface against memory: a tiny storage tree whose items carry the
// identifiers "mock-1", "mock-2", ... File contents are not kept.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/Date.hpp"
#include "core/providers/StorageProvider.hpp"

namespace riro {

// Safe to use from several threads and tasks at once: one mutex guards all state, each
// operation reads and changes it in one step without suspending, and progress callbacks and
// file writes run with the mutex released. Listings are in creation order. The token provider
// is never consulted. The only error it raises itself is StorageError::notFound();
// downloadFile also passes on the platform's error for the local file.
class MockStorageProvider final : public StorageProvider {
 public:
  // Modification times come from the wall clock.
  MockStorageProvider();
  // Modification times come from `clock`.
  explicit MockStorageProvider(std::function<Date()> clock);

  // Reuses `existingFileID` when given (its parent stays as it was, or none for an identifier
  // that had none, so such an item is found by validate but listed nowhere), else makes a new
  // identifier under `parentID`. The item and its metadata (modified now, size and media type
  // absent) replace whatever was stored. Reads no file, ignores `existingEtag`, reports 1.0.
  asio::awaitable<std::string> uploadFile(std::filesystem::path localURL, std::optional<std::string> parentID,
                                          TokenProvider& tokenProvider, UploadProgress progress,
                                          std::optional<std::string> existingFileID = std::nullopt,
                                          std::optional<std::string> existingEtag = std::nullopt,
                                          std::optional<std::string> remoteFileName = std::nullopt) override;
  // Accepts a parent that does not exist and a name another folder already has.
  asio::awaitable<std::string> createFolder(std::string name, std::optional<std::string> parentID,
                                            TokenProvider& tokenProvider) override;
  asio::awaitable<bool> validate(std::string remoteID, TokenProvider& tokenProvider) override;
  // Items whose recorded parent is `parentID` (absent matches absent only), in creation order.
  asio::awaitable<std::vector<ProviderItem>> listChildren(std::optional<std::string> parentID,
                                                          TokenProvider& tokenProvider) override;
  // Children of a deleted folder stay, still naming it as their parent.
  asio::awaitable<void> delete_(std::string remoteID, TokenProvider& tokenProvider) override;
  // Replaces `to` with an empty file through an atomic write, then reports 0. A `to` that is a
  // directory or cannot be written fails with the platform's error and replaces nothing.
  asio::awaitable<void> downloadFile(std::string fileID, std::filesystem::path to,
                                     std::optional<std::string> revisionID, TokenProvider& tokenProvider,
                                     DownloadProgress progress) override;
  asio::awaitable<std::optional<std::string>> searchFolder(std::string named, std::optional<std::string> parentID,
                                                           TokenProvider& tokenProvider) override;
  asio::awaitable<std::optional<std::string>> searchFile(std::string named, std::optional<std::string> parentID,
                                                         TokenProvider& tokenProvider) override;
  asio::awaitable<FileMetadata> getFileMetadata(std::string fileID, TokenProvider& tokenProvider) override;
  // A copy of the folder alone (children are not copied), with the source's metadata (if any)
  // re-stamped with the new identifier and now.
  asio::awaitable<std::string> copyFolder(std::string sourceID, std::optional<std::string> targetParentID,
                                          TokenProvider& tokenProvider) override;
  // Always false.
  asio::awaitable<bool> isAppDataFolder(std::string fileID, TokenProvider& tokenProvider) override;

 private:
  struct Entry {
    ProviderItem item;
    std::optional<FileMetadata> metadata;
    // Whether the item has a parent entry at all; an item without one is listed nowhere.
    bool hasParent = false;
    std::optional<std::string> parentID;
    std::uint64_t creation = 0;  // orders listings
  };

  std::string makeIdentifierLocked();
  std::vector<ProviderItem> childrenOf(const std::optional<std::string>& parentID) const;

  const std::function<Date()> clock_;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
  std::int64_t counter_ = 0;                        // guarded by mutex_: number of the last identifier
  std::uint64_t creations_ = 0;                     // guarded by mutex_
};

}  // namespace riro
