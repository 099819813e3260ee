/*
 * Checks the codec against arbitrary name bytes, JSON as other writers lay it out, malformed
 * mappings and cut-off journal lines, using nlohmann::json only to confirm that the output is
 * valid JSON.
 */
#include "core/backup/BackupMappingCodec.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace riro {
namespace {

namespace Codec = BackupMappingCodec;

// Names as file systems hold them: any bytes but "/" and NUL, UTF-8 or not.
const std::string kNames[] = {
    "plain.txt",
    "größe é \n tab\t.txt",
    "quote \" back\\slash /",
    std::string("controls \x01\x1f\x7f\b\f\r"),
    "emoji \xF0\x9F\x98\x80 and U+FFFD \xEF\xBF\xBD",
    "Latin-1 caf\xE9",
    "stray \xFF\xFE and \x80",
    "truncated \xE2\x82",
    "overlong \xC0\xAF and \xE0\x80\xAF",
    "surrogate \xED\xA0\x80",
    "past U+10FFFF \xF4\x90\x80\x80",
    "escape-like \\u00e9",
};

TEST(BackupMappingCodecTest, EveryNameSurvivesInValidJson) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(::testing::PrintToString(name));
    BackupMapping mapping;
    mapping.roots[name] = MappedRoot{"R-" + name, name};
    mapping.roots["/no copy yet"] = MappedRoot{"R2", std::nullopt};
    mapping.folders["R::" + name] = name;
    // The extreme values cover a negative time and the largest unsigned inode.
    mapping.files["R::" + name] = MappedFile{name, 12, -1'700'000'000'123456789, 1, ~std::uint64_t{0}};
    const std::string text = Codec::encode(mapping);
    // accept rejects invalid UTF-8 too, so this shows that escaping left no raw non-UTF-8 byte.
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    EXPECT_EQ(Codec::decode(text), mapping);

    BackupMapping replayed;
    // Replaying one line for each entry into an empty mapping must rebuild exactly the encoded
    // mapping, including a root without a remote folder.
    for (const std::string& line : {Codec::fileLine("R::" + name, mapping.files.begin()->second),
                                    Codec::folderLine("R::" + name, name), Codec::rootLine(name, mapping.roots[name]),
                                    Codec::rootLine("/no copy yet", mapping.roots["/no copy yet"])}) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
      EXPECT_TRUE(Codec::replay(replayed, line)) << line;
    }
    EXPECT_EQ(replayed, mapping);
  }
}

TEST(BackupMappingCodecTest, ReadsMappingsAsAGeneralJsonWriterLaysThemOut) {
  // Uses white space, a "\/" escape, a surrogate pair, an unknown member with nested values, an
  // explicit null and members in a different order, none of which encode produces.
  const BackupMapping mapping = Codec::decode(R"( {
    "files": {"R1::a\u001fb": [ "Docs/a\u001fb", 1, 2, 3, 4 ], "R1::\ud83d\ude00": ["x", 0, 0, 0, 0]},
    "folders": {"R1::sub": "Docs\/sub"},
    "later": [true, null, -1.5e3, {"nested": ["ignored"]}],
    "roots": {"/home/u/Docs": {"id": "R1", "remoteFolderID": "Docs"}, "/home/u/New": {"id": "R2", "remoteFolderID": null}},
    "version": 1
  } )");
  EXPECT_EQ(mapping.files.at("R1::a\x1f" "b"), (MappedFile{"Docs/a\x1f" "b", 1, 2, 3, 4}));
  EXPECT_TRUE(mapping.files.contains("R1::\xF0\x9F\x98\x80"));
  EXPECT_EQ(mapping.folders.at("R1::sub"), "Docs/sub");
  EXPECT_EQ(mapping.roots.at("/home/u/Docs"), (MappedRoot{"R1", "Docs"}));
  EXPECT_EQ(mapping.roots.at("/home/u/New"), (MappedRoot{"R2", std::nullopt}));
}

TEST(BackupMappingCodecTest, RefusesWhatIsNotAMappingSayingWhere) {
  const std::string valid = R"({"version":1,"roots":{},"folders":{},"files":{}})";
  EXPECT_NO_THROW(Codec::decode(valid));
  // Cases in order: empty text, not an object, version 2, a missing member, trailing text, a
  // fraction, a negative inode, an overflowing size, a short file array, a root without "id", a
  // lone low surrogate, a high surrogate without its pair, an unknown escape, a raw line break and
  // unterminated text.
  for (const char* text : {
           "",
           "[]",
           R"({"version":2,"roots":{},"folders":{},"files":{}})",
           R"({"version":1,"roots":{},"folders":{}})",
           R"({"version":1,"roots":{},"folders":{},"files":{}} trailing)",
           R"({"version":1,"roots":{},"folders":{},"files":{"k":["id",1.5,0,0,0]}})",
           R"({"version":1,"roots":{},"folders":{},"files":{"k":["id",0,0,0,-1]}})",
           R"({"version":1,"roots":{},"folders":{},"files":{"k":["id",99999999999999999999,0,0,0]}})",
           R"({"version":1,"roots":{},"folders":{},"files":{"k":["id",0,0,0]}})",
           R"({"version":1,"roots":{"/a":{"remoteFolderID":"x"}},"folders":{},"files":{}})",
           R"({"version":1,"roots":{},"folders":{"\udc80":"x"},"files":{}})",
           R"({"version":1,"roots":{},"folders":{"\ud800x":"x"},"files":{}})",
           R"({"version":1,"roots":{},"folders":{"\q":"x"},"files":{}})",
           "{\"version\":1,\"roots\":{},\"folders\":{\"a\nb\":\"x\"},\"files\":{}}",
           R"({"version":1,"roots":{},"folders":{"unterminated)",
       }) {
    SCOPED_TRACE(text);
    try {
      Codec::decode(text);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(" at byte "), std::string::npos) << error.what();
    }
  }
}

TEST(BackupMappingCodecTest, ATornJournalLineChangesNothing) {
  BackupMapping mapping;
  const std::string line = Codec::fileLine("R::a", MappedFile{"Docs/a", 1, 2, 3, 4});
  // Every proper prefix, including the empty one, must be refused without touching the mapping.
  for (std::size_t length = 0; length < line.size(); ++length) {
    EXPECT_FALSE(Codec::replay(mapping, line.substr(0, length))) << line.substr(0, length);
  }
  EXPECT_EQ(mapping, BackupMapping{});
  EXPECT_FALSE(Codec::replay(mapping, R"(["x","R::a","id"])")) << "an unknown kind";
  EXPECT_FALSE(Codec::replay(mapping, line + "]")) << "text after the entry";
  EXPECT_EQ(mapping, BackupMapping{});
  EXPECT_TRUE(Codec::replay(mapping, line));
  EXPECT_EQ(mapping.files.at("R::a"), (MappedFile{"Docs/a", 1, 2, 3, 4}));
}

}  // namespace
}  // namespace riro
