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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace riro {

struct FlatJsonValue {
  enum class Kind { string, unsignedInteger, negativeInteger };
  Kind kind = Kind::string;
  std::string text;                // strings, unescaped
  std::uint64_t unsignedValue = 0;  // integers >= 0
  std::int64_t negativeValue = 0;   // integers < 0
};

class FlatJsonObject {
 public:
  static std::optional<FlatJsonObject> parse(std::string_view text);

  // The value under `key`, if there is one.
  const FlatJsonValue* find(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, FlatJsonValue>> members_;
};

}  // namespace riro
