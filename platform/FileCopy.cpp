/*
 * Copies one regular file into a newly created target, using copy_file_range in 16 MiB chunks and
 * switching to a 1 MiB read/write loop when the kernel refuses it for these files. Both paths
 * advance the descriptors' own offsets, so the fallback resumes where the range copy stopped and
 * carries its running total on. Failures are thrown as SourceFileError or std::system_error
 * depending on the side, a stamp comparison catches sources changed mid-copy, and any throw after
 * creation removes the target.
 */
#include "platform/FileCopy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {
namespace {

// Largest request per copy_file_range call, and also the running total at which
// CopyFlush::byCaller starts write-out.
constexpr std::int64_t kChunkBytes = 16 << 20;

[[noreturn]] void throwTarget(int error, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

[[noreturn]] void throwSource(int error, const std::string& what, const std::filesystem::path& path) {
  throw SourceFileError(error, std::generic_category(), what + " " + path.string());
}

// Change time is compared too: a writer can set mtime back, but any write or metadata change still
// advances ctime.
bool sameStamp(const struct ::stat& a, const struct ::stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Falls back to plain reads and writes for the rest of the file; the number of bytes done.
std::int64_t copyByReading(int from, int to, std::int64_t done, const std::filesystem::path& source,
                           const std::filesystem::path& target, const std::function<void(std::int64_t)>& progress) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwSource(errno, "cannot read", source);
    }
    if (got == 0) return done;
    // write may take fewer bytes than asked, so this repeats until the whole chunk just read is
    // out; EINTR retries the same slice.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        throwTarget(errno, "cannot write", target);
      }
      written += put;
    }
    done += got;
    if (progress) progress(done);
  }
}

}  // namespace

std::int64_t copyFileContents(const std::filesystem::path& source, const std::filesystem::path& target,
                              const std::function<void(std::int64_t)>& progress, CopyFlush flush) {
  // O_NONBLOCK keeps the open of a FIFO or device from waiting before the S_ISREG check rejects
  // it; O_NOFOLLOW makes a symbolic link fail.
  FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!from) throwSource(errno, "cannot open", source);
  struct ::stat before {};
  if (::fstat(from.get(), &before) != 0) throwSource(errno, "cannot read", source);
  if (!S_ISREG(before.st_mode)) throwSource(EINVAL, "not a regular file:", source);

  // O_EXCL makes an existing target fail here, before the try block, so a file that was already
  // there is never unlinked.
  FileDescriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!to) throwTarget(errno, "cannot create", target);
  try {
    std::int64_t done = 0;
    bool useRange = true;
    while (useRange) {
      const ssize_t copied =
          ::copy_file_range(from.get(), nullptr, to.get(), nullptr, static_cast<std::size_t>(kChunkBytes), 0);
      if (copied < 0) {
        if (errno == EINTR) continue;
        // These mean the range copy is refused for this pair, for example across file systems;
        // bytes already copied stay, as both offsets have moved past them.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EPERM) {
          useRange = false;
          break;
        }
        // copy_file_range cannot say which side failed; a second fstat of the source can.
        const int error = errno;
        struct ::stat check {};
        if (::fstat(from.get(), &check) != 0 || error == EISDIR) throwSource(error, "cannot read", source);
        throwTarget(error, "cannot write", target);
      }
      if (copied == 0) break;
      if (flush == CopyFlush::byCaller && done + copied >= kChunkBytes) {
        // A large file starts going out chunk by chunk, so the caller's flush later finds
        // most of it written. Advice only: where it is refused, that flush writes it all.
        ::sync_file_range(to.get(), done, copied, SYNC_FILE_RANGE_WRITE);
      }
      done += copied;
      if (progress) progress(done);
    }
    if (!useRange) done = copyByReading(from.get(), to.get(), done, source, target, progress);
    struct ::stat after {};
    if (::fstat(from.get(), &after) != 0) throwSource(errno, "cannot read", source);
    // Beyond equal stamps, the bytes copied must reach exactly the final size.
    if (!sameStamp(before, after) || done != static_cast<std::int64_t>(after.st_size)) {
      throw SourceChangedError(source.string() + " changed while it was copied");
    }
    if (flush == CopyFlush::toDisk && ::fsync(to.get()) != 0) throwTarget(errno, "cannot flush", target);
    to.close();
    return done;
  } catch (...) {
    to.close();
    ::unlink(target.c_str());
    throw;
  }
}

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace riro::platform
