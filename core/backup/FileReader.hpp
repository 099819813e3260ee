// Reading one file of a backup's source: opened beneath the folder's held directory with no
// symbolic link followed, checked to be the very file the walk saw (device and inode), hashed
// as it is read, and checked once read not to have changed meanwhile. A ContentSource, so the
// back end pulls the bytes and nothing is published before the checks pass. The file is open
// only while it is read (from the first pull to finish()), so that many uploads may wait for
// a copier or a flush without holding descriptors.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "core/providers/ContentSource.hpp"
#include "platform/Directory.hpp"
#include "platform/EntryMetadata.hpp"
#include "platform/Sha256.hpp"

namespace riro {

// The file is not what the walk saw, or changed while it was read; it is copied again on the
// next run.
class SourceChanged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileReader final : public ContentSource {
 public:
  // Reads `relative` beneath `root`, which must outlive it. The first pull opens it: it throws
  // std::system_error naming it when it cannot be opened, SourceChanged when what is there is
  // not the file `walked` describes.
  FileReader(const platform::Directory& root, std::string relative, const platform::EntryMetadata& walked)
      : root_(root), relative_(std::move(relative)), walked_(walked) {}

  std::int64_t size() const override { return walked_.size; }
  std::vector<ContentRange> dataRanges() override;
  std::size_t read(std::int64_t offset, std::span<std::byte> buffer) override;
  // Throws SourceChanged when the size, modification or change time moved since the walk;
  // closes the file.
  void finish() override;

  // The SHA-256 of the whole content; only after finish().
  const platform::Sha256Digest& sha256() const { return digest_; }

 private:
  int open();

  const platform::Directory& root_;
  std::string relative_;
  platform::EntryMetadata walked_;
  platform::FileDescriptor fd_;
  platform::Sha256 hash_;
  std::int64_t hashed_ = 0;  // bytes hashed so far, holes included
  platform::Sha256Digest digest_{};
};

}  // namespace riro
