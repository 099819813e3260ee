/*
 * Provides a storage back end over a local or mounted folder, where each item is addressed by its
 * slash-separated path below the destination root. Blocking file-system work runs on a thread pool
 * through runBlockingWork and is wrapped in onDestination. That wrapper turns system errors into
 * StorageError or RejectedByDestination, while failures of the caller's own file, source or sink,
 * marked by localSide, pass through unchanged. An upload is copied into a per-run partial area,
 * and the GroupCommit then publishes it by rename; the content it replaces becomes a revision
 * named by its modification time in nanoseconds. Layout finds every place on the destination,
 * including the hidden area with its lock file, partial area and revisions folders, which
 * identifiers and listings keep out of reach.
 */
#include "core/providers/FolderStorageProvider.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/providers/BlockingWork.hpp"
#include "core/providers/StorageError.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileLock.hpp"
#include "platform/FileOpening.hpp"
#include "platform/GroupCommit.hpp"
#include "platform/PostedCompletion.hpp"
#include "platform/Sha256.hpp"
#include "platform/SparseFile.hpp"
#include "platform/Uuid.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;
using platform::Directory;
using platform::EntryKind;
using platform::EntryMetadata;
using platform::FileDescriptor;

// Entry names inside the hidden area. Layout::check and listChildren both refuse to expose them.
constexpr std::string_view kLock = "lock";
constexpr std::string_view kPartial = "partial";
constexpr std::string_view kRevisions = "revisions";
// 1 MiB, the largest buffer pump uses.
constexpr std::size_t kChunkBytes = 1 << 20;

// A failure of the caller's side (its local file, its source or sink), passed on as it is
// rather than as the destination's.
struct LocalFailure {
  // The caller's original exception, rethrown unchanged by onDestination.
  std::exception_ptr error;
};

// Marks any exception from `work` as the caller's. Without this, a system_error from a local file
// would be mapped as if the destination had failed.
template <typename Work>
auto localSide(Work&& work) {
  try {
    return work();
  } catch (...) {
    throw LocalFailure{std::current_exception()};
  }
}

// Compares through the portable error condition, so platform-specific codes still match their errc
// values.
bool isOneOf(const std::error_code& code, std::initializer_list<std::errc> conditions) {
  const std::error_condition condition = code.default_error_condition();
  return std::any_of(conditions.begin(), conditions.end(), [&](std::errc c) { return condition == c; });
}

// What a failure of the destination means: a missing item, a refusal, the destination itself
// failing (the run should stop), or only this one file that it cannot hold.
std::exception_ptr destinationError(const std::system_error& error) {
  // The order matters: a code found in an earlier group is never reached by a later one. Codes
  // outside every group become a rejection of this one item.
  const std::error_code code = error.code();
  if (isOneOf(code, {std::errc::no_such_file_or_directory, std::errc::not_a_directory,
                     std::errc::too_many_symbolic_link_levels})) {
    return std::make_exception_ptr(StorageError::notFound());
  }
  if (isOneOf(code, {std::errc::permission_denied, std::errc::operation_not_permitted})) {
    return std::make_exception_ptr(StorageError::forbidden());
  }
  if (isOneOf(code, {std::errc::no_space_on_device, std::errc::io_error, std::errc::read_only_file_system,
                     std::errc::no_such_device, std::errc::no_such_device_or_address}) ||
      code.value() == EDQUOT || code.value() == ESTALE || code.value() == ENOTCONN) {
    return std::make_exception_ptr(StorageError::network(std::make_exception_ptr(error)));
  }
  return std::make_exception_ptr(RejectedByDestination(error.what()));
}

// Runs `work`, turning the destination's failures into the provider's errors.
template <typename Work>
auto onDestination(Work&& work) {
  // The caller's failure is unwrapped first, so it never goes through destinationError.
  try {
    return work();
  } catch (const LocalFailure& local) {
    std::rethrow_exception(local.error);
  } catch (const std::system_error& error) {
    std::rethrow_exception(destinationError(error));
  }
}

// A single path component: not empty, not "." or "..", and with no slash or NUL byte.
bool isValidName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void requireName(const std::string& name) {
  if (!isValidName(name)) throw std::invalid_argument("not a file name: \"" + name + "\"");
}

// Identifiers are paths below the destination root, so a missing parent means the root itself: "a"
// under "x" gives "x/a", and "a" with no parent gives "a".
std::string joinID(const std::optional<std::string>& parentID, const std::string& name) {
  return parentID ? *parentID + "/" + name : name;
}

std::string lastComponent(const std::string& id) {
  const auto slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

// Converts nanoseconds to seconds as a double, so sub-microsecond precision can be lost for
// present-day times.
Date dateOfNanoseconds(std::int64_t ns) { return Date::fromUnixSeconds(static_cast<double>(ns) / 1e9); }

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Symbolic links, FIFOs and other kinds are not items of the destination.
bool isFileOrFolder(const EntryMetadata& entry) {
  return entry.kind == EntryKind::regular || entry.kind == EntryKind::directory;
}

// Moves bytes from a reader to a writer over `ranges`, in chunks.
template <typename Read, typename Write>
void pump(const std::vector<ContentRange>& ranges, Read&& read, Write&& write,
          const std::function<void(std::int64_t)>& done = {}) {
  // As large as the largest range needs, up to a chunk, and not cleared: most files are small,
  // and clearing a whole chunk for each would cost more than copying them.
  std::int64_t largest = 0;
  // Sizes the buffer to the largest range, capped at kChunkBytes. Ranges of 300 and 5000 bytes use
  // a 5000-byte buffer; a 3 MiB range uses 1 MiB over three reads.
  for (const ContentRange& range : ranges) largest = std::max(largest, range.length);
  // The lower bound of 1 keeps the allocation non-empty when there are no ranges or all are empty.
  const auto bufferSize = static_cast<std::size_t>(std::clamp<std::int64_t>(largest, 1, kChunkBytes));
  const std::unique_ptr<std::byte[]> storage(new std::byte[bufferSize]);
  const std::span<std::byte> buffer(storage.get(), bufferSize);
  std::int64_t total = 0;
  for (const ContentRange& range : ranges) {
    // Reads each range in order, never going backwards, as ContentSource requires.
    for (std::int64_t offset = range.offset; offset < range.offset + range.length;) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(range.offset + range.length - offset,
                                                                        static_cast<std::int64_t>(buffer.size())));
      const std::size_t got = read(offset, std::span(buffer.data(), want));
      // A zero-byte read ends the whole pump, not just the current range.
      if (got == 0) return;  // shorter than it said: the caller's finish() tells
      write(offset, std::span<const std::byte>(buffer.data(), got));
      offset += static_cast<std::int64_t>(got);
      total += static_cast<std::int64_t>(got);
      // `done` receives the running total of bytes moved across all ranges, not the offset.
      if (done) done(total);
    }
  }
}

// Converts the platform's byte ranges to ContentRange one to one, keeping their order.
std::vector<ContentRange> contentRanges(const std::vector<platform::ByteRange>& ranges) {
  std::vector<ContentRange> result;
  result.reserve(ranges.size());
  for (const auto& range : ranges) result.push_back({range.offset, range.length});
  return result;
}

// A local file given by path (StorageProvider::uploadFile), read as the backup reads: its
// stamp checked once read, so a file that changed meanwhile is not stored.
class LocalFileSource final : public ContentSource {
 public:
  // Open and stat failures are reported as the source file's, not the destination's, so
  // onDestination passes them through unchanged.
  explicit LocalFileSource(const fs::path& path) : path_(path) {
    try {
      fd_ = platform::openForReading(path);
      // Taken from the open descriptor, so size, times and kind all describe the file that is then
      // read.
      before_ = platform::entryMetadataOf(fd_.get());
    } catch (const std::system_error& error) {
      throw platform::SourceFileError(error.code(), error.what());
    }
    if (before_.kind != EntryKind::regular) {
      throw platform::SourceFileError(std::make_error_code(std::errc::invalid_argument),
                                      "not a regular file: " + path.string());
    }
  }
  // The size at open time is what the upload copies and what finish compares against.
  std::int64_t size() const override { return before_.size; }
  std::vector<ContentRange> dataRanges() override { return contentRanges(platform::dataRanges(fd_.get(), size())); }
  std::size_t read(std::int64_t offset, std::span<std::byte> buffer) override {
    try {
      return platform::readAt(fd_.get(), offset, buffer);
    } catch (const std::system_error& error) {
      throw platform::SourceFileError(error.code(), error.what());
    }
  }
  // Compares size, modification time and change time with what was seen at open. A write during
  // the copy changes at least one of them, so the upload fails before anything is published.
  void finish() override {
    const EntryMetadata after = platform::entryMetadataOf(fd_.get());
    if (after.size != before_.size || after.modificationTimeNs != before_.modificationTimeNs ||
        after.changeTimeNs != before_.changeTimeNs) {
      throw platform::SourceChangedError(path_.string() + " changed while it was copied");
    }
  }

 private:
  fs::path path_;
  FileDescriptor fd_;
  EntryMetadata before_;
};

// A local file given by path (StorageProvider::downloadFile), written beside its place and
// renamed over it once whole.
class LocalFileSink final : public ContentSink {
 public:
  // The partial file sits in the same directory as the target, so the rename in finish stays on
  // one file system. For example, "/a/b.txt" is written as "/a/.b.txt.<uuid>.download".
  LocalFileSink(fs::path to, StorageProvider::DownloadProgress progress)
      : to_(std::move(to)),
        partial_(to_.parent_path() / ("." + to_.filename().string() + "." + platform::makeUuid().toString() + ".download")),
        fd_(platform::createForWriting(partial_)),
        writer_(fd_.get()),
        progress_(std::move(progress)) {}
  // An unfinished download leaves no partial file behind; removal errors are ignored because a
  // destructor cannot report them.
  ~LocalFileSink() override {
    if (!done_) {
      std::error_code ignored;
      fs::remove(partial_, ignored);
    }
  }
  // Progress counts bytes written, not the offset reached, so skipped holes do not advance it.
  void write(std::int64_t offset, std::span<const std::byte> bytes) override {
    writer_.write(offset, bytes);
    written_ += static_cast<std::int64_t>(bytes.size());
    if (progress_) progress_(written_);
  }
  // The order is: finish the data, close, rename into place, then sync the directory so the rename
  // persists.
  void finish(std::int64_t size) override {
    writer_.finish(size);
    fd_.close();
    fs::rename(partial_, to_);
    // Set right after the rename, so if the directory sync throws, the destructor does not try to
    // remove a partial file that no longer exists.
    done_ = true;
    platform::syncDirectory(to_.parent_path());
    // A file with no data bytes still reports progress once.
    if (progress_ && written_ == 0) progress_(0);
  }

 private:
  fs::path to_;
  fs::path partial_;
  FileDescriptor fd_;
  platform::SparseFileWriter writer_;
  StorageProvider::DownloadProgress progress_;
  std::int64_t written_ = 0;
  bool done_ = false;
};

// Holds the destination's file lock for as long as the lease lives.
class FolderLease final : public DestinationLease {
 public:
  explicit FolderLease(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

// A local alias, so Layout and the helpers can name the hidden area without the class qualifier.
constexpr std::string_view hiddenAreaName = FolderStorageProvider::hiddenAreaName;

// Where things are on one destination. Every directory it yields was reached from the held
// destination directory without following a symbolic link.
class Layout {
 public:
  // Keeps references only, so a Layout must not outlive the provider's root and run identifier.
  // Each operation builds its own Layout on the stack.
  Layout(const Directory& root, const std::string& runID) : root_(root), runID_(runID) {}

  // An item's containing directory, already open, together with its last name component.
  struct Place {
    Directory parent;
    std::string name;
  };

  // Checks an identifier: valid components, and not one of the provider's own files.
  static void check(const std::string& id) {
    // Empty identifiers and invalid components are reported as notFound, not as invalid arguments.
    // The provider's own files count as missing too.
    if (id.empty()) throw StorageError::notFound();
    std::size_t start = 0;
    // Walks the identifier one component at a time. For "x/y/z", `name` takes the values "x", "y"
    // and "z".
    for (int index = 0;; ++index) {
      const auto slash = id.find('/', start);
      const std::string_view name = std::string_view(id).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!isValidName(name)) throw StorageError::notFound();
      // Only the second component is checked, and only under the hidden area: "<hidden>/lock" is
      // refused, while "<hidden>/sub/lock" and "a/lock" are allowed.
      if (index == 1 && id.starts_with(std::string(hiddenAreaName) + "/") &&
          (name == kLock || name == kPartial || name == kRevisions)) {
        throw StorageError::notFound();
      }
      if (slash == std::string::npos) return;
      start = slash + 1;
    }
  }

  // "a/b/c" opens "a/b" beneath the root and gives the name "c"; "c" alone gives a duplicate of
  // the root itself.
  Place placeOf(const std::string& id) const {
    check(id);
    const auto slash = id.rfind('/');
    if (slash == std::string::npos) return {root_.duplicate(), id};
    return {root_.openBeneath(id.substr(0, slash)), id.substr(slash + 1)};
  }

  // No parent means the destination root itself.
  Directory folderOf(const std::optional<std::string>& parentID) const {
    if (!parentID) return root_.duplicate();
    check(*parentID);
    return root_.openBeneath(*parentID);
  }

  // The item there, a file or a folder; notFound for anything else or nothing.
  static EntryMetadata requireItem(const Place& place) {
    // Looks only at the entry itself, so a symbolic link counts as not found.
    const auto entry = place.parent.metadataIfExists(place.name);
    if (!entry || !isFileOrFolder(*entry)) throw StorageError::notFound();
    return *entry;
  }

  // Throws when the hidden area is missing, for example when the destination was never prepared.
  Directory hidden() const { return root_.openChild(std::string(hiddenAreaName)); }

  // The mode of folders made directly in the hidden area: its own, so a shared one stays so.
  std::uint32_t sharedMode() const { return root_.metadata(std::string(hiddenAreaName)).permissions; }

  // A folder of the hidden area, made when missing (with the hidden area's mode).
  Directory area(std::string_view name) const {
    // The result of makeDirectory is ignored, so an area that already exists is simply reused.
    Directory hiddenArea = hidden();
    hiddenArea.makeDirectory(std::string(name), sharedMode());
    return hiddenArea.openChild(std::string(name));
  }

  // This object's partial area.
  Directory partials() const {
    // Each run gets its own 0700 folder named by its run identifier, so runs sharing a destination
    // never touch each other's partial files.
    Directory all = area(kPartial);
    all.makeDirectory(runID_, 0700);
    return all.openChild(runID_);
  }

  // A fixed-length hex SHA-256 of the identifier, so deep or long paths all map to one short
  // folder name.
  static std::string revisionsKey(const std::string& fileID) { return platform::toHex(platform::sha256Of(fileID)); }

  // The revisions folder of `fileID`; absent when it has none and `create` is false.
  std::optional<Directory> revisionsOf(const std::string& fileID, bool create) const {
    // The current layout is revisions/<first two hex digits of key>/<key>. The two-digit shard
    // folder gets the shared mode, and the key folder 0700.
    const std::string key = revisionsKey(fileID);
    try {
      // Reading only, so nothing is created along the way.
      if (!create) return hidden().openBeneath(std::string(kRevisions) + "/" + key.substr(0, 2) + "/" + key);
      Directory shards = area(kRevisions);
      shards.makeDirectory(key.substr(0, 2), sharedMode());
      Directory shard = shards.openChild(key.substr(0, 2));
      shard.makeDirectory(key, 0700);
      return shard.openChild(key);
    } catch (const std::system_error& error) {
      // Only a missing folder means "no revisions". Other errors, such as permission errors,
      // propagate.
      if (!create && error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
      throw;
    }
  }

  // Where destinations written before the hashed layout keep a file's revisions.
  std::optional<Directory> legacyRevisionsOf(const std::string& fileID) const {
    // The old layout mirrors the file's path under revisions/. Any error here, not only a missing
    // folder, is treated as having no legacy revisions.
    try {
      return hidden().openBeneath(std::string(kRevisions) + "/" + fileID);
    } catch (const std::system_error&) {
      return std::nullopt;
    }
  }

  // Both revision folders of a file that exist, the current layout's first.
  std::vector<Directory> allRevisionsOf(const std::string& fileID) const {
    // The current layout comes first, so lookups that stop at the first match prefer it.
    std::vector<Directory> found;
    if (auto current = revisionsOf(fileID, false)) found.push_back(std::move(*current));
    if (auto legacy = legacyRevisionsOf(fileID)) found.push_back(std::move(*legacy));
    return found;
  }

  // Keeps the content `place` holds now as a revision of `fileID`, named by its modification
  // time; `move` takes the file out of the tree, otherwise a hard link keeps it (or, where
  // there are none, the file itself is moved). True when it was moved.
  bool keepRevision(const std::string& fileID, const Place& place, const EntryMetadata& entry, bool move) const {
    // create=true either returns a folder or throws, so dereferencing the result here is sound.
    const Directory revisions = *revisionsOf(fileID, true);
    // A revision's name is its modification time in nanoseconds. On a clash the name gets "-1",
    // "-2" and so on.
    const std::string stamp = std::to_string(entry.modificationTimeNs);
    for (int clash = 0;; ++clash) {
      const std::string name = clash == 0 ? stamp : stamp + "-" + std::to_string(clash);
      // Skips names already present, whatever kind of entry they are.
      if (revisions.metadataIfExists(name)) continue;
      if (!move) {
        try {
          revisions.makeHardLink(place.parent, place.name, name);
          return false;
        } catch (const std::system_error& error) {
          // Someone took the name between the check and the link, so the next suffix is tried.
          if (error.code() == std::errc::file_exists) continue;
          // No hard links here (FAT, some network shares): the file itself goes.
        }
      }
      // Reached when moving on purpose, or when hard links failed for any reason other than an
      // existing name.
      place.parent.renameInto(place.name, revisions, name);
      return true;
    }
  }

  // Takes the item at `place` out of the tree, every file in it kept as a revision.
  void retire(const std::string& id, const Place& place) const {
    // Nothing there means nothing to retire, and no error is raised.
    const auto entry = place.parent.metadataIfExists(place.name);
    if (!entry) return;
    if (entry->kind == EntryKind::regular) {
      keepRevision(id, place, *entry, /*move=*/true);
    } else if (entry->kind == EntryKind::directory) {
      Directory folder = place.parent.openChild(place.name);
      // Each child is retired under its own identifier (id + "/" + child), so its revisions go to
      // that child's own revisions folder.
      for (const std::string& child : folder.names()) retire(id + "/" + child, Place{folder.duplicate(), child});
      place.parent.remove(place.name, /*directory=*/true);
    } else {
      // Links and special files are deleted, not kept as revisions.
      place.parent.remove(place.name, /*directory=*/false);
    }
  }

  // Opens revision `revisionID` of `fileID` to read, the current content included.
  FileDescriptor openRevision(const std::string& fileID, const std::string& revisionID) const {
    // Revision identifiers are single names; anything else cannot exist.
    if (!isValidName(revisionID)) throw StorageError::notFound();
    // Searches the current layout, then the legacy one, for a regular file with that name.
    const auto inKept = [&]() -> std::optional<FileDescriptor> {
      for (const Directory& revisions : allRevisionsOf(fileID)) {
        const auto entry = revisions.metadataIfExists(revisionID);
        if (entry && entry->kind == EntryKind::regular) return platform::openForReading(revisions, revisionID);
      }
      return std::nullopt;
    };
    if (auto kept = inKept()) return std::move(*kept);
    try {
      const Place place = placeOf(fileID);
      FileDescriptor current = platform::openForReading(place.parent, place.name);
      const EntryMetadata entry = platform::entryMetadataOf(current.get());
      // The current content is also a revision, named by its own modification time, which is what
      // currentRevision returns.
      if (entry.kind == EntryKind::regular && std::to_string(entry.modificationTimeNs) == revisionID) return current;
    } catch (const std::system_error& error) {
      // A missing current file is not an error yet, because a second look follows below.
      if (error.code() != std::errc::no_such_file_or_directory) throw;
    }
    // Replaced just now by another writer: it has become a kept revision.
    if (auto kept = inKept()) return std::move(*kept);
    // Not kept, not current, and not found on the second look either.
    throw StorageError::notFound();
  }

  // The current content of `fileID` when `revisionID` is absent, else that revision.
  FileDescriptor open(const std::string& fileID, const std::optional<std::string>& revisionID) const {
    if (revisionID) return openRevision(fileID, *revisionID);
    const Place place = placeOf(fileID);
    FileDescriptor current = platform::openForReading(place.parent, place.name);
    // A folder or special file at the identifier counts as not found.
    if (platform::entryMetadataOf(current.get()).kind != EntryKind::regular) throw StorageError::notFound();
    return current;
  }

  const Directory& root() const { return root_; }

 private:
  // References held by the provider, valid for the whole operation.
  const Directory& root_;
  const std::string& runID_;
};

// Makes the new content `partial` (in `partials`) the file at `place`, keeping what it
// replaces as a revision, and yields the new content's revision: its modification time, set
// here to a time no other revision of the file has.
std::string publish(const Layout& layout, const std::string& fileID,
                    const Layout::Place& place, const Directory& partials,
                    const std::string& partial) {
  // A folder or special entry at the place cannot be replaced by a file.
  const auto existing = place.parent.metadataIfExists(place.name);
  if (existing && existing->kind != EntryKind::regular) throw StorageError::forbidden();
  const std::vector<Directory> kept = layout.allRevisionsOf(fileID);
  // A time is taken if the current file or any kept revision already has it as its exact plain
  // name. Suffixed clash names are not compared.
  const auto taken = [&](std::int64_t stamp) {
    if (existing && existing->modificationTimeNs == stamp) return true;
    const std::string name = std::to_string(stamp);
    return std::any_of(kept.begin(), kept.end(), [&](const Directory& d) { return d.metadataIfExists(name).has_value(); });
  };
  // Starts at the later of now and just after the current file's time, so the new revision sorts
  // after the one it replaces.
  std::int64_t stamp = std::max(nowNanoseconds(), existing ? existing->modificationTimeNs + 1 : 0);
  // The time is set on the partial, then read back as stored, because the file system may round
  // it. Up to nine attempts are made.
  for (int attempt = 0;; ++attempt) {
    {
      const FileDescriptor fd = platform::openForReading(partials, partial);
      platform::setFileTimes(fd.get(), stamp, stamp);
    }
    // The file system may keep coarser times than asked for (FAT: two seconds).
    const std::int64_t stored = partials.metadata(partial).modificationTimeNs;
    // The rounded time that was actually stored becomes the revision identifier.
    if (!taken(stored)) {
      stamp = stored;
      break;
    }
    // Nine taken times in a row give up with file_exists, which destinationError maps to a
    // rejection.
    if (attempt == 8) throw std::system_error(std::make_error_code(std::errc::file_exists), "no free revision time");
    // Steps 2 seconds past the later of the asked and stored times, so a 2-second rounding still
    // reaches a new value. For example, 10.3 s stored as 10 s and taken moves on to ask for 12.3
    // s.
    stamp = std::max(stamp, stored) + 2'000'000'000;
  }
  bool moved = false;
  // A hard link keeps the old content as a revision while the file stays in place until the rename
  // below replaces it atomically.
  if (existing) moved = layout.keepRevision(fileID, place, *existing, /*move=*/false);
  try {
    // Rename within the destination replaces the current file in one step, so readers see old or
    // new content, never a mix.
    partials.renameInto(partial, place.parent, place.name);
  } catch (...) {
    // Only a moved file left its place empty. A hard-linked one was never taken out, so there is
    // nothing to restore.
    if (moved) {
      // Put the replaced content back where it was.
      try {
        const Directory revisions = *layout.revisionsOf(fileID, false);
        revisions.renameInto(std::to_string(existing->modificationTimeNs), place.parent, place.name);
      } catch (...) {
      }
    }
    throw;
  }
  // The stamp as finally stored, matching the name the file's time gives it from now on.
  return std::to_string(stamp);
}

// Writes the whole content of the open file `from` into `sink`, holes left out.
void readInto(const FileDescriptor& from, ContentSink& sink) {
  // The size comes from the open descriptor, so ranges and the final size describe the same file.
  const std::int64_t size = platform::entryMetadataOf(from.get()).size;
  pump(contentRanges(platform::dataRanges(from.get(), size)),
       [&](std::int64_t offset, std::span<std::byte> buffer) { return platform::readAt(from.get(), offset, buffer); },
       [&](std::int64_t offset, std::span<const std::byte> bytes) { localSide([&] { sink.write(offset, bytes); }); });
  // The sink's finish may throw, for example on a hash mismatch. Through localSide that failure
  // stays the caller's.
  localSide([&] { sink.finish(size); });
}

// Copies the folder `source` into the new folder `name` of `target`, files through whole
// copies, holes kept.
void copyTree(const Directory& source, const Directory& target, const std::string& name) {
  // The new folder is 0700, and each file below is created 0600.
  target.makeDirectory(name, 0700);
  const Directory copy = target.openChild(name);
  // Entries that are neither folders nor regular files are skipped, not copied.
  for (const std::string& child : source.names()) {
    const EntryMetadata entry = source.metadata(child);
    if (entry.kind == EntryKind::directory) {
      copyTree(source.openChild(child), copy, child);
    } else if (entry.kind == EntryKind::regular) {
      // The source's data ranges are copied and its holes are skipped, so sparse files stay
      // sparse.
      const FileDescriptor from = platform::openForReading(source, child);
      const FileDescriptor to = copy.createFile(child, 0600);
      platform::SparseFileWriter writer(to.get());
      pump(contentRanges(platform::dataRanges(from.get(), entry.size)),
           [&](std::int64_t offset, std::span<std::byte> buffer) { return platform::readAt(from.get(), offset, buffer); },
           [&](std::int64_t offset, std::span<const std::byte> bytes) { writer.write(offset, bytes); });
      writer.finish(entry.size);
      // The modification time is kept, so revision names carried by copied files still match their
      // times.
      platform::setFileTimes(to.get(), entry.modificationTimeNs, entry.modificationTimeNs);
    }
  }
}

// Appends " (n)" starting at 2 until the name is free: "Docs" becomes "Docs (2)", then "Docs (3)".
std::string uniqueName(const Directory& folder, const std::string& name) {
  std::string candidate = name;
  for (int n = 2; folder.metadataIfExists(candidate); ++n) candidate = name + " (" + std::to_string(n) + ")";
  return candidate;
}

}  // namespace

// Makes the hidden area when it is missing and does nothing when it already exists.
void FolderStorageProvider::prepare(const fs::path& destination) {
  const Directory root = Directory::open(destination);
  const EntryMetadata own = platform::entryMetadataOf(root.fd());
  // Others who may write the destination may write here too, each keeping their own files.
  const bool shared = (own.permissions & 0022) != 0;
  // If group or others can write the destination, the hidden area copies its permission bits and
  // adds the sticky bit, so others can write but not delete each other's entries: 0775 becomes
  // 01775. Otherwise it is 0700.
  const std::uint32_t mode = shared ? (01000 | (own.permissions & 0777)) : 0700;
  const std::string name(hiddenAreaName);
  // Only a newly created hidden area has its mode and times set and gets a lock file.
  if (root.makeDirectory(name, mode)) {
    // The umask has had its say; the mode is the destination's choice, not the umask's.
    platform::MetadataToApply modes;
    modes.permissions = mode;
    modes.modificationTimeNs = modes.accessTimeNs = nowNanoseconds();
    platform::applyMetadataAt(root.fd(), name, modes);
    const Directory hidden = root.openChild(name);
    // The lock file is readable by all, because a lock is taken on a descriptor opened for
    // reading.
    const FileDescriptor lock = hidden.createFile(std::string(kLock), 0644);
    modes.permissions = 0644;
    platform::applyMetadata(lock.get(), modes);
    // The hidden area is synced first, then the root, so both the lock file's entry and the hidden
    // area's entry reach the disk.
    hidden.sync();
    root.sync();
  }
}

// At least one worker thread, even when zero is asked for.
FolderStorageProvider::FolderStorageProvider(fs::path destination, std::size_t workerThreads)
    : path_(std::move(destination)),
      runID_(platform::makeUuid().toString()),
      pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(workerThreads, 1))) {
  // The root and the group commit are opened here, so a destination that cannot be opened fails
  // construction with the provider's errors.
  onDestination([&] {
    root_ = std::make_shared<const Directory>(Directory::open(path_));
    commits_ = std::make_unique<platform::GroupCommit>(path_);
  });
}

FolderStorageProvider::~FolderStorageProvider() {
  // Joins the pool first, so no worker still uses the partial area while it is removed.
  pool_->join();
  // This object's partial area, empty by now unless an upload failed half-way.
  try {
    // Errors are swallowed here because a destructor cannot report them.
    Layout(*root_, runID_).hidden().openChild(std::string(kPartial)).removeTree(runID_);
  } catch (const std::exception&) {
  }
}

// Partial files are spread over shard folders by a hash of the target's folder. Each shard folder
// is named by two or more hex digits: shard 10 becomes "0a".
const Directory& FolderStorageProvider::partialArea(const std::optional<std::string>& folder) {
  const std::size_t shard = std::hash<std::string>()(folder.value_or("")) % kPartialShards;
  // The mutex makes creating the partial area and each shard happen once, even when several
  // workers ask at the same time.
  const std::lock_guard lock(partialAreaMutex_);
  if (!partialShards_[shard]) {
    if (!partialArea_) partialArea_ = std::make_shared<const Directory>(Layout(*root_, runID_).partials());
    char name[8];
    std::snprintf(name, sizeof name, "%02zx", shard);
    partialArea_->makeDirectory(name, 0700);
    partialShards_[shard] = std::make_shared<const Directory>(partialArea_->openChild(name));
  }
  // The shard's shared_ptr stays in partialShards_, so the returned reference remains valid after
  // the lock is released.
  return *partialShards_[shard];
}

// Any error, including an unreachable destination, reads as not prepared.
bool FolderStorageProvider::isPrepared() const {
  try {
    const auto entry = root_->metadataIfExists(std::string(hiddenAreaName));
    return entry && entry->kind == EntryKind::directory;
  } catch (const std::exception&) {
    return false;
  }
}

void FolderStorageProvider::removeLeftoverPartials() {
  try {
    const Directory partials = Layout(*root_, runID_).hidden().openChild(std::string(kPartial));
    for (const std::string& name : partials.names()) {
      // Skips this run's own folder; all others are left over from earlier runs.
      if (name == runID_) continue;
      try {
        partials.removeTree(name);
      } catch (const std::exception&) {
        // Another user's, on a shared disk: theirs to remove.
      }
    }
  } catch (const std::exception&) {
  }
}

// Returns null when the lock is held elsewhere and `wait` is false, or when onOpenFile yields
// nothing.
asio::awaitable<std::unique_ptr<DestinationLease>> FolderStorageProvider::lockForWriting(bool wait) {
  auto work = [this, wait]() -> std::shared_ptr<DestinationLease> {
    return onDestination([&]() -> std::shared_ptr<DestinationLease> {
      const Directory hidden = Layout(*root_, runID_).hidden();
      FileDescriptor file;
      try {
        file = platform::openForReading(hidden, std::string(kLock));
      } catch (const std::system_error& error) {
        // Only a missing lock file is recovered here; any other error goes to onDestination.
        if (error.code() != std::errc::no_such_file_or_directory) throw;
        // A destination prepared before there was a lock file.
        try {
          hidden.createFile(std::string(kLock), 0644);
        } catch (const std::system_error& exists) {
          // Another process created the file between the failed open and this create, which is
          // harmless.
          if (exists.code() != std::errc::file_exists) throw;
        }
        file = platform::openForReading(hidden, std::string(kLock));
      }
      // The path is passed as a string alongside the open descriptor; the lock itself is taken on
      // that descriptor.
      auto lock = platform::FileLock::onOpenFile(std::move(file), wait, (path_ / hiddenAreaName / kLock).string());
      if (!lock) return nullptr;
      return std::make_shared<FolderLease>(std::move(*lock));
    });
  };
  // A waiting lock blocks a thread of its own, not one of the pool's.
  std::shared_ptr<DestinationLease> lease;
  if (wait) {
    // The one-thread pool lives only in this frame; its destructor joins it once the lock is held.
    asio::thread_pool waiter(1);
    lease = co_await runBlockingWork(waiter, std::move(work));
  } else {
    lease = co_await runBlockingWork(*pool_, std::move(work));
  }
  if (!lease) co_return nullptr;
  // The lease crosses threads as a shared_ptr and is handed to the caller wrapped in Holder, as a
  // unique_ptr.
  struct Holder final : DestinationLease {
    explicit Holder(std::shared_ptr<DestinationLease> lease) : held(std::move(lease)) {}
    std::shared_ptr<DestinationLease> held;
  };
  co_return std::make_unique<Holder>(std::move(lease));
}

// When existingFileID is given, that file is replaced and `name` is not used.
asio::awaitable<StoredRevision> FolderStorageProvider::uploadContent(std::shared_ptr<ContentSource> source,
                                                                     std::optional<std::string> parentID,
                                                                     std::string name,
                                                                     std::optional<std::string> existingFileID,
                                                                     TokenProvider&, UploadProgress progress) {
  // The name is checked on the caller's thread before any work is posted, but only when it names a
  // new file.
  if (!existingFileID) requireName(name);
  // What the copy step gives the publish step: the target identifier, the partial file's name, and
  // the folder that picks its shard.
  struct Staged {
    std::string id;
    std::string partial;
    std::optional<std::string> folder;  // the id's folder, which picks the partial area's shard
  };
  // The content goes to a partial file, left for the group commit to flush with others.
  auto copy = [this, source, parentID, existingFileID, name, progress] {
    // Runs on a pool worker. Everything it throws that is not a LocalFailure is mapped through
    // destinationError.
    return onDestination([&] {
      const Layout layout(*root_, runID_);
      Staged staged;
      if (existingFileID) {
        staged.id = *existingFileID;
        const Layout::Place place = layout.placeOf(staged.id);
        const auto entry = place.parent.metadataIfExists(place.name);
        // Replacing requires an existing regular file; anything else is not found.
        if (!entry || entry->kind != EntryKind::regular) throw StorageError::notFound();
      } else {
        // A top-level item named like the hidden area would collide with it.
        if (!parentID && name == hiddenAreaName) throw StorageError::forbidden();
        staged.id = joinID(parentID, name);
        const Layout::Place place = layout.placeOf(staged.id);
        const auto entry = place.parent.metadataIfExists(place.name);
        // A new name may already be a file, which is then replaced; a folder or other kind there
        // is refused.
        if (entry && entry->kind != EntryKind::regular) throw StorageError::forbidden();
      }
      // "a/b/f" has folder "a/b"; "f" has none and uses the root's shard.
      if (const auto slash = staged.id.rfind('/'); slash != std::string::npos) staged.folder = staged.id.substr(0, slash);
      const Directory& partials = partialArea(staged.folder);
      staged.partial = platform::makeUuid().toString();
      try {
        // The destination's own top-level records are for everyone who shares it to read.
        const bool sharedRecord = parentID && *parentID == hiddenAreaName;
        // This file is created 0644 only when it is written directly in the hidden area; every
        // other upload is 0600.
        const FileDescriptor to = partials.createFile(staged.partial, sharedRecord ? 0644 : 0600);
        platform::SparseFileWriter writer(to.get());
        const std::int64_t size = localSide([&] { return source->size(); });
        // Dividing by at least 1 keeps progress defined for an empty file.
        const double total = static_cast<double>(std::max<std::int64_t>(size, 1));
        // Progress is the share of bytes copied, capped at 1.0, and counts only data ranges, so a
        // sparse file may finish below 1.0 until the final report.
        pump(
            localSide([&] { return source->dataRanges(); }),
            [&](std::int64_t offset, std::span<std::byte> buffer) { return localSide([&] { return source->read(offset, buffer); }); },
            [&](std::int64_t offset, std::span<const std::byte> bytes) { writer.write(offset, bytes); },
            [&](std::int64_t done) {
              if (progress) progress(std::min(1.0, static_cast<double>(done) / total));
            });
        writer.finish(size);
        // The source can still refuse here if it changed while being read. The partial is then
        // removed below and nothing is published.
        localSide([&] { source->finish(); });
        if (progress) progress(1.0);
      } catch (...) {
        // A failed copy removes its partial file; an error during that removal is ignored so the
        // original failure is the one reported.
        try {
          partials.remove(staged.partial, false);
        } catch (const std::exception&) {
        }
        throw;
      }
      return staged;
    });
  };
  // Published by rename once its content is on disk; the replaced content becomes a revision.
  auto publishing = [this](const Staged& staged, std::shared_ptr<std::string> revision) {
    // The job handed to the group commit. It writes the new revision through the shared string the
    // completion callback reads.
    return [this, staged, revision] {
      // The partial area is looked up again by folder; partialArea returns the same shard
      // directory that was used for the copy.
      onDestination([&] {
        const Layout layout(*root_, runID_);
        *revision = publish(layout, staged.id, layout.placeOf(staged.id), partialArea(staged.folder), staged.partial);
      });
    };
  };
  // The worker that copied hands the copy straight to the committer, and the committer hands
  // the outcome to the caller: one trip out and one back per upload.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, StoredRevision)>(
      [this, &copy, &publishing](auto handler) {
        // The completion is wrapped once here and then moved through the worker and the commit
        // callback.
        auto finish = platform::postedCompletion(std::move(handler));
        asio::post(*pool_, [this, copy = std::move(copy), publishing = std::move(publishing),
                            finish = std::move(finish)]() mutable {
          Staged staged;
          try {
            // Staging happens on the worker itself; a failure finishes the call at once, without
            // going to the commit.
            staged = copy();
          } catch (...) {
            // An empty StoredRevision goes with the error only to fill the completion's signature.
            finish(std::current_exception(), StoredRevision{});
            return;
          }
          auto revision = std::make_shared<std::string>();
          // The callback receives the commit's failure, or null on success. Only then is the
          // caller resumed.
          commits_->commit(publishing(staged, revision), [this, staged, revision, finish](std::exception_ptr failure) mutable {
            if (!failure) {
              finish(std::exception_ptr(), StoredRevision{staged.id, *revision});
              return;
            }
            try {
              // A publish that failed leaves the partial file behind, so it is removed here; an
              // error during that removal is ignored.
              partialArea(staged.folder).remove(staged.partial, false);
            } catch (const std::exception&) {
            }
            try {
              // Errors the publish job already mapped pass unchanged; only raw system errors are
              // mapped here.
              std::rethrow_exception(failure);
            } catch (const std::system_error& error) {
              failure = destinationError(error);  // the flush's
            } catch (...) {
            }
            finish(failure, StoredRevision{});
          });
        });
      },
      asio::use_awaitable);
}

asio::awaitable<std::string> FolderStorageProvider::uploadFile(fs::path localURL, std::optional<std::string> parentID,
                                                               TokenProvider& tokenProvider, UploadProgress progress,
                                                               std::optional<std::string> existingFileID,
                                                               std::optional<std::string>,
                                                               std::optional<std::string> remoteFileName) {
  // Without a remote name, the local file's last path component becomes the name.
  std::string name = remoteFileName.value_or(localURL.filename().string());
  // Opening happens here, on the caller's thread, so a missing or non-regular local file fails
  // before any destination work begins.
  auto source = std::make_shared<LocalFileSource>(localURL);
  const StoredRevision stored = co_await uploadContent(std::move(source), std::move(parentID), std::move(name),
                                                       std::move(existingFileID), tokenProvider, std::move(progress));
  // Only the identifier is returned; the revision is not passed on.
  co_return stored.fileID;
}

asio::awaitable<void> FolderStorageProvider::downloadContent(std::string fileID, std::optional<std::string> revisionID,
                                                             std::shared_ptr<ContentSink> sink, TokenProvider&) {
  auto work = [this, fileID, revisionID, sink] {
    // Opens the content before reading, so a missing file or revision fails before the sink sees
    // any bytes.
    onDestination([&] { readInto(Layout(*root_, runID_).open(fileID, revisionID), *sink); });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<void> FolderStorageProvider::downloadFile(std::string fileID, fs::path to,
                                                          std::optional<std::string> revisionID, TokenProvider&,
                                                          DownloadProgress progress) {
  auto work = [this, fileID, to, revisionID, progress] {
    onDestination([&] {
      // The source is opened before the sink creates its partial file, so a missing item leaves
      // nothing on the local side.
      const FileDescriptor from = Layout(*root_, runID_).open(fileID, revisionID);
      // Made only once the content is known to be there; its own failures pass on as they are.
      LocalFileSink sink = localSide([&] { return LocalFileSink(to, progress); });
      // If this throws, the sink's destructor removes its partial file as `sink` goes out of
      // scope.
      readInto(from, sink);
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

// A file's current revision is its modification time in nanoseconds, the same name publish gives
// it.
asio::awaitable<std::string> FolderStorageProvider::currentRevision(std::string fileID, TokenProvider&) {
  auto work = [this, fileID] {
    return onDestination([&] {
      const Layout::Place place = Layout(*root_, runID_).placeOf(fileID);
      const auto entry = place.parent.metadataIfExists(place.name);
      if (!entry || entry->kind != EntryKind::regular) throw StorageError::notFound();
      // For example, a modification time of 1.5 s past the epoch yields "1500000000".
      return std::to_string(entry->modificationTimeNs);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Takes an item out of the tree while keeping every file in it as a revision; a folder is emptied
// first and then removed.
asio::awaitable<void> FolderStorageProvider::retire(std::string itemID, TokenProvider&) {
  auto work = [this, itemID] {
    onDestination([&] {
      const Layout layout(*root_, runID_);
      const Layout::Place place = layout.placeOf(itemID);
      // Only files and folders can be retired; anything else is not found.
      Layout::requireItem(place);
      layout.retire(itemID, place);
      // Syncs the parent so the removal and renames persist.
      place.parent.sync();
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

// Returns "inode:mtime:ctime" for a folder whose last change is settled, so equal strings mean the
// folder is unchanged. It returns nothing while the folder is too fresh to compare.
asio::awaitable<std::optional<std::string>> FolderStorageProvider::folderVersion(std::string folderID, TokenProvider&) {
  // Times this close to now may yet be shared by a change in the same tick of the kernel's clock.
  static constexpr std::int64_t kSettledAfterNs = 2'000'000'000;
  // Reads the folder through Layout, so the hidden area's own files are refused like everywhere
  // else.
  auto work = [this, folderID]() -> std::optional<std::string> {
    return onDestination([&]() -> std::optional<std::string> {
      const EntryMetadata folder = platform::entryMetadataOf(Layout(*root_, runID_).folderOf(folderID).fd());
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
      // A folder changed 1.5 s ago yields nothing; one changed 3 s ago yields its version.
      if (now - std::max(folder.modificationTimeNs, folder.changeTimeNs) < kSettledAfterNs) return std::nullopt;
      // Including the inode means a folder replaced by another folder with the same times still
      // compares different.
      return std::to_string(folder.inode) + ":" + std::to_string(folder.modificationTimeNs) + ":" +
             std::to_string(folder.changeTimeNs);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Returns the new folder's identifier, built the same way as the other identifiers.
asio::awaitable<std::string> FolderStorageProvider::createFolder(std::string name, std::optional<std::string> parentID,
                                                                 TokenProvider&) {
  // The name is checked on the caller's thread before any work is posted.
  requireName(name);
  auto work = [this, name, parentID] {
    return onDestination([&] {
      // A top-level folder with the hidden area's name would collide with it.
      if (!parentID && name == hiddenAreaName) throw StorageError::forbidden();
      const Layout layout(*root_, runID_);
      const Directory folder = layout.folderOf(parentID);
      const bool inHiddenArea = parentID && *parentID == hiddenAreaName;
      try {
        // Folders directly in the hidden area take its mode, so a shared destination stays shared;
        // all others are 0700.
        folder.makeDirectory(name, inHiddenArea ? layout.sharedMode() : 0700);
      } catch (const std::system_error& error) {
        // An existing entry of any kind makes creation fail as forbidden, not as success.
        if (error.code() == std::errc::file_exists) throw StorageError::forbidden();
        throw;
      }
      return joinID(parentID, name);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Missing items and identifiers that fail the Layout check answer false rather than throwing;
// other failures propagate.
asio::awaitable<bool> FolderStorageProvider::validate(std::string remoteID, TokenProvider&) {
  auto work = [this, remoteID] {
    return onDestination([&] {
      try {
        Layout::requireItem(Layout(*root_, runID_).placeOf(remoteID));
        return true;
      } catch (const StorageError& error) {
        // Layout::check and requireItem report bad or missing identifiers this way.
        if (error.kind() == StorageError::Kind::notFound) return false;
        throw;
      } catch (const std::system_error& error) {
        // A missing or non-directory parent, or a link loop, on the way to the item.
        if (isOneOf(error.code(), {std::errc::no_such_file_or_directory, std::errc::not_a_directory,
                                   std::errc::too_many_symbolic_link_levels})) {
          return false;
        }
        throw;
      }
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// A folder's files and subfolders, with sizes for files only. Entries appear in the order names()
// gives them.
asio::awaitable<std::vector<ProviderItem>> FolderStorageProvider::listChildren(std::optional<std::string> parentID,
                                                                               TokenProvider&) {
  auto work = [this, parentID] {
    return onDestination([&] {
      const Directory folder = Layout(*root_, runID_).folderOf(parentID);
      std::vector<ProviderItem> items;
      for (const std::string& name : folder.names()) {
        // The hidden area does not appear at the top level.
        if (!parentID && name == hiddenAreaName) continue;
        // Inside the hidden area, the provider's own lock, partial and revisions entries are
        // hidden too; the destination's other records stay visible.
        if (parentID && *parentID == hiddenAreaName && (name == kLock || name == kPartial || name == kRevisions)) continue;
        const auto entry = folder.metadataIfExists(name);
        // Entries that vanish or are of another kind are skipped, without error.
        if (!entry || !isFileOrFolder(*entry)) continue;
        const bool isFolder = entry->kind == EntryKind::directory;
        items.push_back(ProviderItem{joinID(parentID, name), name, isFolder,
                                     isFolder ? std::nullopt : std::optional<std::int64_t>(entry->size)});
      }
      return items;
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Deletes the item outright, with no revision kept, and then drops the file's revisions in both
// layouts.
asio::awaitable<void> FolderStorageProvider::delete_(std::string remoteID, TokenProvider&) {
  auto work = [this, remoteID] {
    onDestination([&] {
      const Layout layout(*root_, runID_);
      const Layout::Place place = layout.placeOf(remoteID);
      Layout::requireItem(place);
      // Removes the whole tree, including everything under a folder.
      place.parent.removeTree(place.name);
      const std::string key = Layout::revisionsKey(remoteID);
      try {
        // Missing revision folders are the usual case, so any error here is ignored.
        layout.hidden().openBeneath(std::string(kRevisions) + "/" + key.substr(0, 2)).removeTree(key);
      } catch (const std::system_error&) {
      }
      try {
        const auto slash = remoteID.rfind('/');
        // In the legacy layout, "a/b" keeps its revisions at revisions/a/b, so revisions/a is
        // opened and "b" is removed from it.
        Directory legacy = layout.hidden().openBeneath(std::string(kRevisions) +
                                                       (slash == std::string::npos ? "" : "/" + remoteID.substr(0, slash)));
        legacy.removeTree(lastComponent(remoteID));
      } catch (const std::system_error&) {
      }
      // The parent is synced so the removal persists.
      place.parent.sync();
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<std::optional<std::string>> FolderStorageProvider::searchFolder(std::string named,
                                                                                std::optional<std::string> parentID,
                                                                                TokenProvider&) {
  auto work = [this, named, parentID]() -> std::optional<std::string> {
    return onDestination([&]() -> std::optional<std::string> {
      // Invalid names, and the hidden area at the top level, are reported as not found instead of
      // throwing.
      if (!isValidName(named) || (!parentID && named == hiddenAreaName)) return std::nullopt;
      const auto entry = Layout(*root_, runID_).folderOf(parentID).metadataIfExists(named);
      // Only a folder matches; a file with that name does not.
      if (!entry || entry->kind != EntryKind::directory) return std::nullopt;
      return joinID(parentID, named);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<std::optional<std::string>> FolderStorageProvider::searchFile(std::string named,
                                                                              std::optional<std::string> parentID,
                                                                              TokenProvider&) {
  auto work = [this, named, parentID]() -> std::optional<std::string> {
    return onDestination([&]() -> std::optional<std::string> {
      // Invalid names are reported as not found instead of throwing.
      if (!isValidName(named)) return std::nullopt;
      const auto entry = Layout(*root_, runID_).folderOf(parentID).metadataIfExists(named);
      // Only a regular file matches; links and folders do not.
      if (!entry || entry->kind != EntryKind::regular) return std::nullopt;
      return joinID(parentID, named);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<FileMetadata> FolderStorageProvider::getFileMetadata(std::string fileID, TokenProvider&) {
  auto work = [this, fileID] {
    return onDestination([&] {
      const Layout layout(*root_, runID_);
      // The hidden area's own metadata is read from the root directly; every other identifier must
      // be a file or folder.
      const EntryMetadata entry = fileID == hiddenAreaName ? layout.root().metadata(fileID)
                                                           : Layout::requireItem(layout.placeOf(fileID));
      const bool isFolder = entry.kind == EntryKind::directory;
      // Size is left out for folders, and mimeType is always absent.
      return FileMetadata{fileID, lastComponent(fileID), isFolder ? std::nullopt : std::optional<std::int64_t>(entry.size),
                          dateOfNanoseconds(entry.modificationTimeNs), isFolder, std::nullopt};
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Copies a folder into a target folder under a name not yet in use there, and returns the copy's
// identifier.
asio::awaitable<std::string> FolderStorageProvider::copyFolder(std::string sourceID,
                                                               std::optional<std::string> targetParentID,
                                                               TokenProvider&) {
  auto work = [this, sourceID, targetParentID] {
    return onDestination([&] {
      const Layout layout(*root_, runID_);
      const Layout::Place place = layout.placeOf(sourceID);
      const EntryMetadata entry = Layout::requireItem(place);
      if (entry.kind != EntryKind::directory) throw StorageError::notFound();
      const Directory folder = layout.folderOf(targetParentID);
      // A copy into the source or below it would copy into itself. "a" into "a/b" is refused, but
      // "a" into "ab" is allowed.
      if (targetParentID && (*targetParentID == sourceID || targetParentID->starts_with(sourceID + "/"))) {
        throw StorageError::forbidden();
      }
      // The copy is built in this run's partial area, so a failure half-way leaves nothing in the
      // tree.
      const Directory partials = layout.partials();
      const std::string partial = platform::makeUuid().toString();
      try {
        // The copy is built from the source folder's own name.
        copyTree(place.parent.openChild(place.name), partials, partial);
        // A free name is picked only now, just before the rename, so it is less likely to be taken
        // by then.
        const std::string name = uniqueName(folder, place.name);
        // One rename makes the whole copy appear at once.
        partials.renameInto(partial, folder, name);
        folder.sync();
        return joinID(targetParentID, name);
      } catch (...) {
        try {
          // A failed copy removes its partial tree; an error during that removal is ignored so the
          // original failure is the one reported.
          partials.removeTree(partial);
        } catch (const std::exception&) {
        }
        throw;
      }
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Only the hidden area itself counts; items inside it do not.
asio::awaitable<bool> FolderStorageProvider::isAppDataFolder(std::string fileID, TokenProvider&) {
  // Answers at once, without touching the destination.
  co_return fileID == hiddenAreaName;
}

// Lists kept revisions from both layouts, oldest first; the current content is not among them.
asio::awaitable<std::vector<RevisionMetadata>> FolderStorageProvider::listRevisions(std::string fileID,
                                                                                     TokenProvider&) {
  auto work = [this, fileID] {
    return onDestination([&] {
      const Layout layout(*root_, runID_);
      bool exists = false;
      // Only settles whether the current file exists; errors here just leave `exists` false.
      try {
        const Layout::Place place = layout.placeOf(fileID);
        const auto current = place.parent.metadataIfExists(place.name);
        exists = current && current->kind == EntryKind::regular;
      } catch (const std::system_error&) {
      }
      // Each revision's time is kept next to it as the sort key.
      std::vector<std::pair<std::int64_t, RevisionMetadata>> found;
      const std::vector<Directory> folders = layout.allRevisionsOf(fileID);
      for (const Directory& revisions : folders) {
        for (const std::string& name : revisions.names()) {
          const auto entry = revisions.metadataIfExists(name);
          // Only regular files count as revisions.
          if (!entry || entry->kind != EntryKind::regular) continue;
          found.emplace_back(entry->modificationTimeNs,
                             RevisionMetadata{name,
                                              platform::DateFormatting::iso8601(dateOfNanoseconds(entry->modificationTimeNs)),
                                              entry->size, /*keepForever=*/false});
        }
      }
      // A file that was deleted but still has a revisions folder lists its revisions; if there is
      // neither, it is not found.
      if (!exists && folders.empty()) throw StorageError::notFound();
      // The sort is stable, so revisions with equal times keep their order: current layout before
      // legacy.
      std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<RevisionMetadata> revisions;
      for (auto& [time, revision] : found) revisions.push_back(std::move(revision));
      return revisions;
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

// Deletes a kept revision by name; the current content cannot be deleted this way.
asio::awaitable<void> FolderStorageProvider::deleteRevision(std::string fileID, std::string revisionID, TokenProvider&) {
  auto work = [this, fileID, revisionID] {
    onDestination([&] {
      const Layout layout(*root_, runID_);
      // Checks the identifier here, because this operation does not go through placeOf.
      Layout::check(fileID);
      // Revision identifiers are single names; anything else cannot exist.
      if (!isValidName(revisionID)) throw StorageError::notFound();
      // Removes the first match, looking in the current layout before the legacy one.
      for (const Directory& revisions : layout.allRevisionsOf(fileID)) {
        const auto entry = revisions.metadataIfExists(revisionID);
        if (entry && entry->kind == EntryKind::regular) {
          revisions.remove(revisionID, false);
          return;
        }
      }
      // No kept revision had that name.
      throw StorageError::notFound();
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

}  // namespace riro
