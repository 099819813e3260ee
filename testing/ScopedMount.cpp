/*
 * Mounts a tmpfs at the target and unmounts it by running mount and umount through /bin/sh, with
 * mounted_ recording whether the destructor still owes a lazy unmount.
 */
#include "testing/ScopedMount.hpp"

namespace riro::testing {

ScopedMount::~ScopedMount() {
  if (mounted_) runProcess({"/bin/sh", "-c", "umount -l \"$0\"", target_.string()});
}

ProcessResult ScopedMount::mount() {
  // The target is passed as $0, so the shell reads it as one argument and never as command text.
  auto result = runProcess({"/bin/sh", "-c", "mount -t tmpfs harborlift-test \"$0\"", target_.string()});
  mounted_ = result.exitStatus == 0;
  return result;
}

ProcessResult ScopedMount::unmount() {
  auto result = runProcess({"/bin/sh", "-c", "umount \"$0\"", target_.string()});
  if (result.exitStatus == 0) mounted_ = false;
  return result;
}

}  // namespace riro::testing
