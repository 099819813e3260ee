/*
 * Keeps a destination's backup records in the back end's application-data folder through
 * VersionedStorage. These are its identity, one record per root, zstd-compressed snapshots, and
 * trees and folder lists stored by content hash in shard folders named by the hash's first two hex
 * digits. setUp or open must come first: the constructor is private, and open fills identity_ from
 * the stored record. Every other method resolves folder paths through folder(), which caches
 * path-to-id lookups in folders_, so repeated paths are not searched again. Where a listing is
 * built, a record that does not decode is collected as a problem rather than thrown, so one
 * damaged record does not hide the rest.
 */
#include "core/snapshots/SnapshotRepository.hpp"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "core/providers/StorageError.hpp"
#include "core/snapshots/SnapshotCodec.hpp"
#include "platform/SecureRandom.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/Uuid.hpp"
#include "platform/Zstd.hpp"

// GCC 12 takes some of Asio's coroutine frames, allocated and freed by the frame's own
// operators, for a mismatched new and delete once it has inlined them; a false report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace riro {
namespace {

constexpr std::string_view kIdentity = "destination.json";
constexpr std::string_view kRoots = "roots";
constexpr std::string_view kRootRecord = "root.json";
constexpr std::string_view kSnapshots = "snapshots";
constexpr std::string_view kTrees = "trees";
constexpr std::string_view kFolders = "folders";

// A path below the application-data folder.
std::vector<std::string> under(std::initializer_list<std::string_view> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

bool isNotFound(const StorageError& error) { return error.kind() == StorageError::Kind::notFound; }

// The last component of a source path, ignoring trailing slashes, used as a new root's folder
// name. Example: for "/data/Photos/", end is 11 (the final 's') and slash is 5, so substr(6, 6)
// gives "Photos". A path of only slashes, or a component such as "..", gives "root".
std::string baseName(const std::string& path) {
  const auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "root";
  const auto slash = path.rfind('/', end);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
  return SnapshotCodec::isEntryName(name) ? name : "root";
}

// A name's form for comparing on a destination that ignores letter case.
std::string folded(const std::string& name, bool caseInsensitive) {
  return caseInsensitive ? platform::foldCase(name) : name;
}

}  // namespace

// Creates an identity only when open throws DestinationUnavailable. A StorageError, or a
// SnapshotFormatError from an identity that does not decode, propagates instead, so an existing
// identity is never overwritten.
asio::awaitable<DestinationIdentity> SnapshotRepository::setUp(VersionedStorage& storage, TokenProvider& tokens,
                                                               bool caseInsensitive, std::int64_t nowNs) {
  try {
    const std::unique_ptr<SnapshotRepository> existing = co_await open(storage, tokens);
    co_return existing->identity();
  } catch (const DestinationUnavailable&) {
    // No identity yet: made below, if there is an application-data folder to hold it.
  }
  const std::string area = storage.appDataFolderID();
  // open fails the same way whether the application-data folder or the identity is missing, so
  // this check tells the two cases apart.
  if (!co_await storage.validate(area, tokens)) {
    throw DestinationUnavailable("the destination has not been set up");
  }
  // A new identity takes the current format, a fresh UUID, the given time and the caller's case
  // rule.
  const DestinationIdentity identity{DestinationIdentity::kFormat, platform::makeUuid().toString(), nowNs,
                                     caseInsensitive};
  SnapshotRepository repository(storage, tokens, identity);
  // Arguments as named values: GCC 12 destroys some temporaries of a co_await expression twice.
  std::string name(kIdentity);
  std::string bytes = SnapshotCodec::encodeIdentity(identity);
  co_await repository.writeRecord(area, std::move(name), std::move(bytes));
  co_return identity;
}

asio::awaitable<std::unique_ptr<SnapshotRepository>> SnapshotRepository::open(VersionedStorage& storage,
                                                                              TokenProvider& tokens) {
  const std::string area = storage.appDataFolderID();
  bool prepared = false;
  // A notFound from validate is treated the same as validate returning false: both mean the
  // destination was never set up.
  try {
    prepared = co_await storage.validate(area, tokens);
  } catch (const StorageError& error) {
    if (!isNotFound(error)) throw;
  }
  if (!prepared) throw DestinationUnavailable("the destination has not been set up");
  // identity_ starts empty and is filled only once the stored record has been read and decoded,
  // before the repository is handed out.
  std::unique_ptr<SnapshotRepository> repository(new SnapshotRepository(storage, tokens, {}));
  std::string name(kIdentity);
  const auto bytes = co_await repository->readRecord(area, std::move(name));
  if (!bytes) throw DestinationUnavailable("the destination has no identity");
  repository->identity_ = SnapshotCodec::decodeIdentity(*bytes);
  co_return repository;
}

// Walks `path` one name at a time from the application-data folder. Each prefix ("/roots", then
// "/roots/<id>", and so on) is looked up in folders_ before the back end is asked, and each id
// found or created is cached. A second call for the same path therefore makes no storage calls.
// With create false, a missing folder ends in StorageError::notFound.
asio::awaitable<std::string> SnapshotRepository::folder(const std::vector<std::string>& path, bool create) {
  std::string key;
  std::string id = storage_->appDataFolderID();
  for (const std::string& name : path) {
    key += "/" + name;
    if (const auto known = folders_.find(key); known != folders_.end()) {
      id = known->second;
      continue;
    }
    auto found = co_await storage_->searchFolder(name, id, *tokens_);
    if (!found) {
      if (!create) throw StorageError::notFound();
      found = co_await storage_->createFolder(name, id, *tokens_);
    }
    id = *found;
    folders_[key] = id;
  }
  co_return id;
}

asio::awaitable<std::optional<std::string>> SnapshotRepository::readRecord(std::string folderID, std::string name) {
  const auto file = co_await storage_->searchFile(name, folderID, *tokens_);
  // A missing file is an ordinary result here, so callers can tell "not there" apart from a failed
  // download.
  if (!file) co_return std::nullopt;
  auto sink = std::make_shared<MemoryContentSink>(kMaxRecordBytes);
  co_await storage_->downloadContent(*file, std::nullopt, sink, *tokens_);
  co_return sink->takeBytes();
}

asio::awaitable<void> SnapshotRepository::writeRecord(std::string folderID, std::string name, std::string bytes) {
  auto source = std::make_shared<MemoryContentSource>(std::move(bytes));
  StorageProvider::UploadProgress noProgress;
  co_await storage_->uploadContent(std::move(source), std::move(folderID), std::move(name), std::nullopt, *tokens_,
                                   std::move(noProgress));
}

// Reads root.json in each folder under roots/. A missing roots folder gives an empty result rather
// than an error.
asio::awaitable<SnapshotRepository::Roots> SnapshotRepository::roots() {
  Roots found;
  std::optional<std::string> rootsFolder;
  try {
    const std::vector<std::string> path = under({kRoots});
    rootsFolder = co_await folder(path, false);
  } catch (const StorageError& error) {
    if (!isNotFound(error)) throw;
  }
  std::vector<ProviderItem> children;
  if (rootsFolder) children = co_await storage_->listChildren(*rootsFolder, *tokens_);
  for (const ProviderItem& child : children) {
    if (!child.isFolder) continue;
    try {
      std::string name(kRootRecord);
      const auto bytes = co_await readRecord(child.id, std::move(name));
      if (!bytes) continue;  // being made, or not ours to read
      RootRecord record = SnapshotCodec::decodeRoot(*bytes);
      // The record's path is built from its id, so the id must equal the folder's name; a folder
      // whose id does not match is reported as a problem.
      if (record.id != child.name) throw SnapshotFormatError("its id is not its folder's name");
      // Caches the folder's id so later paths under roots/<id> skip the search.
      folders_["/" + std::string(kRoots) + "/" + record.id] = child.id;
      found.records.push_back(std::move(record));
    } catch (const StorageError& error) {
      if (error.kind() != StorageError::Kind::forbidden) throw;  // another user's, on a shared disk
    } catch (const SnapshotFormatError& error) {
      found.problems.push_back("the folder record " + child.name + " cannot be read: " + error.what());
    }
  }
  co_return found;
}

asio::awaitable<RootRecord> SnapshotRepository::createRoot(RootRecord owner, std::optional<std::string> adopt) {
  // Read in both branches, though only the naming branch uses the records; it also fills folders_
  // for the roots it finds.
  const Roots existing = co_await roots();
  if (adopt) {
    owner.folderName = *adopt;
  } else {
    std::vector<std::string> taken;
    const std::vector<ProviderItem> top = co_await storage_->listChildren(std::nullopt, *tokens_);
    // taken holds, in folded form, every top-level name, every folder name a root record claims
    // (even if that folder is gone), and the application-data folder's identifier.
    for (const ProviderItem& item : top) {
      taken.push_back(folded(item.name, identity_.caseInsensitive));
    }
    for (const RootRecord& record : existing.records) taken.push_back(folded(record.folderName, identity_.caseInsensitive));
    taken.push_back(folded(storage_->appDataFolderID(), identity_.caseInsensitive));
    const std::string base = baseName(owner.source);
    std::string name = base;
    // Tries the base name, then "base (2)", "base (3)" and so on, until the folded name is free.
    // Example: with "photos" and "photos (2)" taken, the base "Photos" becomes "Photos (3)".
    for (int n = 2; std::find(taken.begin(), taken.end(), folded(name, identity_.caseInsensitive)) != taken.end(); ++n) {
      name = base + " (" + std::to_string(n) + ")";
    }
    owner.folderName = name;
    // The top-level folder is created before the record is written, so a failed creation leaves no
    // record naming it.
    co_await storage_->createFolder(name, std::nullopt, *tokens_);
  }
  // The id is chosen after the folder name. The record goes to roots/<id>/root.json, which roots()
  // later checks against the folder's name.
  owner.id = platform::makeUuid().toString();
  const std::vector<std::string> path = under({kRoots, owner.id});
  const std::string recordFolder = co_await folder(path, true);
  std::string name(kRootRecord);
  std::string bytes = SnapshotCodec::encodeRoot(owner);
  co_await writeRecord(recordFolder, std::move(name), std::move(bytes));
  RootRecord created = std::move(owner);
  co_return created;
}

// Downloads one snapshot file, decompresses and decodes it, and checks that its id matches the
// file name and its rootID matches the root. Data that does not decompress or decode is noted in
// `problems` and gives nullopt, while StorageError still propagates.
asio::awaitable<std::optional<Snapshot>> SnapshotRepository::readSnapshot(const RootRecord& root,
                                                                           const ProviderItem& item,
                                                                           std::vector<std::string>& problems) {
  try {
    auto sink = std::make_shared<MemoryContentSink>(kMaxRecordBytes);
    co_await storage_->downloadContent(item.id, std::nullopt, sink, *tokens_);
    Snapshot snapshot = SnapshotCodec::decodeSnapshot(platform::decompressZstd(sink->bytes(), kMaxRecordBytes));
    if (snapshot.id != item.name || snapshot.rootID != root.id) {
      throw SnapshotFormatError("it names another snapshot or folder");
    }
    co_return snapshot;
  } catch (const SnapshotFormatError& error) {
    problems.push_back("the snapshot " + item.name + " cannot be read: " + error.what());
  } catch (const platform::ZstdError& error) {
    problems.push_back("the snapshot " + item.name + " cannot be read: " + error.what());
  }
  co_return std::nullopt;
}

// The files in roots/<id>/snapshots, or none when that folder does not exist yet; subfolders are
// dropped.
asio::awaitable<std::vector<ProviderItem>> SnapshotRepository::snapshotItems(const RootRecord& root) {
  std::optional<std::string> snapshotsFolder;
  try {
    const std::vector<std::string> path = under({kRoots, root.id, kSnapshots});
    snapshotsFolder = co_await folder(path, false);
  } catch (const StorageError& error) {
    if (!isNotFound(error)) throw;
  }
  std::vector<ProviderItem> items;
  if (snapshotsFolder) items = co_await storage_->listChildren(*snapshotsFolder, *tokens_);
  std::erase_if(items, [](const ProviderItem& item) { return item.isFolder; });
  co_return items;
}

asio::awaitable<SnapshotRepository::Snapshots> SnapshotRepository::snapshots(const RootRecord& root) {
  Snapshots found;
  for (const ProviderItem& item : co_await snapshotItems(root)) {
    if (auto snapshot = co_await readSnapshot(root, item, found.problems)) found.snapshots.push_back(std::move(*snapshot));
  }
  // Oldest first by recorded time, with ties broken by id so the order is the same on every
  // listing.
  std::sort(found.snapshots.begin(), found.snapshots.end(), [](const Snapshot& a, const Snapshot& b) {
    return a.timeNs != b.timeNs ? a.timeNs < b.timeNs : a.id < b.id;
  });
  co_return found;
}

asio::awaitable<std::optional<Snapshot>> SnapshotRepository::newest(const RootRecord& root,
                                                                    std::vector<std::string>& problems) {
  std::vector<ProviderItem> items = co_await snapshotItems(root);
  // Names are sorted in descending order. Ids begin with 9 fixed-width hex digits of the start
  // second, so names sharing those digits form one group. Each group is read in full and compared
  // by (timeNs, id), because the random tail of an id says nothing about order within a second.
  // The first group with any snapshot that decodes wins, and older groups are never downloaded.
  std::sort(items.begin(), items.end(), [](const ProviderItem& a, const ProviderItem& b) { return a.name > b.name; });
  // Names order snapshots by their second; within one, by time as recorded.
  constexpr std::size_t kSecondDigits = 9;
  for (std::size_t group = 0; group < items.size();) {
    const std::string second = items[group].name.substr(0, kSecondDigits);
    std::optional<Snapshot> newest;
    std::size_t end = group;
    for (; end < items.size() && items[end].name.substr(0, kSecondDigits) == second; ++end) {
      auto snapshot = co_await readSnapshot(root, items[end], problems);
      if (snapshot && (!newest || std::tie(snapshot->timeNs, snapshot->id) > std::tie(newest->timeNs, newest->id))) {
        newest = std::move(snapshot);
      }
    }
    if (newest) co_return newest;
    group = end;
  }
  co_return std::nullopt;
}

// Reads roots/<id>/<store>/<first two hex digits>/<hex hash>; a missing shard folder or file
// raises StorageError::notFound. The decompressed bytes are hashed again, so stored bytes that
// differ from their name are refused as SnapshotFormatError.
asio::awaitable<std::string> SnapshotRepository::readObject(const RootRecord& root, std::string_view store,
                                                            std::string_view what, const platform::Sha256Digest& hash) {
  const std::string name = platform::toHex(hash);
  const std::vector<std::string> path = under({kRoots, root.id, store, std::string_view(name).substr(0, 2)});
  const std::string shard = co_await folder(path, false);
  const auto bytes = co_await readRecord(shard, name);
  if (!bytes) throw StorageError::notFound();
  std::string decompressed;
  try {
    decompressed = platform::decompressZstd(*bytes, kMaxRecordBytes);
  } catch (const platform::ZstdError& error) {
    throw SnapshotFormatError("the " + std::string(what) + " " + name + " cannot be read: " + error.what());
  }
  if (platform::sha256Of(decompressed) != hash) {
    throw SnapshotFormatError("the " + std::string(what) + " " + name + " does not match its hash");
  }
  co_return decompressed;
}

// Skips the upload when a file with the hash's name is already in the shard, since a name fixes
// the content. The hash is the caller's and is not recomputed from `bytes` here.
asio::awaitable<void> SnapshotRepository::writeObject(const RootRecord& root, std::string_view store,
                                                      const platform::Sha256Digest& hash, std::string bytes) {
  const std::string name = platform::toHex(hash);
  const std::vector<std::string> path = under({kRoots, root.id, store, std::string_view(name).substr(0, 2)});
  const std::string shard = co_await folder(path, true);
  if (co_await storage_->searchFile(name, shard, *tokens_)) co_return;
  std::string compressed = platform::compressZstd(bytes);
  co_await writeRecord(shard, name, std::move(compressed));
}

asio::awaitable<SnapshotTree> SnapshotRepository::readTree(const RootRecord& root, const platform::Sha256Digest& hash) {
  const std::string lines = co_await readObject(root, kTrees, "tree", hash);
  try {
    co_return SnapshotCodec::decodeTree(lines);
  } catch (const SnapshotFormatError& error) {
    // Rethrown with the tree's hash added, so the message names which stored object failed.
    throw SnapshotFormatError("the tree " + platform::toHex(hash) + " cannot be read: " + error.what());
  }
}

asio::awaitable<void> SnapshotRepository::writeTree(const RootRecord& root, const platform::Sha256Digest& hash,
                                                    std::string bytes) {
  co_await writeObject(root, kTrees, hash, std::move(bytes));
}

asio::awaitable<DestinationFolders> SnapshotRepository::readFolders(const RootRecord& root,
                                                                    const platform::Sha256Digest& hash) {
  const std::string lines = co_await readObject(root, kFolders, "folder list", hash);
  try {
    co_return SnapshotCodec::decodeFolders(lines);
  } catch (const SnapshotFormatError& error) {
    // As for trees: the hash is added to the message.
    throw SnapshotFormatError("the folder list " + platform::toHex(hash) + " cannot be read: " + error.what());
  }
}

asio::awaitable<void> SnapshotRepository::writeFolders(const RootRecord& root, const platform::Sha256Digest& hash,
                                                       std::string bytes) {
  co_await writeObject(root, kFolders, hash, std::move(bytes));
}

// The file's name is the snapshot's id, which readSnapshot later checks against the decoded id.
asio::awaitable<void> SnapshotRepository::writeSnapshot(const RootRecord& root, const Snapshot& snapshot) {
  const std::vector<std::string> path = under({kRoots, root.id, kSnapshots});
  const std::string snapshotsFolder = co_await folder(path, true);
  std::string compressed = platform::compressZstd(SnapshotCodec::encodeSnapshot(snapshot));
  co_await writeRecord(snapshotsFolder, snapshot.id, std::move(compressed));
}

// The first 9 hex digits hold the start second: negative times count as 0, and the mask keeps 36
// bits so the field never exceeds 9 digits. The last 7 digits are 28 random bits. The fixed width
// makes text order match numeric order, which newest relies on. Example: 1'700'000'000 s is
// 0x6553f100, printed as "06553f100" followed by 7 random digits; text holds 16 digits plus the
// NUL.
std::string SnapshotRepository::newSnapshotID(std::int64_t timeNs) {
  const auto seconds = static_cast<unsigned long long>(std::max<std::int64_t>(timeNs, 0) / 1'000'000'000) & 0xfffffffffULL;
  char text[17];
  std::snprintf(text, sizeof text, "%09llx%07llx", seconds,
                static_cast<unsigned long long>(platform::SecureRandom::uint64() & 0xfffffffULL));
  return text;
}

}  // namespace riro
