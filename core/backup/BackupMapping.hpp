// What the backup knows of the destination: for every local file and folder it has copied,
// the remote item and the local file's stamp at the time of the copy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace riro {

// A local file as it was when it was last copied, and where the copy is.
struct MappedFile {
  std::string remoteID;
  std::int64_t size = 0;
  std::int64_t modificationTimeNs = 0;
  std::int64_t changeTimeNs = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const MappedFile&, const MappedFile&) = default;
};

// A catalogued folder: its stable identifier (the root identifier of its mapping keys) and
// the remote folder that holds its copy, once there is one.
struct MappedRoot {
  std::string rootID;
  std::optional<std::string> remoteFolderID;
  friend bool operator==(const MappedRoot&, const MappedRoot&) = default;
};

struct BackupMapping {
  std::map<std::string, MappedRoot> roots;                   // by canonical local path
  std::unordered_map<std::string, std::string> folders;      // mapping key -> remote folder
  std::unordered_map<std::string, MappedFile> files;         // mapping key -> copy
  friend bool operator==(const BackupMapping&, const BackupMapping&) = default;
};

}  // namespace riro
