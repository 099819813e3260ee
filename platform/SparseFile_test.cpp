/*
 * Exercises dataRanges, readAt and SparseFileWriter on real files in a temporary directory. Checks
 * that need holes skip themselves when the file system reports none. That shows either as
 * dataRanges returning one whole-file range or as a probe file that allocates blocks after
 * ftruncate. The writer tests compare the file byte for byte with the source. Where holes exist,
 * they also check that allocation stays small and that the ranges reach the final byte.
 */
#include "platform/SparseFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

class SparseFileTest : public ::testing::Test {
 protected:
  FileDescriptor create(const std::string& name) const {
    // With O_EXCL, reusing a name in the same directory fails. EXPECT_TRUE records that, and an
    // invalid descriptor is still returned.
    FileDescriptor fd(::open((dir_.path() / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd) << name;
    return fd;
  }

  // Whether the temporary file system keeps holes (a file only extended allocates nothing).
  bool makesHoles() const {
    const FileDescriptor fd = create("hole probe");
    struct ::stat info {};
    // st_blocks counts 512-byte units, so 0 after growing the file to 1 MiB means nothing was
    // allocated.
    return ::ftruncate(fd.get(), kMiB) == 0 && ::fstat(fd.get(), &info) == 0 && info.st_blocks == 0;
  }

  static std::string contentOf(int fd, std::int64_t size) {
    // The buffer is prefilled with '\1' so that bytes a short read leaves behind cannot pass for a
    // hole's zeros.
    std::string content(static_cast<std::size_t>(size), '\1');
    EXPECT_EQ(readAt(fd, 0, std::as_writable_bytes(std::span(content))), content.size());
    return content;
  }

  riro::testing::TemporaryDirectory dir_;
};

TEST_F(SparseFileTest, DataRangesSkipTheHolesAndStopAtTheSize) {
  const FileDescriptor fd = create("file");
  const std::string block(4096, 'd');
  ASSERT_EQ(::pwrite(fd.get(), block.data(), block.size(), 0), 4096);
  ASSERT_EQ(::pwrite(fd.get(), block.data(), block.size(), kMiB), 4096);
  ASSERT_EQ(::ftruncate(fd.get(), 3 * kMiB), 0);  // a hole at the end too
  const std::int64_t size = 3 * kMiB;

  const std::vector<ByteRange> ranges = dataRanges(fd.get(), size);
  // One range over the whole file is what dataRanges returns when holes cannot be queried, so the
  // test skips rather than fails.
  if (ranges == std::vector<ByteRange>{{0, size}}) GTEST_SKIP() << "the temporary file system reports no holes";
  EXPECT_EQ(ranges, (std::vector<ByteRange>{{0, 4096}, {kMiB, 4096}}));
  // With a size of kMiB + 100, the second range is cut to 100 bytes although its block holds 4096.
  EXPECT_EQ(dataRanges(fd.get(), kMiB + 100), (std::vector<ByteRange>{{0, 4096}, {kMiB, 100}})) << "clipped to the size";
  EXPECT_EQ(dataRanges(fd.get(), 0), std::vector<ByteRange>{});

  const FileDescriptor empty = create("only a hole");
  ASSERT_EQ(::ftruncate(empty.get(), kMiB), 0);
  EXPECT_EQ(dataRanges(empty.get(), kMiB), std::vector<ByteRange>{});
}

TEST_F(SparseFileTest, WhereHolesCannotBeAskedForTheWholeIsOneRange) {
  // A pipe cannot seek at all; a file system that knows no SEEK_DATA is treated the same way.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const FileDescriptor reading(pipe[0]);
  const FileDescriptor writing(pipe[1]);
  // lseek on a pipe fails with ESPIPE, one of the errors dataRanges answers with {0, size}.
  EXPECT_EQ(dataRanges(reading.get(), 10), (std::vector<ByteRange>{{0, 10}}));
}

TEST_F(SparseFileTest, ReadAtFillsTheBufferOrStopsAtTheEnd) {
  const FileDescriptor fd = create("file");
  ASSERT_EQ(::write(fd.get(), "0123456789", 10), 10);
  std::string buffer(6, '\0');
  EXPECT_EQ(readAt(fd.get(), 2, std::as_writable_bytes(std::span(buffer))), 6u);
  EXPECT_EQ(buffer, "234567");
  // From offset 7 only three bytes remain, so readAt returns 3 and leaves the rest of the buffer
  // as it was.
  EXPECT_EQ(readAt(fd.get(), 7, std::as_writable_bytes(std::span(buffer))), 3u);
  EXPECT_EQ(buffer.substr(0, 3), "789");
  EXPECT_EQ(readAt(fd.get(), 10, std::as_writable_bytes(std::span(buffer))), 0u);
}

TEST_F(SparseFileTest, TheWriterLeavesHolesWhereTheContentIsZeros) {
  if (!makesHoles()) GTEST_SKIP() << "the temporary file system keeps no holes";
  const std::int64_t size = 64 * kMiB;
  std::string content(static_cast<std::size_t>(size), '\0');
  content.replace(0, 100, 100, 'a');
  content.replace(10 * kMiB + 4000, 200, 200, 'b');  // across a block boundary
  content.replace(40 * kMiB, 3 * kMiB, 3 * kMiB, 'c');
  content[static_cast<std::size_t>(size - 1)] = 'z';

  const FileDescriptor fd = create("file");
  SparseFileWriter writer(fd.get());
  const std::int64_t piece = kMiB + 7;  // pieces that do not line up with blocks
  for (std::int64_t at = 0; at < size; at += piece) {
    writer.write(at, bytesOf(std::string_view(content).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(piece))));
  }
  writer.finish(size);

  struct ::stat info {};
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  EXPECT_EQ(info.st_size, size);
  // The data is 100 bytes, 200 bytes over two blocks, 3 MiB and one byte. That touches only a few
  // 4 KiB blocks beyond the 3 MiB, so the allocation stays under 4 MiB.
  EXPECT_LT(info.st_blocks * 512, 4 * kMiB) << "only the blocks with data are allocated";
  EXPECT_EQ(contentOf(fd.get(), size), content);
  const std::vector<ByteRange> ranges = dataRanges(fd.get(), size);
  ASSERT_FALSE(ranges.empty());
  // The last range must end at the size because the final byte, 'z', is data.
  EXPECT_EQ(ranges.back().offset + ranges.back().length, size);
  // More than three ranges means the 'a', 'b', 'c' and 'z' runs were kept apart by holes.
  EXPECT_GT(ranges.size(), 3u);
}

TEST_F(SparseFileTest, UnalignedWritesKeepTheExactBytes) {
  // Runs of zeros and data of every length, written in pieces that start and end anywhere,
  // with a zero tail that only finish() provides.
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::string content;
    while (content.size() < 300'000) {
      const std::size_t length = 1 + random() % 12'000;
      const bool zeros = random() % 2 == 0;
      for (std::size_t i = 0; i < length; ++i) content += zeros ? '\0' : static_cast<char>(1 + random() % 255);
    }
    const std::size_t written = content.size();
    content.append(5000, '\0');

    const FileDescriptor fd = create("file " + std::to_string(seed));
    SparseFileWriter writer(fd.get());
    for (std::size_t at = 0; at < written;) {
      // The piece lengths come from the same generator after the content is built. So each seed
      // cuts different pieces that start and end at unaligned offsets.
      const std::size_t length = std::min<std::size_t>(1 + random() % 9000, written - at);
      writer.write(static_cast<std::int64_t>(at), bytesOf(std::string_view(content).substr(at, length)));
      at += length;
    }
    writer.finish(static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(contentOf(fd.get(), static_cast<std::int64_t>(content.size())), content) << "seed " << seed;
  }
}

}  // namespace
}  // namespace riro::platform
