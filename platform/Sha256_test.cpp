/*
 * Tests Sha256 against fixed digests. It then checks that split input, runs of zeros and a moved
 * object each give the same digest as one-shot sha256Of. It also checks that hex parsing accepts
 * either case and rejects any other length or character.
 */
#include "platform/Sha256.hpp"

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

TEST(Sha256Test, StandardVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(sha256Of(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256Test, UpdatesInPiecesEqualOneUpdate) {
  std::string text(100'000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 + i / 7);
  // The piece sizes straddle 64, the SHA-256 block length. 99,999 leaves a final piece of a single
  // byte out of the 100,000.
  for (const std::size_t piece : {1, 63, 64, 65, 4096, 99'999}) {
    Sha256 hash;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const std::string_view part = std::string_view(text).substr(at, piece);
      // Alternating the two overloads checks that the string_view and byte-span paths feed
      // identical bytes.
      if (at % 2 == 0) {
        hash.update(part);
      } else {
        hash.update(std::as_bytes(std::span(part.data(), part.size())));
      }
    }
    EXPECT_EQ(hash.finish(), sha256Of(text)) << "pieces of " << piece;
  }
}

TEST(Sha256Test, ZerosHashLikeZeroBytes) {
  // Around the sizes where the zeros are fed in more than one chunk.
  for (const std::int64_t count : {0, 1, 65'535, 65'536, 65'537, 1'000'003}) {
    Sha256 hash;
    hash.update("before");
    hash.updateZeros(count);
    hash.update("after");
    EXPECT_EQ(hash.finish(), sha256Of("before" + std::string(static_cast<std::size_t>(count), '\0') + "after"))
        << count << " zeros";
  }
}

// The input is split across a move construction and a move assignment into a live object, so the
// final digest must match the "abc" vector above.
TEST(Sha256Test, AMovedHashGoesOn) {
  Sha256 first;
  first.update("ab");
  Sha256 second(std::move(first));
  second.update("c");
  Sha256 third;
  third = std::move(second);
  EXPECT_EQ(toHex(third.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, HexRoundTripsAndRejectsAnythingElse) {
  const Sha256Digest digest = sha256Of("abc");
  const std::string hex = toHex(digest);
  EXPECT_EQ(sha256FromHex(hex), digest);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(sha256FromHex(upper), digest);

  // Each bad case breaks one rule: empty, 63 or 65 digits, a non-hex letter, a space at either
  // end, a dash in the middle, or 64 NUL characters.
  const std::string bad[] = {"", hex.substr(1), hex + "0", "g" + hex.substr(1), hex.substr(0, 63) + " ",
                             " " + hex.substr(1), hex.substr(0, 31) + "-" + hex.substr(32), std::string(64, '\0')};
  for (const std::string& text : bad) EXPECT_FALSE(sha256FromHex(text)) << text;
}

}  // namespace
}  // namespace riro::platform
