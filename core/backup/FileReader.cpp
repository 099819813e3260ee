/*
 * Opens the file lazily on the first pull and keeps the descriptor; read() feeds the running
 * SHA-256 in offset order, and finish() closes the file, compares its metadata with the walk's,
 * then pads the hash with zeros to the walked size and seals the digest.
 */
#include "core/backup/FileReader.hpp"

#include "platform/FileOpening.hpp"
#include "platform/SparseFile.hpp"

namespace riro {

int FileReader::open() {
  if (fd_) return fd_.get();
  platform::FileDescriptor fd = platform::openForReadingBeneath(root_, relative_);
  const platform::EntryMetadata opened = platform::entryMetadataOf(fd.get());
  if (opened.device != walked_.device || opened.inode != walked_.inode || opened.kind != platform::EntryKind::regular) {
    throw SourceChanged("was replaced while it was backed up; it is copied next time");
  }
  fd_ = std::move(fd);
  return fd_.get();
}

std::vector<ContentRange> FileReader::dataRanges() {
  std::vector<ContentRange> ranges;
  for (const platform::ByteRange& range : platform::dataRanges(open(), walked_.size)) {
    ranges.push_back({range.offset, range.length});
  }
  return ranges;
}

std::size_t FileReader::read(std::int64_t offset, std::span<std::byte> buffer) {
  // Bytes skipped between reads, such as a hole between data ranges, are hashed as zeros, so the
  // digest is that of the whole file; reads must come at rising offsets.
  if (offset > hashed_) hash_.updateZeros(offset - hashed_);  // a hole
  const std::size_t got = platform::readAt(open(), offset, buffer);
  hash_.update(std::span<const std::byte>(buffer.data(), got));
  hashed_ = offset + static_cast<std::int64_t>(got);
  return got;
}

void FileReader::finish() {
  const platform::EntryMetadata now = platform::entryMetadataOf(open());
  fd_.close();
  if (now.size != walked_.size || now.modificationTimeNs != walked_.modificationTimeNs ||
      now.changeTimeNs != walked_.changeTimeNs || hashed_ > walked_.size) {
    throw SourceChanged("changed while it was backed up; it is copied again next time");
  }
  if (hashed_ < walked_.size) hash_.updateZeros(walked_.size - hashed_);
  digest_ = hash_.finish();
}

}  // namespace riro
