// An owned POSIX file descriptor, closed when it goes out of scope.
#pragma once

#include <utility>

namespace riro::platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes ownership; a negative value, such as a failed open's -1, gives an empty object that
  // tests false.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes whatever this object held before taking over; the self check keeps self-assignment from
  // closing its own descriptor.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace riro::platform
