// The hard-link index of a restore: the first name restored of each hard-linked file, so its
// other names become links to it rather than copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace riro {

class HardLinkIndex {
 public:
  // Where the file that had `device` and `inode` at backup was restored first: its path
  // beneath the restore's target; absent when it has not been yet.
  std::optional<std::string> find(std::uint64_t device, std::uint64_t inode) const {
    const auto found = restored_.find({device, inode});
    if (found == restored_.end()) return std::nullopt;
    return found->second;
  }

  void add(std::uint64_t device, std::uint64_t inode, std::string relativePath) {
    restored_.emplace(std::make_pair(device, inode), std::move(relativePath));
  }

 private:
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> restored_;
};

}  // namespace riro
