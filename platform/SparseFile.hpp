// Reading and writing files that have holes, so a sparse file stays sparse on the way to the
// destination and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace riro::platform {

struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The ranges of the open file `fd` (of `size` bytes) that hold data, in order, found with
// lseek(SEEK_DATA/SEEK_HOLE); everything else is a hole that reads as zeros. A file system
// that cannot tell yields one range for the whole file. Throws std::system_error.
std::vector<ByteRange> dataRanges(int fd, std::int64_t size);

// pread(2) until `buffer` is full or the file ends; the bytes read. Throws std::system_error.
std::size_t readAt(int fd, std::int64_t offset, std::span<std::byte> buffer);

// Writes a file front to back, leaving holes where the content is zeros: whole aligned blocks
// of zeros are skipped rather than written, and finish() sets the size, so the holes of a
// sparse original come back whichever way its bytes arrive.
class SparseFileWriter {
 public:
  static constexpr std::int64_t kBlockBytes = 4096;

  // Writes into the open, empty file `fd` (not owned).
  explicit SparseFileWriter(int fd) : fd_(fd) {}

  // Writes `bytes` at `offset`; offsets must not go backwards. Throws std::system_error.
  void write(std::int64_t offset, std::span<const std::byte> bytes);
  // Sets the file's size to `size` (ftruncate), which makes any tail not written a hole.
  void finish(std::int64_t size);

 private:
  int fd_;
};

}  // namespace riro::platform
