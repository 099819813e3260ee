#include "tools/harborlift/SoleInstance.hpp"

#include <unistd.h>

#include <fstream>

#include "platform/FileLock.hpp"

namespace harborlift {

bool runAsSoleInstance(const std::filesystem::path& lockFile, const std::function<bool()>& session,
                       const std::function<bool()>& workWaiting) {
  auto instance = riro::platform::FileLock::tryExclusive(lockFile);
  if (!instance) return false;
  for (;;) {
    // Written in place: replacing the file would leave the lock on an unlinked one.
    std::ofstream(lockFile, std::ios::trunc) << ::getpid() << "\n";
    const bool mustEnd = session();
    instance.reset();
    if (mustEnd || !workWaiting()) return true;
    instance = riro::platform::FileLock::tryExclusive(lockFile);
    if (!instance) return true;
  }
}

}  // namespace harborlift
