#include "core/snapshots/FlatJsonObject.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace riro {
namespace {

using Json = nlohmann::json;

// What the full parser makes of `line`, member for member, as the flat reader would give it.
void expectSameAsFullParser(const std::string& line, const FlatJsonObject& flat) {
  const Json full = Json::parse(line);
  ASSERT_TRUE(full.is_object()) << line;
  for (const auto& [key, value] : full.items()) {
    const FlatJsonValue* mine = flat.find(key);
    ASSERT_NE(mine, nullptr) << key << " in " << line;
    if (value.is_string()) {
      EXPECT_EQ(mine->kind, FlatJsonValue::Kind::string) << key;
      EXPECT_EQ(mine->text, value.get<std::string>()) << key;
    } else if (value.is_number_unsigned()) {
      EXPECT_EQ(mine->kind, FlatJsonValue::Kind::unsignedInteger) << key;
      EXPECT_EQ(mine->unsignedValue, value.get<std::uint64_t>()) << key;
    } else {
      ASSERT_TRUE(value.is_number_integer()) << key << " in " << line;
      EXPECT_EQ(mine->kind, FlatJsonValue::Kind::negativeInteger) << key;
      EXPECT_EQ(mine->negativeValue, value.get<std::int64_t>()) << key;
    }
  }
}

TEST(FlatJsonObjectTest, ReadsWhatItReadsExactlyAsTheFullParser) {
  const std::vector<std::string> lines = {
      R"({})",
      R"( { "name" : "a b" , "mode" : 420 } )",
      R"({"name":"\"\\\/\b\f\n\r\t","n":0})",
      R"({"name":"\u00e9\u20AC\ud83d\ude00\u0000x"})",  // escapes, a surrogate pair, NUL
      "{\"name\":\"\xc3\xa9t\xc3\xa9\"}",                  // UTF-8 as it is
      R"({"max":18446744073709551615,"min":-9223372036854775808,"zero":-0})",
  };
  for (const std::string& line : lines) {
    const auto flat = FlatJsonObject::parse(line);
    ASSERT_TRUE(flat) << line;
    expectSameAsFullParser(line, *flat);
  }
}

TEST(FlatJsonObjectTest, LeavesToTheFullParserWhatItDoesNotRead) {
  const std::vector<std::string> lines = {
      // Valid JSON, but not flat strings and integers: the full parser reads these.
      R"({"a":[1]})", R"({"a":{}})", R"({"a":true})", R"({"a":null})", R"({"a":1.5})", R"({"a":1e3})",
      R"({"a":18446744073709551616})", R"({"a":-9223372036854775809})", R"({"a":1,"a":2})",
      // Not JSON: the full parser words the error.
      "", "{", R"({"a":1,})", R"({"a":01})", R"({"a":-})", R"({"a":"\x"})", R"({"a":"\ud800"})",
      R"({"a":"\udc00"})", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\xed\xa0\x80\"}", R"({"a":1} x)",
      R"({a:1})", R"([1])",
  };
  for (const std::string& line : lines) EXPECT_FALSE(FlatJsonObject::parse(line)) << line;
}

}  // namespace
}  // namespace riro
