// What a storage back end can do.
#pragma once

#include <cstdint>
#include <optional>

namespace riro {

// A plain value compared field by field; it has no JSON form. The library holds no table of
// values per service: each back end states its own.
struct StorageProviderCapabilities {
  bool supportsAppDataFolder = false;   // the service has a private application-data folder
  bool supportsServerSideCopy = false;  // folders can be copied on the server
  bool supportsRevisions = false;       // the service keeps earlier revisions of files
  std::optional<std::int64_t> maxFileSize;  // bytes; what absent means is the back end's to say

  friend bool operator==(const StorageProviderCapabilities&, const StorageProviderCapabilities&) = default;
};

}  // namespace riro
