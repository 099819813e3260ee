// The one interface through which the library talks to a storage back end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/providers/FileMetadata.hpp"
#include "core/providers/ProviderItem.hpp"
#include "core/providers/TokenProvider.hpp"

namespace riro {

// Every operation is a coroutine: it fails by throwing through co_await, with StorageError
// where the kind is known (a missing item is StorageError::notFound(), a refusal forbidden(),
// an abort cancelled(), a transport failure network() wrapping the transport's error) and the
// platform's own error for local files. Each takes the TokenProvider that authorises its
// requests; it must outlive the operation. Every other argument is taken by value, so an
// operation never refers to the caller's temporaries after it has started.
//
// An absent parentID or targetParentID names the top level of the storage the provider works
// in. Operations may be called from any task; an implementation that holds state guards it
// itself (the interface demands no serialisation).
class StorageProvider {
 public:
  // Fraction of an upload done, 1.0 once complete. May be empty.
  using UploadProgress = std::function<void(double fraction)>;
  // Bytes of a download written so far. May be empty.
  using DownloadProgress = std::function<void(std::int64_t bytesWritten)>;

  virtual ~StorageProvider() = default;

  // Stores the local file under `parentID` and yields its remote identifier. With
  // `existingFileID` the upload replaces that file and yields the same identifier;
  // `existingEtag` is the version tag the caller last saw of it. The remote name is
  // `remoteFileName` when given, else the local file's last path component.
  virtual asio::awaitable<std::string> uploadFile(std::filesystem::path localURL,
                                                  std::optional<std::string> parentID,
                                                  TokenProvider& tokenProvider, UploadProgress progress,
                                                  std::optional<std::string> existingFileID = std::nullopt,
                                                  std::optional<std::string> existingEtag = std::nullopt,
                                                  std::optional<std::string> remoteFileName = std::nullopt) = 0;

  // Yields the identifier of a new folder named `name` under `parentID`.
  virtual asio::awaitable<std::string> createFolder(std::string name, std::optional<std::string> parentID,
                                                    TokenProvider& tokenProvider) = 0;

  // Whether an item with `remoteID` still exists; an unknown identifier yields false.
  virtual asio::awaitable<bool> validate(std::string remoteID, TokenProvider& tokenProvider) = 0;

  // The direct children of `parentID`, files and folders alike.
  virtual asio::awaitable<std::vector<ProviderItem>> listChildren(std::optional<std::string> parentID,
                                                                  TokenProvider& tokenProvider) = 0;

  // Removes the item; an unknown identifier fails with notFound. (`delete` is a keyword.)
  virtual asio::awaitable<void> delete_(std::string remoteID, TokenProvider& tokenProvider) = 0;

  // Writes the content of `fileID` (of `revisionID`, the current revision when absent) to the
  // local file `to`; `progress` receives the bytes written so far. Unknown: notFound.
  virtual asio::awaitable<void> downloadFile(std::string fileID, std::filesystem::path to,
                                             std::optional<std::string> revisionID, TokenProvider& tokenProvider,
                                             DownloadProgress progress) = 0;

  // The identifier of a direct child of `parentID` named exactly `named` that is a folder,
  // respectively a file; absent when there is none.
  virtual asio::awaitable<std::optional<std::string>> searchFolder(std::string named,
                                                                   std::optional<std::string> parentID,
                                                                   TokenProvider& tokenProvider) = 0;
  // By default: listChildren(parentID), then ProviderChildLookup::firstFileID. A failing
  // listing fails the search with the listing's own error.
  virtual asio::awaitable<std::optional<std::string>> searchFile(std::string named,
                                                                 std::optional<std::string> parentID,
                                                                 TokenProvider& tokenProvider);

  // The item's metadata; unknown: notFound.
  virtual asio::awaitable<FileMetadata> getFileMetadata(std::string fileID, TokenProvider& tokenProvider) = 0;

  // Copies the folder `sourceID` into `targetParentID` and yields the copy's identifier; a
  // source that is unknown or not a folder fails with notFound.
  virtual asio::awaitable<std::string> copyFolder(std::string sourceID, std::optional<std::string> targetParentID,
                                                  TokenProvider& tokenProvider) = 0;

  // Whether `fileID` is the service's private application-data folder.
  virtual asio::awaitable<bool> isAppDataFolder(std::string fileID, TokenProvider& tokenProvider) = 0;
};

}  // namespace riro
