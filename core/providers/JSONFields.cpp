/*
 * Typed readers for keys of nlohmann JSON objects, shared by the provider record decoders. present
 * treats a missing key and a null value alike. required turns that absence into a failure. The
 * public readers then check the JSON type and convert. Every failure goes through fail and is
 * thrown as a ProviderDecodingError whose message begins with the quoted key.
 */
#include "core/providers/JSONFields.hpp"

#include <cmath>
#include <limits>

#include "core/providers/ProviderDecodingError.hpp"

namespace riro::JSONFields {
namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(std::string_view key, const std::string& problem) {
  throw ProviderDecodingError("\"" + std::string(key) + "\": " + problem);
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected, const Json& value) {
  fail(key, "expected " + std::string(expected) + ", found " + value.type_name());
}

// A null value counts as absent, so optional readers give nullopt for it and required readers
// report it as missing.
const Json* present(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

const Json& required(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) fail(key, "missing");
  return *value;
}

}  // namespace

const Json& object(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw ProviderDecodingError("expected " + std::string(what) + " object, found " + value.type_name());
  }
  return value;
}

std::string requiredString(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_string()) wrongType(key, "a string", value);
  return value.get<std::string>();
}

bool requiredBool(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_boolean()) wrongType(key, "true or false", value);
  return value.get<bool>();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string", *value);
  return value->get<std::string>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "true or false", *value);
  return value->get<bool>();
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  // Unsigned JSON numbers can exceed int64; for example, 2^63 fails here rather than wrapping
  // negative.
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(key, "out of the 64-bit integer range");
    }
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // Strings, booleans, arrays and objects fail here; only floats go on.
  if (!value->is_number_float()) wrongType(key, "an integer", *value);
  const double number = value->get<double>();
  // 2^63 is exact as a double, while int64's maximum is not, so the upper bound is tested with >=
  // against 2^63.
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  // NaN, infinities and values such as 2.5 fail. A value of 3.0 passes and converts to 3.
  if (!std::isfinite(number) || std::trunc(number) != number) fail(key, "expected an integer");
  if (number >= kTwoToThe63 || number < -kTwoToThe63) fail(key, "out of the 64-bit integer range");
  return static_cast<std::int64_t>(number);
}

}  // namespace riro::JSONFields
