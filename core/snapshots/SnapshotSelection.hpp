// Finding what a user names: the folder (by its source path, its name on the destination, or
// its record's id), the snapshot (the newest, the newest at or before an instant, or by id),
// and a path inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/snapshots/RootRecord.hpp"
#include "core/snapshots/Snapshot.hpp"
#include "core/snapshots/SnapshotRepository.hpp"

namespace riro {

// Nothing matches, or more than one thing does; what() says which and why.
class SelectionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

namespace SnapshotSelection {

// The record `folder` names among `roots`: its source path (several hosts or users backing up
// the same path: this host's and user's first, else it is ambiguous), else its top-level
// folder's name, else its id.
const RootRecord& root(const std::vector<RootRecord>& roots, const std::string& folder, const std::string& host,
                       std::uint32_t uid);

// `snapshots` oldest first. By `id` (a unique prefix of at least four digits will do), else
// the newest at or before `atNs`, else the newest.
const Snapshot& snapshot(const std::vector<Snapshot>& snapshots, const std::optional<std::string>& id,
                         const std::optional<std::int64_t>& atNs);

// The node at `path` ("a/b/c", "" for the snapshot's own folder) of `snapshot`.
asio::awaitable<SnapshotNode> nodeAt(SnapshotRepository& repository, const RootRecord& root, const Snapshot& snapshot,
                                     const std::string& path);

// `path` split into its components; "." and empty ones dropped, ".." refused.
std::vector<std::string> components(const std::string& path);

}  // namespace SnapshotSelection
}  // namespace riro
