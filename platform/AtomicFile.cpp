/*
 * Replaces a file's contents in one step by writing a uniquely named temporary file beside it and
 * renaming that over the target. temporaryFileName builds the temporary name from the target's
 * file name and randomHex. writeFileAtomically creates that file exclusively, fills it through
 * writeAll, then flushes and closes it, and renames it only after all of that succeeds. The
 * string_view overload defers to the span one. Every error becomes a std::system_error whose text
 * is the action followed by a path, and a temporary already created is unlinked before the error
 * leaves.
 */
#include "platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Requests are capped at the 16-byte buffer. Each byte gives two lowercase hex digits, high nibble
// first, so 6 bytes give 12 characters and a byte 0xA7 gives "a7".
std::string randomHex(std::size_t byteCount) {
  std::array<unsigned char, 16> bytes{};
  if (byteCount > bytes.size()) byteCount = bytes.size();
  std::size_t filled = 0;
  while (filled < byteCount) {
    // getrandom may return fewer bytes than asked, so the loop keeps filling from where it
    // stopped. An interrupted call is retried; any other error throws.
    const ssize_t got = ::getrandom(bytes.data() + filled, byteCount - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < byteCount; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

void writeAll(int fd, std::span<const std::uint8_t> contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "cannot write", path);
    }
    // A short write advances the span past what was written, so an empty span writes nothing and
    // leaves an empty file.
    contents = contents.subspan(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string temporaryFileName(std::string_view name) {
  constexpr std::size_t kRandomBytes = 6;
  constexpr std::size_t kAdded = 1 + 1 + 2 * kRandomBytes + 4;  // ".", ".", hex, ".tmp"
  // kAdded is 18, so with NAME_MAX at 255 at most 237 bytes of the name are kept. When that cuts
  // the name, the cut moves back while the byte at it is a UTF-8 continuation byte (10xxxxxx). For
  // example, 127 two-byte characters plus "s" keep 236 bytes.
  std::size_t keep = std::min(name.size(), std::size_t{NAME_MAX} - kAdded);
  if (keep < name.size()) {
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + std::string(name.substr(0, keep)) + "." + randomHex(kRandomBytes) + ".tmp";
}

void writeFileAtomically(const std::filesystem::path& target,
                         std::span<const std::uint8_t> contents,
                         unsigned permissions) {
  const std::filesystem::path directory =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

  std::filesystem::path temporary;
  FileDescriptor file;
  // O_EXCL makes open fail with EEXIST rather than reuse an existing name, so a fresh random name
  // is tried, nine names at most before the error is thrown. O_NOFOLLOW refuses a symbolic link at
  // the name.
  for (int attempt = 0; !file; ++attempt) {
    temporary = directory / temporaryFileName(target.filename().string());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(permissions));
    if (fd >= 0) {
      file = FileDescriptor(fd);
    } else if (errno != EEXIST || attempt == 8) {
      throwErrno(errno, "cannot create a temporary file for", target);
    }
  }

  try {
    writeAll(file.get(), contents, temporary);
    if (::fsync(file.get()) != 0) throwErrno(errno, "cannot flush", temporary);
    // The data is flushed and the descriptor closed before the rename, so the target's name never
    // points at contents still being written.
    file.close();
    if (::rename(temporary.c_str(), target.c_str()) != 0) throwErrno(errno, "cannot replace", target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }

  // The rename is durable only once the directory is flushed; the new contents are in place
  // either way, so a directory that cannot be flushed is not a failed write.
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

void writeFileAtomically(const std::filesystem::path& target,
                         std::string_view contents,
                         unsigned permissions) {
  // Views the same bytes as unsigned through a span over the same memory and defers to the span
  // overload.
  writeFileAtomically(
      target,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(contents.data()),
                                    contents.size()),
      permissions);
}

}  // namespace riro::platform
