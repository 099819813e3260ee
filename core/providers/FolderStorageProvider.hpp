// A storage back end on a directory of a local or mounted file system (an external disk, a
// NAS mount): folders are directories, files are files, names are file names.
//
// Identifiers are paths relative to the destination, "/"-separated ("Docs/sub/x.txt"), so
// they stay the same across runs and processes. An identifier holding an empty, "." or ".."
// component, a NUL or a leading "/" names nothing (notFound), as does anything that is a
// symbolic link or a special file on the destination: they are never followed.
//
// The destination's own hidden area, ".harborlift" at its top, is its application-data folder
// (isAppDataFolder is true for its identifier ".harborlift" only). It is never listed and no
// item can be made in it. It holds:
//   partial/     uploads and folder copies being made; they appear under their real name
//                only once complete, by rename(2), so a reader never sees a partial file.
//   revisions/<file id>/<revision id>
//                the replaced contents of each file. A revision is a hard link to the
//                replaced file (or the file itself, moved, where hard links are not
//                supported), so it costs no copy; its modification time is the time its
//                content was stored, and its identifier is that time in nanoseconds since
//                the Unix epoch (with "-1", "-2", … added on a clash).
// An upload is renamed into place only once its content is on disk, and returns once the
// rename is too; uploads that finish together share those flushes (platform::GroupCommit),
// so many in flight cost little more than one.
// The modification time of every stored file is the time it was stored (source times are
// not carried over), which is what makes the revision times meaningful.
//
// Errors: a missing item is StorageError::notFound(), refused permission forbidden(), any
// other failure of the destination (EIO, ENOSPC, a vanished mount) network() wrapping the
// std::system_error. Failures of the local side (reading the file to upload, writing the
// file downloaded) are the platform's own errors, passed on unchanged; a local file that
// changes while it is uploaded is platform::SourceChangedError and stores nothing. A name
// that cannot be a file name ("", ".", "..", holding "/" or NUL) is std::invalid_argument.
//
// Thread safety: the provider holds no mutable state besides its worker threads, on which all
// file work runs; operations may run concurrently from any task. Two uploads replacing the
// same file at once both succeed, one after the other.
#pragma once

#include <filesystem>
#include <memory>

#include <asio/thread_pool.hpp>

#include "core/providers/RevisionKeeping.hpp"
#include "core/providers/StorageProvider.hpp"
#include "core/providers/StorageProviderCapabilities.hpp"

namespace riro {
namespace platform {
class GroupCommit;
}

class FolderStorageProvider final : public StorageProvider, public RevisionKeeping {
 public:
  static constexpr std::string_view hiddenAreaName = ".harborlift";

  // Works in `destination`, which must exist; its hidden area is made when missing. Throws
  // StorageError as the operations do (notFound when `destination` is not a directory).
  explicit FolderStorageProvider(std::filesystem::path destination, std::size_t workerThreads = 4);
  ~FolderStorageProvider() override;

  static StorageProviderCapabilities capabilities() {
    return StorageProviderCapabilities{.supportsAppDataFolder = true,
                                       .supportsServerSideCopy = true,
                                       .supportsRevisions = true,
                                       .maxFileSize = std::nullopt};
  }

  // Uploads worth having in flight at once: copies that finish together are flushed to disk
  // together (platform::GroupCommit), so the more there are, the fewer the flushes.
  static constexpr std::size_t suggestedParallelUploads = 256;

  const std::filesystem::path& destination() const { return root_; }

  // Removes partial uploads left by a process that died. Call it only while no other
  // process writes to this destination (the backup lock).
  void removeLeftoverPartials();

  // Replacing keeps the replaced content as a revision; an upload without `existingFileID`
  // onto a name a file already has replaces that file the same way. Progress is reported as
  // bytes are copied. A folder holding that name: forbidden.
  asio::awaitable<std::string> uploadFile(std::filesystem::path localURL, std::optional<std::string> parentID,
                                          TokenProvider& tokenProvider, UploadProgress progress,
                                          std::optional<std::string> existingFileID = std::nullopt,
                                          std::optional<std::string> existingEtag = std::nullopt,
                                          std::optional<std::string> remoteFileName = std::nullopt) override;
  // A folder of that name already there is yielded as it is; a file there: forbidden.
  asio::awaitable<std::string> createFolder(std::string name, std::optional<std::string> parentID,
                                            TokenProvider& tokenProvider) override;
  asio::awaitable<bool> validate(std::string remoteID, TokenProvider& tokenProvider) override;
  // Files and folders (no links or special files), in byte order of their names.
  asio::awaitable<std::vector<ProviderItem>> listChildren(std::optional<std::string> parentID,
                                                          TokenProvider& tokenProvider) override;
  // A folder goes with everything in it (links inside are removed, never followed); a file
  // goes with its revisions.
  asio::awaitable<void> delete_(std::string remoteID, TokenProvider& tokenProvider) override;
  // Writes `to` atomically (a temporary beside it, then rename).
  asio::awaitable<void> downloadFile(std::string fileID, std::filesystem::path to,
                                     std::optional<std::string> revisionID, TokenProvider& tokenProvider,
                                     DownloadProgress progress) override;
  asio::awaitable<std::optional<std::string>> searchFolder(std::string named, std::optional<std::string> parentID,
                                                           TokenProvider& tokenProvider) override;
  asio::awaitable<std::optional<std::string>> searchFile(std::string named, std::optional<std::string> parentID,
                                                         TokenProvider& tokenProvider) override;
  asio::awaitable<FileMetadata> getFileMetadata(std::string fileID, TokenProvider& tokenProvider) override;
  // The copy is made in the hidden area and renamed into place whole, under the source's name
  // or, when that is taken, "name (2)", "name (3)", …; a folder into its own subtree:
  // forbidden.
  asio::awaitable<std::string> copyFolder(std::string sourceID, std::optional<std::string> targetParentID,
                                          TokenProvider& tokenProvider) override;
  asio::awaitable<bool> isAppDataFolder(std::string fileID, TokenProvider& tokenProvider) override;

  // The replaced contents of a file, oldest first; the current content is not among them.
  asio::awaitable<std::vector<RevisionMetadata>> listRevisions(std::string fileID,
                                                               TokenProvider& tokenProvider) override;
  asio::awaitable<void> deleteRevision(std::string fileID, std::string revisionID,
                                       TokenProvider& tokenProvider) override;

 private:
  std::filesystem::path root_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::unique_ptr<platform::GroupCommit> commits_;
};

}  // namespace riro
