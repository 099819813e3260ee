// What a destination says of itself in its hidden area ("destination.json").
#pragma once

#include <cstdint>
#include <string>

namespace riro {

struct DestinationIdentity {
  static constexpr int kFormat = 1;

  int format = kFormat;
  std::string id;  // a UUID, made once by `destination set`
  std::int64_t createdNs = 0;
  // Names differing only in case are one file there (vfat, exFAT, SMB).
  bool caseInsensitive = false;
  friend bool operator==(const DestinationIdentity&, const DestinationIdentity&) = default;
};

}  // namespace riro
