// The destination's records, as a damaged or hostile disk may hold them: no crash, and what
// decodes encodes back to what decodes the same (a tree's hash names one tree only); a line
// the fast flat reader takes, the full JSON parser reads to the same members.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/snapshots/FlatJsonObject.hpp"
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

void sameAsFullParser(std::string_view bytes) {
  const auto flat = riro::FlatJsonObject::parse(bytes);
  if (!flat) return;
  nlohmann::json full;
  try {
    full = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    __builtin_trap();  // the flat reader took what is not JSON
  }
  if (!full.is_object()) __builtin_trap();
  for (const auto& [key, value] : full.items()) {
    const riro::FlatJsonValue* mine = flat->find(key);
    if (mine == nullptr) __builtin_trap();
    using Kind = riro::FlatJsonValue::Kind;
    const bool same = value.is_string()            ? mine->kind == Kind::string && mine->text == value.get<std::string>()
                      : value.is_number_unsigned() ? mine->kind == Kind::unsignedInteger &&
                                                         mine->unsignedValue == value.get<std::uint64_t>()
                      : value.is_number_integer()  ? mine->kind == Kind::negativeInteger &&
                                                        mine->negativeValue == value.get<std::int64_t>()
                                                   : false;
    if (!same) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace riro::SnapshotCodec;
  roundTrip(bytes, decodeTree, encodeTree);
  roundTrip(bytes, decodeFolders, encodeFolders);
  roundTrip(bytes, decodeSnapshot, encodeSnapshot);
  roundTrip(bytes, decodeRoot, encodeRoot);
  roundTrip(bytes, decodeIdentity, encodeIdentity);
  sameAsFullParser(bytes);
  try {
    if (riro::platform::decompressZstd(bytes, 1 << 20).size() > (1u << 20)) __builtin_trap();
  } catch (const riro::platform::ZstdError&) {
  }
  return 0;
}
