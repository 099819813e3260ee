// Bytes on their way to a back end, and on their way back: a back end that keeps files
// exactly reads a ContentSource once, front to back, and writes into a ContentSink the same
// way, so whoever provides them can hash every byte as it passes and keep holes as holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace riro {

struct ContentRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// Read on a back end's worker thread, by one thread at a time.
class ContentSource {
 public:
  virtual ~ContentSource() = default;

  virtual std::int64_t size() const = 0;
  // The parts that hold data, in order, within size(); everything else is zeros (holes).
  virtual std::vector<ContentRange> dataRanges() = 0;
  // Fills `buffer` from `offset`, which never goes backwards; the bytes read, fewer only at
  // the end. Throws what the underlying read throws.
  virtual std::size_t read(std::int64_t offset, std::span<std::byte> buffer) = 0;
  // Called once everything has been read and before the content counts as stored; throws
  // when the bytes read are not a true picture of the source (it changed meanwhile), and
  // then nothing is stored.
  virtual void finish() = 0;
};

// Written on a back end's worker thread, by one thread at a time.
class ContentSink {
 public:
  virtual ~ContentSink() = default;

  // `bytes` at `offset`; offsets only grow, and what lies between writes is zeros.
  virtual void write(std::int64_t offset, std::span<const std::byte> bytes) = 0;
  // The content is complete and `size` bytes long (a tail not written is zeros). Throws when
  // it is not what was expected (a hash that does not match).
  virtual void finish(std::int64_t size) = 0;
};

// A source over bytes held in memory (the destination's own records).
class MemoryContentSource final : public ContentSource {
 public:
  explicit MemoryContentSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::vector<ContentRange> dataRanges() override;
  std::size_t read(std::int64_t offset, std::span<std::byte> buffer) override;
  void finish() override {}

 private:
  std::string bytes_;
};

// A sink that keeps the bytes in memory, refusing more than `maxBytes` (std::length_error).
class MemoryContentSink final : public ContentSink {
 public:
  explicit MemoryContentSink(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  void write(std::int64_t offset, std::span<const std::byte> bytes) override;
  void finish(std::int64_t size) override;
  const std::string& bytes() const { return bytes_; }
  std::string takeBytes() { return std::move(bytes_); }

 private:
  void growTo(std::int64_t size);
  std::size_t maxBytes_;
  std::string bytes_;
};

}  // namespace riro
