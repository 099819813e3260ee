/*
 * Checks encoding and decoding against the standard vectors plus one using the "+" and "/" digits,
 * and that malformed or non-canonical text decodes to nothing.
 */
#include "base/Base64.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

TEST(Base64Test, EncodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xEF", "/+8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())), text);
    EXPECT_EQ(decodeBase64(text), std::string(bytes)) << text;
  }
}

TEST(Base64Test, RefusesWhatIsNotCanonicalBase64) {
  // Each case breaks one rule: length, padding place or count, set pad bits, padding mid-text, a
  // space, a foreign character, a leading "=".
  for (const std::string_view text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9", "Zm9*", "=Zm9"}) {
    EXPECT_EQ(decodeBase64(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace riro
