/*
 * Releases the owned descriptor at most once, since fd_ becomes -1 before the close.
 */
#include "platform/FileDescriptor.hpp"

#include <unistd.h>

namespace riro::platform {

void FileDescriptor::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace riro::platform
