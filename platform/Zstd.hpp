// zstd frames (libzstd): the compression of the destination's metadata files, which
// `zstd -dc` reads back.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace riro::platform {

// The bytes could not be decoded: not one zstd frame, damaged, or larger than allowed.
class ZstdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One complete frame holding `bytes` (its content size recorded in the frame header).
std::string compressZstd(std::string_view bytes, int level = 3);

// The content of the frame(s) in `frames`. Throws ZstdError when they do not decode, or when
// the content would exceed `maxBytes` (checked while decoding, so a small bomb cannot make a
// large allocation).
std::string decompressZstd(std::string_view frames, std::size_t maxBytes);

}  // namespace riro::platform
