/*
 * Reads a file whole into memory, giving nothing rather than part of the file whenever a check or
 * a read fails.
 */
#include "platform/BoundedFileRead.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  // Measured on the open file, so a FIFO or device never blocks or streams forever.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is retried; any other read error yields nothing rather than the bytes
    // read so far.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // st_size was checked before reading, but the file can grow meanwhile, so the running total is
    // checked too. With maxBytes 10, a file that reaches 11 bytes gives nothing.
    if (bytes.size() > maxBytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace riro::platform
