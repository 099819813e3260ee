/*
 * Tests the JSON form of ProviderItem. Encoding must keep the key order and leave out an absent
 * size. Decoding must handle missing, null, integral-float and mistyped fields, with each error
 * naming its key.
 */
#include "core/providers/ProviderItem.hpp"

#include <gtest/gtest.h>

#include "core/providers/ProviderDecodingError.hpp"

namespace riro {
namespace {

using Json = nlohmann::json;

TEST(ProviderItemTest, EncodesKeysInOrderLeavingOutAnAbsentSize) {
  EXPECT_EQ(toJSON(ProviderItem{"a1", "Docs", true, std::nullopt}).dump(),
            R"({"id":"a1","name":"Docs","isFolder":true})");
  EXPECT_EQ(toJSON(ProviderItem{"b2", "x.txt", false, 0}).dump(),
            R"({"id":"b2","name":"x.txt","isFolder":false,"size":0})");
}

TEST(ProviderItemTest, DecodesWithSizeAbsentWhenMissingOrNull) {
  const ProviderItem withSize{"b2", "x.txt", false, 9007199254740993};
  // Encoding, dumping and parsing back must give an equal item, with the large size coming back
  // exactly.
  EXPECT_EQ(providerItemFromJSON(Json::parse(toJSON(withSize).dump())), withSize);
  const ProviderItem withoutSize{"a1", "Docs", true, std::nullopt};
  // Keys in a different order decode the same way, because each field is looked up by its key.
  EXPECT_EQ(providerItemFromJSON(Json::parse(R"({"isFolder":true,"name":"Docs","id":"a1"})")), withoutSize);
  EXPECT_EQ(providerItemFromJSON(Json::parse(R"({"id":"a1","name":"Docs","isFolder":true,"size":null})")),
            withoutSize);
  // A float with no fractional part is accepted as the integer 12, while the 1.5 below is
  // rejected.
  EXPECT_EQ(providerItemFromJSON(Json::parse(R"({"id":"a1","name":"Docs","isFolder":true,"size":12.0})")).size, 12);
}

TEST(ProviderItemTest, RejectsMissingOrMistypedFieldsNamingTheKey) {
  const struct {
    const char* json;
    const char* key;
  } cases[] = {
      {R"({"name":"Docs","isFolder":true})", "\"id\""},
      {R"({"id":"a","isFolder":true})", "\"name\""},
      {R"({"id":"a","name":"Docs"})", "\"isFolder\""},
      {R"({"id":"a","name":"Docs","isFolder":"yes"})", "\"isFolder\""},
      {R"({"id":7,"name":"Docs","isFolder":true})", "\"id\""},
      {R"({"id":"a","name":"Docs","isFolder":false,"size":"12"})", "\"size\""},
      {R"({"id":"a","name":"Docs","isFolder":false,"size":1.5})", "\"size\""},
      {R"({"id":"a","name":"Docs","isFolder":false,"size":9223372036854775808})", "\"size\""},
      {R"(["a","Docs",true])", "object"},
  };
  // Each case must throw a ProviderDecodingError whose text contains the quoted key. Besides wrong
  // types, the cases include a size beyond the int64 range and an array in place of an object.
  for (const auto& c : cases) {
    try {
      providerItemFromJSON(Json::parse(c.json));
      // This line runs only when decoding did not throw, and that fails the case.
      ADD_FAILURE() << c.json << " decoded";
    } catch (const ProviderDecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace riro
