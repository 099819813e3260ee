#include "platform/SparseFile.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace riro::platform {
namespace {

constexpr std::array<std::byte, SparseFileWriter::kBlockBytes> kZeroBlock{};

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

bool isZero(std::span<const std::byte> bytes) { return std::memcmp(bytes.data(), kZeroBlock.data(), bytes.size()) == 0; }

void writeAll(int fd, std::int64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      throwError(errno, "cannot write at offset " + std::to_string(offset));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += put;
  }
}

}  // namespace

// The seeks move the descriptor's offset; readers here use pread, which ignores it.
std::vector<ByteRange> dataRanges(int fd, std::int64_t size) {
  std::vector<ByteRange> ranges;
  for (std::int64_t position = 0; position < size;) {
    const off_t data = ::lseek(fd, position, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole from here on
    if (data < 0) {
      // EINVAL where the file system (or an old kernel) has no notion of holes.
      if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ESPIPE) return {{0, size}};
      throwError(errno, "cannot find the data of a file");
    }
    if (data >= size) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
      if (errno != ENXIO) throwError(errno, "cannot find the holes of a file");
      hole = size;  // cut short while we looked
    }
    const std::int64_t end = std::min<std::int64_t>(hole, size);
    ranges.push_back({data, end - data});
    position = end;
  }
  return ranges;
}

std::size_t readAt(int fd, std::int64_t offset, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, offset + static_cast<std::int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwError(errno, "cannot read at offset " + std::to_string(offset + static_cast<std::int64_t>(done)));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void SparseFileWriter::write(std::int64_t offset, std::span<const std::byte> bytes) {
  // Block by block on the file's own 4 KiB grid, non-zero blocks written in runs. A block the
  // range covers only partly is skipped too when its part is zeros: the file started empty
  // and is written front to back, so nothing there is left to overwrite.
  std::size_t runStart = 0;
  std::size_t runEnd = 0;
  const auto flush = [&] {
    if (runEnd > runStart) writeAll(fd_, offset + static_cast<std::int64_t>(runStart), bytes.subspan(runStart, runEnd - runStart));
  };
  for (std::size_t position = 0; position < bytes.size();) {
    const std::int64_t fileOffset = offset + static_cast<std::int64_t>(position);
    const auto blockRest = static_cast<std::size_t>(kBlockBytes - fileOffset % kBlockBytes);
    const std::size_t length = std::min(blockRest, bytes.size() - position);
    if (isZero(bytes.subspan(position, length))) {
      flush();
      runStart = runEnd = position + length;
    } else {
      runEnd = position + length;
    }
    position += length;
  }
  flush();
}

void SparseFileWriter::finish(std::int64_t size) {
  while (::ftruncate(fd_, size) != 0) {
    if (errno != EINTR) throwError(errno, "cannot set the size of a file to " + std::to_string(size));
  }
}

}  // namespace riro::platform
