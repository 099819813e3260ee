// Test fixtures around systemd: a stand-in systemctl, and systemd-analyze's checks of units.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/Subprocess.hpp"

namespace riro::testing {

// A script standing in for systemctl: it appends each command line to a log and answers as a
// user manager that is reachable (every command succeeds, "show --property=Version" prints a
// version), or unreachable (every command fails as without a session bus), or that refuses
// `enable`.
class FakeSystemctl {
 public:
  enum class Behaviour { reachable, unreachable, refusesEnable };
  // `shown`: what a reachable one prints for `show UNIT --property=...` ("Name=value" lines).
  FakeSystemctl(const std::filesystem::path& directory, Behaviour behaviour, const std::string& shown = "");

  const std::filesystem::path& program() const { return program_; }
  // The command lines so far, "--user" included, oldest first.
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path program_;
  std::filesystem::path log_;
};

// systemd-analyze from PATH; absent when the systemd package is not installed.
std::optional<std::filesystem::path> findSystemdAnalyze();

// `systemd-analyze verify --user FILES...`, with an XDG_RUNTIME_DIR of its own under `scratch`
// so that it neither needs nor touches a running manager. Requires findSystemdAnalyze().
ProcessResult verifyUserUnits(const std::vector<std::filesystem::path>& files, const std::filesystem::path& scratch);

}  // namespace riro::testing
