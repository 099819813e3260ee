/*
 * Implements the in-memory source and sink. The source reports one data range covering all of its
 * bytes and copies bytes out on read. The sink grows a string as writes arrive, filling gaps with
 * zeros and refusing to grow past its limit.
 */
#include "core/providers/ContentSource.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace riro {

std::vector<ContentRange> MemoryContentSource::dataRanges() {
  // Empty content has no data range, rather than one range of length zero.
  if (bytes_.empty()) return {};
  return {ContentRange{0, size()}};
}

std::size_t MemoryContentSource::read(std::int64_t offset, std::span<std::byte> buffer) {
  // An offset outside [0, size) reads nothing, which callers take as the end.
  if (offset < 0 || offset >= size()) return 0;
  // Copies as much as fits. For example, 10 bytes read at offset 6 into an 8-byte buffer yields 4
  // bytes.
  const std::size_t count = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

void MemoryContentSink::growTo(std::int64_t size) {
  // Negative sizes and sizes over the limit throw before anything is resized, so the bytes already
  // held stay as they were.
  if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes_) {
    throw std::length_error("content larger than " + std::to_string(maxBytes_) + " bytes");
  }
  // Only ever grows. New bytes are zeros, which is how skipped holes read back.
  if (static_cast<std::size_t>(size) > bytes_.size()) bytes_.resize(static_cast<std::size_t>(size), '\0');
}

void MemoryContentSink::write(std::int64_t offset, std::span<const std::byte> bytes) {
  // Writing 4 bytes at offset 10 into an empty sink first grows it to 14 bytes, leaving bytes 0 to
  // 9 zero.
  growTo(offset + static_cast<std::int64_t>(bytes.size()));
  std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
}

void MemoryContentSink::finish(std::int64_t size) {
  // growTo enforces the limit and zero-fills an unwritten tail. The resize then cuts anything past
  // `size`.
  growTo(size);
  bytes_.resize(static_cast<std::size_t>(size));
}

}  // namespace riro
