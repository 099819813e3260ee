/*
 * Checks a restored file while it is written: each chunk is hashed in offset order, with any gap
 * before it hashed as zeros to match the hole the sparse writer leaves. finish pads the hash to
 * the full size and compares it with the snapshot's digest.
 */
#include "core/restore/FileWriter.hpp"

namespace riro {

void FileWriter::write(std::int64_t offset, std::span<const std::byte> bytes) {
  // Chunks must arrive in ascending, non-overlapping order within size_. With hashed_ at 100, a
  // write at offset 50 throws.
  if (offset < hashed_ || offset + static_cast<std::int64_t>(bytes.size()) > size_) {
    throw ContentMismatch("its stored copy is not the size the snapshot recorded (damaged on the destination)");
  }
  // Hashed at 100 and writing at 4196 means 4096 zero bytes are hashed first.
  if (offset > hashed_) hash_.updateZeros(offset - hashed_);
  hash_.update(bytes);
  hashed_ = offset + static_cast<std::int64_t>(bytes.size());
  writer_.write(offset, bytes);
}

void FileWriter::finish(std::int64_t size) {
  if (size != size_) {
    throw ContentMismatch("its stored copy is not the size the snapshot recorded (damaged on the destination)");
  }
  // A hole at the end of the file still counts toward the hash.
  if (hashed_ < size_) hash_.updateZeros(size_ - hashed_);
  if (hash_.finish() != expected_) {
    throw ContentMismatch("its stored copy does not match the snapshot's SHA-256 (damaged on the destination)");
  }
  writer_.finish(size_);
}

}  // namespace riro
