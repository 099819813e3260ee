// One backup of one folder: the record that names the tree as it was at that run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/snapshots/SnapshotNode.hpp"

namespace riro {

struct Snapshot {
  static constexpr int kFormat = 1;

  // 16 hexadecimal digits: the first 9 are the second the run started (so that names sort by
  // time), the rest random.
  std::string id;
  std::int64_t timeNs = 0;  // when the run started, nanoseconds since the Unix epoch
  std::string host;
  std::string user;
  std::uint32_t uid = 0;
  std::string source;  // the folder's absolute path on its host
  std::string rootID;  // the destination record of that folder (RootRecord)
  SnapshotNode root;   // the folder itself; its subtree is the whole tree
  std::int64_t fileCount = 0;
  std::int64_t byteCount = 0;
  std::optional<std::string> parent;  // the snapshot this run compared against
  // The hash of its DestinationFolders, when it has one.
  std::optional<platform::Sha256Digest> folders;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace riro
