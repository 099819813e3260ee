// One stored revision of a remote file, as a back end lists it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace riro {

// A plain value; equal when all four fields are equal.
struct RevisionMetadata {
  std::string id;  // as the back end gives it
  // When the revision was made, as an internet date-time ("2026-05-01T09:30:00.250Z"); a
  // revision whose time is absent or unreadable counts as the oldest.
  std::optional<std::string> modifiedTime;
  std::optional<std::int64_t> size;  // bytes; not used by pruning
  bool keepForever = false;          // pinned: never chosen for deletion

  friend bool operator==(const RevisionMetadata&, const RevisionMetadata&) = default;
};

}  // namespace riro
