/*
 * Round-trip and failure tests for the zstd helpers. Each test builds frames with compressZstd, or
 * with libzstd directly when a header without a content size is needed, and feeds them to
 * decompressZstd under a chosen cap. The cases check that content comes back exactly, that
 * concatenated frames decode in order, that the cap counts every frame and holds even when the
 * header declares no size, and that damaged or cut input throws ZstdError.
 */
#include "platform/Zstd.hpp"

#include <zstd.h>

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

// Repeats numbered JSON-like lines until at least `bytes` characters are written, then cuts to
// exactly `bytes`, so 0 gives an empty string.
std::string sampleText(std::size_t bytes) {
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line) text += "{\"path\":\"folder/file " + std::to_string(line) + "\"}\n";
  text.resize(bytes);
  return text;
}

TEST(ZstdTest, RoundTripsAndRecordsTheContentSize) {
  // The cap equals the content size each time, so a cap that is exactly reached must still
  // succeed; the sizes are 0, 1 and 1 MiB.
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20}) {
    const std::string content = sampleText(bytes);
    const std::string frame = compressZstd(content);
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), bytes);
    EXPECT_EQ(decompressZstd(frame, bytes), content) << bytes << " bytes";
  }
}

TEST(ZstdTest, ConcatenatedFramesDecodeToTheirContentsInOrder) {
  // The empty frame in the middle adds no bytes, so the output is the other two contents joined.
  EXPECT_EQ(decompressZstd(compressZstd("first,") + compressZstd("") + compressZstd("second"), 100), "first,second");
}

TEST(ZstdTest, TheCapIsEnforcedWhileDecoding) {
  const std::string content(64 << 20, 'x');
  const std::string bomb = compressZstd(content, 19);
  // 64 MiB of one byte at level 19 must shrink below 64 KiB, so that the rejection below comes
  // from the cap during decoding.
  ASSERT_LT(bomb.size(), 64u << 10);
  EXPECT_THROW(decompressZstd(bomb, content.size() - 1), ZstdError);
  EXPECT_THROW(decompressZstd(compressZstd("a") + compressZstd("bc"), 2), ZstdError) << "the cap counts all frames";
  EXPECT_EQ(decompressZstd(compressZstd("a") + compressZstd("bc"), 3), "abc");
}

TEST(ZstdTest, AFrameWithoutAContentSizeIsCappedToo) {
  // What a streaming encoder writes (`zstd` reading a pipe): the header declares no size.
  const std::string content(8 << 20, 'y');
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // Turning the flag off leaves the frame header without a content size, as checked below.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(context);
  ASSERT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_EQ(decompressZstd(frame, content.size()), content);
  EXPECT_THROW(decompressZstd(frame, 1 << 20), ZstdError);
}

TEST(ZstdTest, DamagedInputIsAnError) {
  const std::string frame = compressZstd(sampleText(100'000));
  std::string flipped = frame;
  // Flips several bits of the middle byte, which either the decoder or the frame checksum must
  // catch.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"not zstd", "plain text, not a frame"},
      {"cut in the header", frame.substr(0, 3)},
      {"cut in the middle", frame.substr(0, frame.size() / 2)},
      {"cut by one byte", frame.substr(0, frame.size() - 1)},
      {"a frame then garbage", frame + "garbage"},
      {"a bit flipped (the checksum or the data)", flipped},
  };
  // The 1 MiB cap is above the 100'000-byte content, so each throw comes from damage and not from
  // the cap.
  for (const auto& c : cases) EXPECT_THROW(decompressZstd(c.input, 1 << 20), ZstdError) << c.what;
}

}  // namespace
}  // namespace riro::platform
