// The destination's records as bytes: JSON, one object per line, so that `zstd -dc | jq`
// reads every one of them (docs/destination-format.md describes each field).
//
// Texts that are bytes on the file system (names, link targets, attribute names) are written
// as JSON strings when they are UTF-8, and otherwise under the same key with "Base64" added,
// so nothing is lost or altered. Readers ignore keys they do not know, so later versions may
// add some; a record of a newer format than they know is refused.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/snapshots/DestinationFolders.hpp"
#include "core/snapshots/DestinationIdentity.hpp"
#include "core/snapshots/RootRecord.hpp"
#include "core/snapshots/Snapshot.hpp"

namespace riro {

// A record that does not decode; what() names what was wrong with it.
class SnapshotFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace SnapshotCodec {

// One line per entry, in the tree's order, each ending in "\n". The tree's identity is the
// SHA-256 of exactly these bytes.
std::string encodeTree(const SnapshotTree& tree);
// Refuses entries out of name order or with the same name twice, and names that could not
// be file names ("", ".", "..", holding "/" or NUL), so a damaged tree cannot send a restore
// outside its target.
SnapshotTree decodeTree(std::string_view lines);

// One line per folder, in path order.
std::string encodeFolders(const DestinationFolders& folders);
DestinationFolders decodeFolders(std::string_view lines);

std::string encodeSnapshot(const Snapshot& snapshot);
Snapshot decodeSnapshot(std::string_view line);

std::string encodeRoot(const RootRecord& root);
RootRecord decodeRoot(std::string_view line);

std::string encodeIdentity(const DestinationIdentity& identity);
DestinationIdentity decodeIdentity(std::string_view line);

// Whether `name` can be an entry's name: not empty, ".", "..", and no "/" or NUL.
bool isEntryName(std::string_view name);

}  // namespace SnapshotCodec
}  // namespace riro
