/*
 * Keeps a storage tree in an unordered map from identifier to Entry, guarded by one mutex. Each
 * entry holds a listing item, optional metadata, a parent link and a creation number. New
 * identifiers come from a counter that only grows, so deleted identifiers are never handed out
 * again. Each listing and search is built by childrenOf, which sorts matching entries by creation
 * number. The clock, progress callbacks and file writes all run outside the lock.
 */
#include "core/providers/MockStorageProvider.hpp"

#include <algorithm>
#include <utility>

#include "core/providers/ProviderChildLookup.hpp"
#include "core/providers/StorageError.hpp"
#include "platform/AtomicFile.hpp"

namespace riro {
namespace {

// The last path component, as a file manager names it: "a/b/" names "b".
std::string lastPathComponent(const std::filesystem::path& path) {
  // A trailing separator leaves an empty filename, so parents are taken until one appears:
  // "/data/photos/" becomes "/data/photos", which gives "photos". The has_relative_path test stops
  // at a root such as "/".
  std::filesystem::path trimmed = path;
  while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  return trimmed.filename().string();
}

}  // namespace

MockStorageProvider::MockStorageProvider() : MockStorageProvider(&Date::now) {}

MockStorageProvider::MockStorageProvider(std::function<Date()> clock) : clock_(std::move(clock)) {}

// The caller must hold mutex_. The pre-increment makes the first identifier "mock-1".
std::string MockStorageProvider::makeIdentifierLocked() { return "mock-" + std::to_string(++counter_); }

std::vector<ProviderItem> MockStorageProvider::childrenOf(const std::optional<std::string>& parentID) const {
  const std::lock_guard lock(mutex_);
  // Entries are collected by pointer and sorted, because the order of an unordered_map is
  // unspecified.
  std::vector<const Entry*> matches;
  for (const auto& [id, entry] : entries_) {
    // Entries without a parent never match, not even an absent parentID, so identifiers brought in
    // through existingFileID stay unlisted.
    if (entry.hasParent && entry.parentID == parentID) matches.push_back(&entry);
  }
  std::sort(matches.begin(), matches.end(), [](const Entry* a, const Entry* b) { return a->creation < b->creation; });
  std::vector<ProviderItem> children;
  children.reserve(matches.size());
  for (const Entry* entry : matches) children.push_back(entry->item);
  return children;
}

asio::awaitable<std::string> MockStorageProvider::uploadFile(std::filesystem::path localURL,
                                                             std::optional<std::string> parentID, TokenProvider&,
                                                             UploadProgress progress,
                                                             std::optional<std::string> existingFileID,
                                                             std::optional<std::string>,
                                                             std::optional<std::string> remoteFileName) {
  std::string name = remoteFileName ? std::move(*remoteFileName) : lastPathComponent(localURL);
  // The clock is read before locking, so a slow or reentrant clock never runs under mutex_.
  const Date now = clock_();
  std::string id;
  {
    const std::lock_guard lock(mutex_);
    id = existingFileID ? std::move(*existingFileID) : makeIdentifierLocked();
    // try_emplace creates the entry only when it is absent. A creation number is given only on
    // insertion, so an overwritten entry keeps its place in listings.
    auto [position, inserted] = entries_.try_emplace(id);
    Entry& entry = position->second;
    if (inserted) entry.creation = ++creations_;
    if (!existingFileID) {
      entry.hasParent = true;
      entry.parentID = std::move(parentID);
    }
    entry.item = ProviderItem{id, name, false, std::nullopt};
    entry.metadata = FileMetadata{id, std::move(name), std::nullopt, now, false, std::nullopt};
  }
  // The lock's scope has ended, so the callback may call back into the provider.
  if (progress) progress(1.0);
  co_return id;
}

asio::awaitable<std::string> MockStorageProvider::createFolder(std::string name, std::optional<std::string> parentID,
                                                               TokenProvider&) {
  // The clock is read before the lock is taken. The lock is then held through co_return, which
  // does not suspend.
  const Date now = clock_();
  const std::lock_guard lock(mutex_);
  std::string id = makeIdentifierLocked();
  Entry& entry = entries_[id];
  entry.creation = ++creations_;
  entry.hasParent = true;
  entry.parentID = std::move(parentID);
  entry.item = ProviderItem{id, name, true, std::nullopt};
  entry.metadata = FileMetadata{id, std::move(name), std::nullopt, now, true, std::nullopt};
  co_return id;
}

asio::awaitable<bool> MockStorageProvider::validate(std::string remoteID, TokenProvider&) {
  const std::lock_guard lock(mutex_);
  co_return entries_.contains(remoteID);
}

asio::awaitable<std::vector<ProviderItem>> MockStorageProvider::listChildren(std::optional<std::string> parentID,
                                                                             TokenProvider&) {
  co_return childrenOf(parentID);
}

asio::awaitable<void> MockStorageProvider::delete_(std::string remoteID, TokenProvider&) {
  const std::lock_guard lock(mutex_);
  // Children of the erased entry are left untouched.
  if (entries_.erase(remoteID) == 0) throw StorageError::notFound();
  co_return;
}

asio::awaitable<void> MockStorageProvider::downloadFile(std::string fileID, std::filesystem::path to,
                                                        std::optional<std::string>, TokenProvider&,
                                                        DownloadProgress progress) {
  {
    const std::lock_guard lock(mutex_);
    if (!entries_.contains(fileID)) throw StorageError::notFound();
  }
  // Writes empty contents. If the write throws, no progress is reported.
  platform::writeFileAtomically(to, std::string_view());
  if (progress) progress(0);
  co_return;
}

asio::awaitable<std::optional<std::string>> MockStorageProvider::searchFolder(std::string named,
                                                                              std::optional<std::string> parentID,
                                                                              TokenProvider&) {
  // childrenOf takes the lock itself, so the name lookup runs over an unlocked copy of the
  // listing.
  co_return ProviderChildLookup::firstFolderID(named, childrenOf(parentID));
}

asio::awaitable<std::optional<std::string>> MockStorageProvider::searchFile(std::string named,
                                                                            std::optional<std::string> parentID,
                                                                            TokenProvider&) {
  co_return ProviderChildLookup::firstFileID(named, childrenOf(parentID));
}

asio::awaitable<FileMetadata> MockStorageProvider::getFileMetadata(std::string fileID, TokenProvider&) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(fileID);
  // An entry may lack metadata, and that also reads as not found.
  if (found == entries_.end() || !found->second.metadata) throw StorageError::notFound();
  co_return *found->second.metadata;
}

asio::awaitable<std::string> MockStorageProvider::copyFolder(std::string sourceID,
                                                             std::optional<std::string> targetParentID,
                                                             TokenProvider&) {
  const Date now = clock_();
  const std::lock_guard lock(mutex_);
  const auto source = entries_.find(sourceID);
  if (source == entries_.end() || !source->second.item.isFolder) throw StorageError::notFound();
  // The item and metadata are copied by value before the map is changed below.
  ProviderItem item = source->second.item;
  std::optional<FileMetadata> metadata = source->second.metadata;
  std::string id = makeIdentifierLocked();
  Entry& copy = entries_[id];  // may rehash: `source` is not used past this point
  copy.creation = ++creations_;
  copy.hasParent = true;
  copy.parentID = std::move(targetParentID);
  copy.item = ProviderItem{id, std::move(item.name), true, std::nullopt};
  if (metadata) {
    metadata->id = id;
    metadata->modifiedTime = now;
    metadata->isFolder = true;
    copy.metadata = std::move(metadata);
  }
  co_return id;
}

asio::awaitable<bool> MockStorageProvider::isAppDataFolder(std::string, TokenProvider&) { co_return false; }

}  // namespace riro
