#include "platform/UnicodeText.hpp"

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

TEST(UnicodeTextTest, Utf8Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"/Users/ana/Fotos", true},
      {"/Users/\xC3\xA1na/\xE2\x82\xAC/\xF0\x9F\x93\x81", true},  // á, €, 📁
      {"\xC3", false},                                          // truncated
      {"\xC0\xAF", false},                                      // overlong "/"
      {"\xE0\x80\xAF", false},                                  // overlong, three bytes
      {"\xED\xA0\x80", false},                                  // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                              // above U+10FFFF
      {"\xFF", false},
      {"a\x80" "b", false},                                     // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(UnicodeTextTest, CanonicalEquivalence) {
  const std::string precomposed = "/Users/ana/Caf\xC3\xA9";  // é as U+00E9
  const std::string decomposed = "/Users/ana/Cafe\xCC\x81";  // e + U+0301
  EXPECT_TRUE(canonicallyEquivalent(precomposed, decomposed));
  EXPECT_EQ(toNfc(decomposed), precomposed);
  EXPECT_TRUE(canonicallyEquivalent("/a", "/a"));
  EXPECT_FALSE(canonicallyEquivalent("/Users/ana/CAF\xC3\x89", precomposed));  // case counts
  EXPECT_FALSE(canonicallyEquivalent("/a/", "/a"));
  EXPECT_FALSE(canonicallyEquivalent("\xFF", "\xFE"));  // ill-formed texts compare as bytes
  EXPECT_TRUE(canonicallyEquivalent("\xFF", "\xFF"));
}

TEST(UnicodeTextTest, ContainsIgnoringCase) {
  const struct {
    std::string text;
    std::string part;
    bool expected;
  } cases[] = {
      {"HTTP 401 Unauthorized access", "unauthorized", true},
      {"UNAUTHORIZED", "unauthorized", true},
      {"unauthorised", "unauthorized", false},
      {"Stra\xC3\x9F" "e gesperrt", "STRASSE", true},       // ß folds to ss
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x91", "\xCF\x83\xCE\xBF", true},  // ΣΟΦΑ contains σο
      {"caf\xC3\x89 \xE2\x80\x94 Unauthorized", "UNAUTHORIZED", true},  // non-ASCII elsewhere
      {"x", "", true},
      {"", "x", false},
      {"\xFFUnauthorized", "Unauthorized", true},  // ill-formed: bytes, case counts
      {"\xFFunauthorized", "Unauthorized", false},
  };
  for (const auto& c : cases) EXPECT_EQ(containsIgnoringCase(c.text, c.part), c.expected) << c.text << " / " << c.part;
}

TEST(UnicodeTextTest, TrimmingWhitespaceAndNewlines) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0" "a" "\xE2\x80\xA8", "a"},  // no-break space, line separator
      {"\xE3\x80\x80" "a\n", "a"},           // ideographic space
      {"\xC2\x85" "a", "a"},                 // NEL
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},    // zero-width space is not white space
      {" \xFF ", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimmingWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
}

TEST(UnicodeTextTest, UserPerceivedLength) {
  struct Case {
    std::string_view text;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0},
      {"https://a.example", 17},
      {"e\xCC\x81", 1},                                      // e + combining acute
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},               // flag: two regional indicators
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},   // woman ZWJ girl
      {"\r\n", 1},
      {"a\xFF" "b", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(userPerceivedLength(c.text), c.length) << c.text;
}

TEST(UnicodeTextTest, FoldCaseMakesNamesACaseInsensitiveDiskTakesForOneEqual) {
  EXPECT_EQ(foldCase("Photos"), foldCase("PHOTOS"));
  EXPECT_EQ(foldCase("Stra\xC3\x9F" "e"), foldCase("STRASSE"));          // full folding: ß is ss
  EXPECT_EQ(foldCase("Caf\xC3\xA9"), foldCase("CAFE\xCC\x81"));         // é composed or not
  EXPECT_NE(foldCase("Photos"), foldCase("Photo"));
  EXPECT_EQ(foldCase("\xFF\xFEName"), "\xFF\xFEName");                  // not UTF-8: bytes as they are
}

}  // namespace
}  // namespace riro::platform
