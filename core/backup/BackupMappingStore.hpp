// The backup mapping on disk: one JSON file in the group container, plus a journal of the
// copies made since it was last written.
//
// The file ("backup-mapping.json" in "Library/Application Support/Harborlift/") is only ever
// replaced whole and atomically, under an advisory lock on "<file>.lock". Rewriting it after
// every copied file would cost the square of the tree's size, so a run appends each finished
// copy as one line to "<file>.journal" instead and writes the whole mapping once at its end
// (commit), which empties the journal. Loading replays the journal, so a run killed half-way
// loses at most the copies that were in flight; a torn last line is ignored.
//
// Format: {"version":1,"roots":{path:{"id":…,"remoteFolderID":…}},"folders":{key:id},
// "files":{key:[remoteID,size,mtimeNs,ctimeNs,inode]}}. A file that cannot be read or decoded
// counts as an empty mapping (the next run copies everything again, and the destination keeps
// what it replaces as revisions); it is kept as "<file>.unreadable" before being replaced.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/backup/BackupMapping.hpp"
#include "platform/FileLock.hpp"

namespace riro {

class BackupMappingStore {
 public:
  static constexpr std::string_view fileName = "backup-mapping.json";

  // `<container>/Library/Application Support/Harborlift/backup-mapping.json`.
  static std::filesystem::path fileInContainer(const std::filesystem::path& container);

  explicit BackupMappingStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The mapping with the journal replayed; empty when there is no file.
  BackupMapping load() const;

  // Appends one finished copy (or folder) to the journal, flushed to the kernel, so it
  // survives the process being killed. Throws std::system_error when the journal cannot be
  // written; the copy is then simply made again next time.
  void journalFile(const std::string& key, const MappedFile& file);
  void journalFolder(const std::string& key, const std::string& remoteID);
  void journalRoot(const std::string& path, const MappedRoot& root);

  // Writes `mapping` whole and atomically, then empties the journal. Creates the directory.
  // Throws std::system_error when it cannot; the journal then stays and keeps the copies.
  void commit(const BackupMapping& mapping);

 private:
  std::filesystem::path journalPath() const;
  void append(const std::string& line);

  std::filesystem::path file_;
  std::ofstream journal_;
};

}  // namespace riro
