// The file writer of a restore: writes a file's content as it arrives from the destination,
// leaving holes where it is zeros, and checks it against the snapshot's size and SHA-256
// before the file may take its name.
#pragma once

#include <stdexcept>

#include "core/providers/ContentSource.hpp"
#include "platform/Sha256.hpp"
#include "platform/SparseFile.hpp"

namespace riro {

// The bytes that came back are not the ones the snapshot recorded.
class ContentMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileWriter final : public ContentSink {
 public:
  // Writes into the open, empty file `fd` (not owned), expecting `size` bytes hashing to
  // `sha256`.
  FileWriter(int fd, std::int64_t size, const platform::Sha256Digest& sha256)
      : writer_(fd), size_(size), expected_(sha256) {}

  void write(std::int64_t offset, std::span<const std::byte> bytes) override;
  // Throws ContentMismatch when the size or hash differs from the snapshot's.
  void finish(std::int64_t size) override;

 private:
  platform::SparseFileWriter writer_;
  std::int64_t size_;
  platform::Sha256Digest expected_;
  platform::Sha256 hash_;
  std::int64_t hashed_ = 0;
};

}  // namespace riro
