#include "platform/Zstd.hpp"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace riro::platform {
namespace {

// libzstd's own default limit (ZSTD_WINDOWLOG_LIMIT_DEFAULT, declared only for static linking).
constexpr int kDefaultWindowLogLimit = 27;

struct FreeCompression {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

struct FreeDecompression {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// A decoder and its output buffer, kept by each thread: making them (and zeroing the buffer)
// costs more than decoding one of the small records a backup reads by the hundred.
struct Decoder {
  std::unique_ptr<ZSTD_DStream, FreeDecompression> stream{ZSTD_createDStream()};
  std::unique_ptr<char[]> chunk{new char[ZSTD_DStreamOutSize()]};
  const std::size_t chunkSize = ZSTD_DStreamOutSize();
};

Decoder& threadDecoder() {
  thread_local Decoder decoder;
  return decoder;
}

}  // namespace

std::string compressZstd(std::string_view bytes, int level) {
  std::unique_ptr<ZSTD_CCtx, FreeCompression> context(ZSTD_createCCtx());
  if (!context) throw ZstdError("cannot start compressing");
  // The content size goes in the header (ZSTD_compress2 records it for a one-shot call); the
  // checksum, as the zstd tool adds, is what tells a damaged frame from a different one.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t written = ZSTD_compress2(context.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(written)) throw ZstdError(std::string("cannot compress: ") + ZSTD_getErrorName(written));
  frame.resize(written);
  return frame;
}

std::string decompressZstd(std::string_view frames, std::size_t maxBytes) {
  if (frames.empty()) throw ZstdError("no zstd frame");
  Decoder& decoder = threadDecoder();
  ZSTD_DStream* const stream = decoder.stream.get();
  if (stream == nullptr) throw ZstdError("cannot start decompressing");
  ZSTD_DCtx_reset(stream, ZSTD_reset_session_and_parameters);
  // The decoder allocates its window from the frame header, which a bomb can inflate (a
  // single-segment frame's window is its declared size): no more window than the cap needs,
  // though at least the 8 MiB that any encoder may pick without knowing the content's size.
  const int windowLog = std::clamp(static_cast<int>(std::bit_width(maxBytes)), 23, kDefaultWindowLogLimit);
  ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, windowLog);
  // The declared content size is not trusted: the output grows as frames decode, up to the cap.
  std::string content;
  ZSTD_inBuffer input{frames.data(), frames.size(), 0};
  std::size_t pending = 0;  // ZSTD_decompressStream's hint: 0 exactly when a frame is complete
  for (;;) {
    ZSTD_outBuffer output{decoder.chunk.get(), decoder.chunkSize, 0};
    pending = ZSTD_decompressStream(stream, &output, &input);
    if (ZSTD_isError(pending)) throw ZstdError(std::string("damaged zstd data: ") + ZSTD_getErrorName(pending));
    if (output.pos > maxBytes - content.size()) {
      throw ZstdError("zstd content larger than " + std::to_string(maxBytes) + " bytes");
    }
    content.append(decoder.chunk.get(), output.pos);
    // A full output chunk may leave decoded bytes buffered inside, even with the input consumed.
    if (input.pos == input.size && (pending == 0 || output.pos < output.size)) break;
  }
  if (pending != 0) throw ZstdError("truncated zstd frame");
  return content;
}

}  // namespace riro::platform
