// What a back end reports about one remote item, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Date.hpp"

namespace riro {

// A plain value; equality is field by field.
struct FileMetadata {
  std::string id;
  std::string name;
  std::optional<std::int64_t> size;  // bytes
  std::optional<Date> modifiedTime;
  bool isFolder = false;
  std::optional<std::string> mimeType;  // media type of a file

  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// {"id", "name", "size", "modifiedTime", "isFolder", "mimeType"} in this order; the optional
// fields are left out when absent. "modifiedTime" is ISO 8601 in UTC, with milliseconds only
// when the time has a fraction of a second ("2026-05-01T09:30:00Z", "...T09:30:00.250Z").
nlohmann::ordered_json toJSON(const FileMetadata& metadata);

// Requires "id", "name" and "isFolder"; the optional fields read as absent when missing or
// null. "modifiedTime" accepts ISO 8601 with or without a fraction and with "Z" or an offset.
// Throws ProviderDecodingError naming the bad key.
FileMetadata fileMetadataFromJSON(const nlohmann::json& object);

}  // namespace riro
