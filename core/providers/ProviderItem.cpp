/*
 * Turns a ProviderItem into a JSON object with a fixed key order, and reads one back from parsed
 * JSON, rejecting missing or mistyped fields.
 */
#include "core/providers/ProviderItem.hpp"

#include "core/providers/JSONFields.hpp"

namespace riro {

nlohmann::ordered_json toJSON(const ProviderItem& item) {
  // ordered_json keeps keys in the order they are inserted, which gives the id, name, isFolder,
  // size sequence.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = item.id;
  object["name"] = item.name;
  object["isFolder"] = item.isFolder;
  // Leaving the key out for an absent size still round-trips, because decoding reads a missing
  // size as absent.
  if (item.size) object["size"] = *item.size;
  return object;
}

ProviderItem providerItemFromJSON(const nlohmann::json& value) {
  const nlohmann::json& object = JSONFields::object(value, "an item");
  ProviderItem item;
  item.id = JSONFields::requiredString(object, "id");
  item.name = JSONFields::requiredString(object, "name");
  item.isFolder = JSONFields::requiredBool(object, "isFolder");
  item.size = JSONFields::optionalInteger(object, "size");
  return item;
}

}  // namespace riro
