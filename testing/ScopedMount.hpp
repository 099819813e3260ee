// A tmpfs mounted for one test, for code that follows the mount table.
#pragma once

#include <filesystem>

#include "testing/Subprocess.hpp"

namespace riro::testing {

// Mounts nothing until mount() is called; unmounts (lazily) on the way out, so a failed
// expectation leaves no mount behind. Mounting needs root: tests skip when mount() fails.
class ScopedMount {
 public:
  explicit ScopedMount(std::filesystem::path target) : target_(std::move(target)) {}
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  ProcessResult mount();
  ProcessResult unmount();

 private:
  std::filesystem::path target_;
  bool mounted_ = false;
};

}  // namespace riro::testing
