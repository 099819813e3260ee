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
  }
}

}  // namespace
}  // namespace riro
