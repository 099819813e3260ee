/*
 * Builds platform::MetadataToApply from a snapshot node and hands it to the platform apply
 * functions. Each problem reported back is turned into an "its <what> (<reason>)" fragment that
 * the caller records as a failure.
 */
#include "core/restore/MetadataApplier.hpp"

namespace riro {

platform::MetadataToApply MetadataApplier::toApply(const SnapshotNode& node) {
  platform::MetadataToApply metadata;
  metadata.permissions = node.permissions;
  metadata.modificationTimeNs = node.modificationTimeNs;
  // The access time is given the recorded modification time.
  metadata.accessTimeNs = node.modificationTimeNs;
  metadata.extendedAttributes = node.extendedAttributes;
  if (owners_) {
    metadata.setOwner = true;
    // The name is resolved on this machine first. An empty name, or one unknown here, falls back
    // to the numeric id stored in the snapshot.
    const auto uid = node.user.empty() ? std::nullopt : names_.userID(node.user);
    const auto gid = node.group.empty() ? std::nullopt : names_.groupID(node.group);
    metadata.uid = uid.value_or(node.uid);
    metadata.gid = gid.value_or(node.gid);
  }
  return metadata;
}

std::vector<std::string> MetadataApplier::describe(const std::vector<platform::MetadataProblem>& problems) {
  std::vector<std::string> described;
  // The fragments are completed by the caller's "could not restore " prefix.
  for (const auto& problem : problems) described.push_back("its " + problem.what + " (" + problem.reason + ")");
  return described;
}

std::vector<std::string> MetadataApplier::apply(int fd, const SnapshotNode& node) {
  return describe(platform::applyMetadata(fd, toApply(node)));
}

std::vector<std::string> MetadataApplier::applyAt(const platform::Directory& directory, const std::string& name,
                                                  const SnapshotNode& node) {
  return describe(platform::applyMetadataAt(directory.fd(), name, toApply(node)));
}

}  // namespace riro
