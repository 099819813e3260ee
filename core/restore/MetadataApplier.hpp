// The metadata applier of a restore: a snapshot entry's mode, times, extended attributes
// (ACLs among them) and, for a process that may give files away, owner, put on what was made.
#pragma once

#include <string>
#include <vector>

#include "core/snapshots/SnapshotNode.hpp"
#include "platform/Directory.hpp"
#include "platform/EntryMetadata.hpp"

namespace riro {

class MetadataApplier {
 public:
  // `owners`: give entries back to their owners, by name where the name is known here, else by
  // id (only a privileged process can).
  explicit MetadataApplier(bool owners) : owners_(owners) {}

  // To the open file or folder `fd`; the problems, each as "its <what> (<reason>)".
  std::vector<std::string> apply(int fd, const SnapshotNode& node);
  // To the entry `name` of `directory`, not followed (a symbolic link).
  std::vector<std::string> applyAt(const platform::Directory& directory, const std::string& name,
                                   const SnapshotNode& node);

  bool restoresOwners() const { return owners_; }

 private:
  platform::MetadataToApply toApply(const SnapshotNode& node);
  static std::vector<std::string> describe(const std::vector<platform::MetadataProblem>& problems);

  bool owners_;
  platform::AccountNames names_;
};

}  // namespace riro
