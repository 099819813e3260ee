// The destination's records, as a damaged or hostile disk may hold them: no crash, and what
// decodes encodes back to what decodes the same (a tree's hash names one tree only).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/snapshots/SnapshotCodec.hpp"
#include "platform/Zstd.hpp"

namespace {

template <typename Decode, typename Encode>
void roundTrip(std::string_view bytes, Decode decode, Encode encode) {
  try {
    const auto decoded = decode(bytes);
    if (decode(encode(decoded)) != decoded) __builtin_trap();
  } catch (const riro::SnapshotFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace riro::SnapshotCodec;
  roundTrip(bytes, decodeTree, encodeTree);
  roundTrip(bytes, decodeSnapshot, encodeSnapshot);
  roundTrip(bytes, decodeRoot, encodeRoot);
  roundTrip(bytes, decodeIdentity, encodeIdentity);
  try {
    if (riro::platform::decompressZstd(bytes, 1 << 20).size() > (1u << 20)) __builtin_trap();
  } catch (const riro::platform::ZstdError&) {
  }
  return 0;
}
