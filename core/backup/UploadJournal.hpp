// The copies a backup has stored that no snapshot names yet, kept on this machine so that a
// run that is killed, or cannot write its snapshot, costs its copies only once: the next run
// takes over those whose file has not changed since, instead of copying them again.
//
// A cache, never the truth: it belongs to one destination (by its identity) and is never read
// for another; an entry is used only when its file still carries the stamp it had when it was
// stored and the destination still holds that very revision (VersionedStorage::currentRevision);
// losing it costs time, never correctness.
//
// Format: JSON lines, the first {"destination": id}, then one object per stored copy; a
// torn last line is ignored. Written by one run at a time (the caller holds the backup lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "core/snapshots/SnapshotNode.hpp"

namespace riro {

class UploadJournal {
 public:
  // The journal in `file` for the destination `destinationID`; one for another destination,
  // or one that cannot be read, is started anew.
  UploadJournal(std::filesystem::path file, std::string destinationID);

  // The stored content of `relative` (below the folder of `rootID`) when the file was stored
  // with the stamp `now` has (size, modification and change time, inode).
  std::optional<ContentReference> find(const std::string& rootID, const std::string& relative,
                                       const SnapshotNode& now) const;

  // Notes that `node` (with its content) was stored; flushed to the kernel, so it survives
  // the process being killed. Failures are ignored: the copy is then merely made again.
  void record(const std::string& rootID, const std::string& relative, const SnapshotNode& node);

  // Drops what a snapshot of `rootID` now names.
  void forget(const std::string& rootID);

 private:
  struct Entry {
    std::int64_t size = 0;
    std::int64_t modificationTimeNs = 0;
    std::int64_t changeTimeNs = 0;
    std::uint64_t inode = 0;
    ContentReference content;
  };
  void rewrite();

  std::filesystem::path file_;
  std::string destinationID_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;  // (root, relative path)
  std::ofstream out_;
};

}  // namespace riro
