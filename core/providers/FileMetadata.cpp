/*
 * Converts FileMetadata to and from JSON. The encoder writes keys in a fixed order and leaves out
 * absent optionals. The decoder requires the mandatory keys through JSONFields and parses
 * "modifiedTime" with the platform's ISO 8601 parser.
 */
#include "core/providers/FileMetadata.hpp"

#include "core/providers/JSONFields.hpp"
#include "core/providers/ProviderDecodingError.hpp"
#include "platform/DateFormatting.hpp"

namespace riro {

nlohmann::ordered_json toJSON(const FileMetadata& metadata) {
  // ordered_json keeps insertion order, so the key order is fixed by the order of the statements
  // below.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = metadata.id;
  object["name"] = metadata.name;
  // Absent optionals get no key at all, rather than a null value.
  if (metadata.size) object["size"] = *metadata.size;
  if (metadata.modifiedTime) object["modifiedTime"] = platform::DateFormatting::iso8601(*metadata.modifiedTime);
  object["isFolder"] = metadata.isFolder;
  if (metadata.mimeType) object["mimeType"] = *metadata.mimeType;
  return object;
}

FileMetadata fileMetadataFromJSON(const nlohmann::json& value) {
  const nlohmann::json& object = JSONFields::object(value, "a metadata");
  FileMetadata metadata;
  metadata.id = JSONFields::requiredString(object, "id");
  metadata.name = JSONFields::requiredString(object, "name");
  metadata.size = JSONFields::optionalInteger(object, "size");
  // A "modifiedTime" that is missing or null leaves the time absent. A string that does not parse
  // is an error instead of being silently dropped.
  if (const auto text = JSONFields::optionalString(object, "modifiedTime")) {
    metadata.modifiedTime = platform::DateFormatting::parseIso8601(*text);
    if (!metadata.modifiedTime) {
      // The message names the key and quotes the text that failed.
      throw ProviderDecodingError("\"modifiedTime\": not an ISO 8601 date-time: \"" + *text + "\"");
    }
  }
  metadata.isFolder = JSONFields::requiredBool(object, "isFolder");
  metadata.mimeType = JSONFields::optionalString(object, "mimeType");
  return metadata;
}

}  // namespace riro
