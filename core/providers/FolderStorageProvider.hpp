// A storage back end on a directory of a local or mounted file system (an external disk, a
// NAS mount): folders are directories, files are files, names are file names.
//
// Identifiers are paths relative to the destination, "/"-separated ("Docs/sub/x.txt"), so
// they stay the same across runs and processes. An identifier holding an empty, "." or ".."
// component, a NUL or a leading "/" names nothing (notFound), as does anything that is a
// symbolic link or a special file on the destination. Every lookup goes through the held
// destination directory with no symbolic link followed on the way (platform::Directory), so
// a destination on a disk other users can write cannot redirect us.
//
// The destination's own hidden area, ".harborlift" at its top, is its application-data
// folder. It is never listed at the top level and no backed-up folder can take its name.
// Only prepare() makes it (`harborlift destination set`): a mount point whose disk is not
// mounted has none, and nothing is written there. It holds the records of the layers above
// (through the ordinary operations, under appDataFolderID()) and, of the provider's own:
//   lock         the writers' lock (flock(2)); readable by all who share the destination.
//   partial/<run>/
//                each provider object's uploads and folder copies being made; they appear
//                under their real name only once complete, by rename(2).
//   revisions/<h>/<sha256 of file id>/<revision id>
//                the replaced and retired contents of each file (h: the hash's first two
//                digits). A revision is a hard link to the replaced file where hard links
//                exist, else the file itself, moved.
// A revision identifier is a time in nanoseconds since the Unix epoch, and the modification
// time of a stored file is its revision: set at upload, unique among the file's revisions, so
// the content a file holds now is named by the same identifier before and after it is
// replaced. (Destinations written before this scheme may keep revisions under
// revisions/<file id>/; they are still listed, read and deleted.)
//
// Stored files are 0600 and folders 0700: the modes, owners and times of the originals are
// the snapshot's business, and a copy on a shared disk is no more readable than its original
// was meant to be. Holes stay holes. An upload is renamed into place only once its content is
// on disk, and returns once the rename is too; uploads that finish together share those
// flushes (platform::GroupCommit).
//
// Errors: a missing item is StorageError::notFound(), refused permission forbidden(); what
// means the destination itself is failing (ENOSPC, EDQUOT, EIO, EROFS, ENODEV, ESTALE,
// ENOTCONN) is network() wrapping the std::system_error; anything else concerns one file
// only (EFBIG, ENAMETOOLONG, EILSEQ, EINVAL on a FAT disk) and is RejectedByDestination.
// Failures of the local side (reading the file to upload, writing the file downloaded) are the
// platform's own errors, and those a ContentSource or ContentSink throws pass on unchanged. A
// name that cannot be a file name ("", ".", "..", holding "/" or NUL) is std::invalid_argument.
//
// Thread safety: the provider holds no mutable state besides its worker threads, on which all
// file work runs; operations may run concurrently from any task. Two uploads replacing the
// same file at once both succeed, one after the other.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/thread_pool.hpp>

#include "core/providers/StorageProviderCapabilities.hpp"
#include "core/providers/VersionedStorage.hpp"
#include "platform/Directory.hpp"

namespace riro {
namespace platform {
class GroupCommit;
}

class FolderStorageProvider final : public VersionedStorage {
 public:
  static constexpr std::string_view hiddenAreaName = ".harborlift";

  // Makes the hidden area in the existing directory `destination` (nothing when it is there):
  // 0700, or, when others may write to `destination`, open to them as the directory is, with
  // the sticky bit, so each user's own files stay each user's. Throws std::system_error.
  static void prepare(const std::filesystem::path& destination);

  // Works in `destination`, which must be a directory (notFound otherwise). Makes nothing.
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
  static constexpr std::size_t suggestedParallelUploads = 4096;

  const std::filesystem::path& destination() const { return path_; }
  // Whether prepare() has made the hidden area here.
  bool isPrepared() const;

  // Removes partial uploads left by processes that died. Call it only with the writer lock.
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
  // The copy is made in the partial area and renamed into place whole, under the source's
  // name or, when that is taken, "name (2)", "name (3)", …; a folder into its own subtree:
  // forbidden.
  asio::awaitable<std::string> copyFolder(std::string sourceID, std::optional<std::string> targetParentID,
                                          TokenProvider& tokenProvider) override;
  asio::awaitable<bool> isAppDataFolder(std::string fileID, TokenProvider& tokenProvider) override;

  // The kept contents of a file (replaced or retired), oldest first; the current content is
  // not among them. notFound when the file has neither a current content nor revisions.
  asio::awaitable<std::vector<RevisionMetadata>> listRevisions(std::string fileID,
                                                               TokenProvider& tokenProvider) override;
  asio::awaitable<void> deleteRevision(std::string fileID, std::string revisionID,
                                       TokenProvider& tokenProvider) override;

  std::string appDataFolderID() const override { return std::string(hiddenAreaName); }
  asio::awaitable<std::unique_ptr<DestinationLease>> lockForWriting(bool wait) override;
  asio::awaitable<StoredRevision> uploadContent(std::shared_ptr<ContentSource> source,
                                                std::optional<std::string> parentID, std::string name,
                                                std::optional<std::string> existingFileID, TokenProvider& tokenProvider,
                                                UploadProgress progress) override;
  asio::awaitable<void> downloadContent(std::string fileID, std::optional<std::string> revisionID, std::shared_ptr<ContentSink> sink,
                                        TokenProvider& tokenProvider) override;
  asio::awaitable<std::string> currentRevision(std::string fileID, TokenProvider& tokenProvider) override;
  asio::awaitable<void> retire(std::string itemID, TokenProvider& tokenProvider) override;
  // The folder's inode, modification and change times; none while it changed within the
  // last seconds, since a change in the same clock tick leaves the times as they were.
  asio::awaitable<std::optional<std::string>> folderVersion(std::string folderID, TokenProvider& tokenProvider) override;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const platform::Directory> root_;
  std::string runID_;  // this object's own partial area
  // Where an upload into `folder` (none: the top) is made: a shard of that area chosen by the
  // folder, opened on first use and held, since every upload starts and ends there. Thousands
  // of files made in one directory crowd one block group's inodes; shards spread them, as the
  // destination's own folders do.
  const platform::Directory& partialArea(const std::optional<std::string>& folder);
  static constexpr std::size_t kPartialShards = 128;
  std::mutex partialAreaMutex_;
  std::shared_ptr<const platform::Directory> partialArea_;  // guarded by partialAreaMutex_, as the shards
  std::array<std::shared_ptr<const platform::Directory>, kPartialShards> partialShards_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::unique_ptr<platform::GroupCommit> commits_;
};

}  // namespace riro
