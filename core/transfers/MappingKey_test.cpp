/*
 * Table-driven checks of computeKey: keys of paths at, inside and outside a root folder for an
 * absent, empty or given rootID; the bare normalised path when no root folder is given, whatever
 * the rootID; tilde expansion against a HOME set only for the test's scope; and root matching
 * under Unicode canonical equivalence. Each failure prints the path, and the root where there is
 * one.
 */
#include "core/transfers/MappingKey.hpp"

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using MappingKey::computeKey;
using Optional = std::optional<std::string_view>;

// Absent, unlike "", which is a present root folder or rootID and so takes other rows of the key
// table.
constexpr Optional kNone = std::nullopt;

// Traced rows: the folder "/Volumes/Data/Docs" has three "/", so below() cuts
// "/Volumes/Data/Docs2/x" at its fourth "/" and compares "/Volumes/Data/Docs2" with the folder,
// which fails, so the path is outside. Root "/" has one "/", so "/Volumes/x" is cut at its second
// "/" and "/Volumes" is not "/". An empty root has no "/", so the first "/" of "/a/x" ends an
// empty prefix.
TEST(MappingKeyTest, KeysUnderARoot) {
  const struct {
    const char* path;
    Optional root;
    Optional rootID;
    const char* key;
  } cases[] = {
      {"/Volumes/Data/Docs/x.txt", "/Volumes/Data/Docs", "R1", "R1::x.txt"},
      {"/Volumes/Data/Docs/sub/x.txt", "/Volumes/Data/Docs/", kNone, "sub/x.txt"},
      {"/Volumes/Data/Docs", "/Volumes/Data/Docs", "R1", "R1::."},
      {"/Volumes/Data/Docs/", "/Volumes/Data/Docs", kNone, "."},
      {"/Volumes/Data/Docs", "/Volumes/Data/Docs", "", "::."},
      {"/Volumes/Data/Docs/x.txt", "/Volumes/Data/Docs", "", "::x.txt"},
      {"/Volumes/Data/Other/x", "/Volumes/Data/Docs", "R1", "R1::/Volumes/Data/Other/x"},
      {"/Volumes/Data/Other/x", "/Volumes/Data/Docs", kNone, "/Volumes/Data/Other/x"},
      {"/Volumes/Data/Other/x", "/Volumes/Data/Docs", "", "/Volumes/Data/Other/x"},
      {"/Volumes/Data/Docs2/x", "/Volumes/Data/Docs", "R1", "R1::/Volumes/Data/Docs2/x"},
      {"/Volumes/Data/Docs/./sub//x/", "/Volumes/Data/Docs", kNone, "sub/x"},
      {"/Volumes/Data/docs/x", "/Volumes/Data/Docs", kNone, "/Volumes/Data/docs/x"},
      {"/Volumes/Data/Docs/x", "/Volumes/Data/./Trash/../Docs//", "R1", "R1::x"},
      {"/Volumes/x", "/", "R1", "R1::/Volumes/x"},
      {"/", "/", "R1", "R1::."},
      {"/a/b", "/a/b/c/..", kNone, "."},
      {"docs/x", "docs", "R1", "R1::x"},
      {"/a/x", "", kNone, "a/x"},  // an empty root is the empty prefix: only "/" follows it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeKey(c.path, c.root, c.rootID), c.key) << c.path << " under " << c.root.value_or("(none)");
  }
}

// computeKey returns the normalised path before it looks at rootID, so every identifier yields one
// key; ".." stops at "/" in absolute paths but stays in relative ones.
TEST(MappingKeyTest, WithoutARootTheKeyIsTheNormalisedPathWhateverTheIdentifier) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"/Volumes/Data/Docs/./sub//x/", "/Volumes/Data/Docs/sub/x"},
      {"/a/b/../../../c", "/c"},
      {"/..", "/"},
      {"//", "/"},
      {"/a/./b/.", "/a/b"},
      {"a/../b/", "a/../b"},
      {"../x//y", "../x/y"},
      {"./", "."},
      {"", ""},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) {
    for (const Optional rootID : {kNone, Optional("R1"), Optional("")}) {
      EXPECT_EQ(computeKey(c.path, kNone, rootID), c.key) << c.path;
    }
  }
}

TEST(MappingKeyTest, TildeExpandsToHomeBeforeComparing) {
  const testing::ScopedEnvironmentVariable home("HOME", "/home/ana/");
  EXPECT_EQ(computeKey("~", kNone, kNone), "/home/ana");
  EXPECT_EQ(computeKey("~/Docs/x.txt", "/home/ana/Docs", "R1"), "R1::x.txt");
  EXPECT_EQ(computeKey("/home/ana/Docs/x.txt", "~/Docs/", kNone), "x.txt");
  EXPECT_EQ(computeKey("/x/~/y", kNone, kNone), "/x/~/y");
  // A file named "~" in the current folder stays one: its key, read as a path, is itself.
  for (const char* path : {"./~", "././~/x", "./~ana"}) {
    const std::string key = computeKey(path, kNone, kNone);
    EXPECT_EQ(computeKey(key, kNone, kNone), key) << path;
    EXPECT_NE(key.front(), '~') << path;
  }
}

// The relative part is cut from the path itself, so it keeps the path's spelling; an "s" after the
// root's last letter moves the folder's end off a "/", so that path lies outside.
TEST(MappingKeyTest, CanonicallyEquivalentSpellingsMatchAndTheRelativePartKeepsThePathsOwn) {
  const std::string nfcCafe = "Caf\xC3\xA9";
  const std::string nfdCafe = "Cafe\xCC\x81";
  const std::string nfdRoot = "/Volumes/" + nfdCafe;
  EXPECT_EQ(computeKey("/Volumes/" + nfcCafe + "/x", nfdRoot, "R1"), "R1::x");
  EXPECT_EQ(computeKey("/Volumes/" + nfcCafe, nfdRoot, kNone), ".");
  EXPECT_EQ(computeKey(nfdRoot + "/" + nfdCafe + "/a", "/Volumes/" + nfcCafe, kNone), nfdCafe + "/a");
  EXPECT_EQ(computeKey("/Volumes/" + nfcCafe + "s/x", nfdRoot, "R1"), "R1::/Volumes/" + nfcCafe + "s/x");
  // A combining mark right after the root's last letter makes another name.
  EXPECT_EQ(computeKey("/Volumes/Cafe\xCC\x81/x", "/Volumes/Cafe", "R1"), "R1::/Volumes/Cafe\xCC\x81/x");
}

}  // namespace
}  // namespace riro
