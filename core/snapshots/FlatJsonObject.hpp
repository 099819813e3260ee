// A one-line JSON object whose values are all strings or integers, read without building a
// document: the shape of a tree entry, which an unchanged backup or a restore reads by the
// thousand.
//
// Anything else (nested values, true, false, null, fractions, a key given twice, text that
// is not JSON or not UTF-8) is not read here: `parse` returns nothing and the caller reads
// the line with a full JSON parser, which also words the error. So this never accepts what
// the full parser would refuse, nor reads a value differently.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace riro {

struct FlatJsonValue {
  enum class Kind { string, unsignedInteger, negativeInteger };
  Kind kind = Kind::string;
  std::string_view text;            // strings, unescaped
  std::uint64_t unsignedValue = 0;  // integers >= 0
  std::int64_t negativeValue = 0;   // integers < 0
};

// Keys and strings are views: into the parsed text, which must outlive the object, or, for a
// string with escapes, into the object's own copy.
class FlatJsonObject {
 public:
  static std::optional<FlatJsonObject> parse(std::string_view text);

  FlatJsonObject(FlatJsonObject&&) = default;  // a deque's elements stay where they are
  FlatJsonObject& operator=(FlatJsonObject&&) = default;
  FlatJsonObject(const FlatJsonObject&) = delete;
  FlatJsonObject& operator=(const FlatJsonObject&) = delete;

  // The value under `key`, if there is one.
  const FlatJsonValue* find(std::string_view key) const;

 private:
  FlatJsonObject() = default;

  std::vector<std::pair<std::string_view, FlatJsonValue>> members_;
  std::deque<std::string> unescaped_;
};

}  // namespace riro
