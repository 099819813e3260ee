/*
 * Hashes a folder's entries one at a time into SHA-256, so two stat walks give equal digests only
 * when every recorded field matches in the same order. of() hashes a whole tree; add() then
 * finish() does the same entry by entry.
 */
#include "core/snapshots/StampDigest.hpp"

#include <array>
#include <cstring>

namespace riro {
namespace {

void putUnsigned(std::uint8_t*& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void StampDigest::add(const SnapshotNode& entry) {
  // The name ends at its NUL (names hold none); the fixed-width rest is little-endian.
  hash_.update(std::string_view(entry.name.c_str(), entry.name.size() + 1));
  // Kind byte, five 8-byte numbers, the stamps flag and 32 digest bytes; zero-filled, so an entry
  // without stamps adds 32 zero bytes and every entry adds the same width.
  std::array<std::uint8_t, 1 + 5 * 8 + 1 + 32> fixed{};
  std::uint8_t* out = fixed.data();
  *out++ = static_cast<std::uint8_t>(entry.kind);
  putUnsigned(out, static_cast<std::uint64_t>(entry.size));
  putUnsigned(out, static_cast<std::uint64_t>(entry.modificationTimeNs));
  putUnsigned(out, static_cast<std::uint64_t>(entry.changeTimeNs));
  putUnsigned(out, entry.device);
  putUnsigned(out, entry.inode);
  *out++ = entry.stamps ? 1 : 0;
  if (entry.stamps) std::memcpy(out, entry.stamps->data(), entry.stamps->size());
  hash_.update(std::span(reinterpret_cast<const std::byte*>(fixed.data()), fixed.size()));
}

platform::Sha256Digest StampDigest::of(const SnapshotTree& tree) {
  StampDigest digest;
  for (const SnapshotNode& node : tree) digest.add(node);
  return digest.finish();
}

}  // namespace riro
