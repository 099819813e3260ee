/*
 * Builds a shell script that stands in for systemctl, logs each command line and answers according
 * to Behaviour, and runs systemd-analyze verify on unit files in a private runtime directory.
 */
#include "testing/Systemd.hpp"

#include <cstdlib>
#include <sstream>

#include "testing/TestEnvironment.hpp"

namespace riro::testing {

namespace fs = std::filesystem;

FakeSystemctl::FakeSystemctl(const fs::path& directory, Behaviour behaviour, const std::string& shown)
    : program_(directory / "systemctl"), log_(directory / "systemctl.log") {
  fs::create_directories(directory);
  const fs::path shownFile = directory / "systemctl.show";
  writeFile(shownFile, shown);
  // "$*" joins the arguments with spaces, so each call is one log line.
  std::string script = "#!/bin/sh\necho \"$*\" >> '" + log_.string() + "'\n";
  switch (behaviour) {
    case Behaviour::unreachable:
      script += "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n";
      break;
    case Behaviour::refusesEnable:
      // $2 is the verb because $1 is "--user"; any other command falls through to the reachable
      // answers.
      script += "case \"$2\" in enable) echo 'Unit file is masked.' >&2; exit 1;; esac\n";
      [[fallthrough]];
    case Behaviour::reachable:
      // Only the exact version query prints 252; any other "show" prints the shown file, and every
      // command not matched still exits 0.
      script += "case \"$*\" in '--user show --property=Version --value') echo 252;; '--user show '*) cat '" +
                shownFile.string() + "';; esac\nexit 0\n";
      break;
  }
  writeFile(program_, script);
  // owner_all includes the execute bit, so the script can be run as a program.
  fs::permissions(program_, fs::perms::owner_all);
}

std::vector<std::string> FakeSystemctl::calls() const {
  std::vector<std::string> lines;
  std::istringstream log(readFile(log_));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::optional<fs::path> findSystemdAnalyze() {
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as "/usr/bin:/bin".
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const fs::path candidate = fs::path(directory) / "systemd-analyze";
    std::error_code error;
    // Empty PATH entries are skipped, and a lookup error counts as not found.
    if (!directory.empty() && fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

ProcessResult verifyUserUnits(const std::vector<fs::path>& files, const fs::path& scratch) {
  const fs::path runtime = scratch / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  // A test's locale may not be installed; the warnings about it are not about the units.
  const ScopedEnvironmentVariable locale("LC_ALL", "C");
  // value() throws when systemd-analyze is not found, which is why callers check
  // findSystemdAnalyze() first.
  std::vector<std::string> argv{findSystemdAnalyze().value().string(), "verify", "--user"};
  for (const fs::path& file : files) argv.push_back(file.string());
  return runProcess(argv);
}

}  // namespace riro::testing
