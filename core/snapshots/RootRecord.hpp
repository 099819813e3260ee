// The owner of one top-level folder on a destination: which folder of which user on which
// host it holds. A run writes only into the folders whose record is its own.
#pragma once

#include <cstdint>
#include <string>

namespace riro {

struct RootRecord {
  std::string id;          // a UUID; also the name of the record's folder on the destination
  std::string folderName;  // the top-level folder's name on the destination ("Documents (2)")
  std::string source;      // absolute path on `host`
  std::string host;
  std::string user;
  std::uint32_t uid = 0;
  std::int64_t createdNs = 0;
  friend bool operator==(const RootRecord&, const RootRecord&) = default;
};

}  // namespace riro
