/*
 * Reads a JSON array of revisions into RevisionMetadata in input order, and turns a JSON syntax
 * error, a non-array top level or any bad element into a ToolError.
 */
#include "tools/harborlift/RevisionList.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/providers/JSONFields.hpp"
#include "core/providers/ProviderDecodingError.hpp"
#include "tools/harborlift/Command.hpp"

namespace harborlift {

std::vector<riro::RevisionMetadata> parseRevisionList(std::string_view text) {
  using Json = nlohmann::json;
  Json array;
  try {
    array = Json::parse(text);
  } catch (const Json::exception& error) {
    // A parse error carries the library's own message after the prefix.
    throw ToolError(std::string("standard input is not JSON: ") + error.what());
  }
  if (!array.is_array()) throw ToolError(std::string("expected an array of revisions, found ") + array.type_name());
  std::vector<riro::RevisionMetadata> revisions;
  revisions.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    try {
      const Json& object = riro::JSONFields::object(array[i], "a revision");
      revisions.push_back({riro::JSONFields::requiredString(object, "id"),
                           riro::JSONFields::optionalString(object, "modifiedTime"),
                           riro::JSONFields::optionalInteger(object, "size"),
                           riro::JSONFields::optionalBool(object, "keepForever").value_or(false)});
    } catch (const riro::ProviderDecodingError& error) {
      // The index counts from zero: a bad third element is reported as "revision 2".
      throw ToolError("revision " + std::to_string(i) + ": " + error.what());
    }
  }
  return revisions;
}

}  // namespace harborlift
