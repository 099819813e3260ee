/*
 * Finds systemd user unit directories from the XDG variables and the home directory, and checks
 * whether the user lingers. It also runs systemctl --user as a child. run() spawns it with stdin
 * from /dev/null and stdout and stderr on pipes. It drains both against a deadline, kills the
 * child on timeout and always reaps it. reachable() and unitProperties() build on run() by reading
 * the exit status and the Key=Value output lines.
 */
#include "platform/SystemdUserManager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileDescriptor.hpp"
#include "platform/UserDirectories.hpp"

extern char** environ;

namespace riro::platform {
namespace {

// These follow the shell's conventions: 127 means the command could not start and 124 means it
// timed out. A death by signal is reported as 128 plus the signal number.
constexpr int kNotStarted = 127;
constexpr int kTimedOut = 124;

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

bool makePipe(Pipe& pipe) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of the child. The dup2 actions still give it the write ends as
  // stdout and stderr, because dup2 clears the flag on the copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = FileDescriptor(fds[0]);
  pipe.write = FileDescriptor(fds[1]);
  return true;
}

// Reads both streams until they close or the deadline passes; false on timeout.
bool drain(Pipe& out, Pipe& err, std::string& outText, std::string& errText,
           std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each pass, so output that arrives in pieces cannot stretch
    // the wait past the deadline.
    if (left.count() <= 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      // poll ignores a stream already closed, since its fd was set to -1. Any event, including
      // POLLHUP, leads to a read that reports the data or the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

std::filesystem::path userUnitDirectory() {
  // The dedicated variable wins. XDG_CONFIG_HOME counts only when absolute; otherwise ~/.config is
  // used.
  if (const std::string own = environmentValue("HARBORLIFT_UNIT_DIR"); !own.empty()) return own;
  if (const std::string config = environmentValue("XDG_CONFIG_HOME"); config.starts_with('/')) {
    return std::filesystem::path(config) / "systemd" / "user";
  }
  return homeDirectory() / ".config" / "systemd" / "user";
}

bool isUserUnitSearchDirectory(const std::filesystem::path& directory) {
  const auto underXdg = [](const char* variable, const std::filesystem::path& fallback) {
    const std::string value = environmentValue(variable);
    return (value.starts_with('/') ? std::filesystem::path(value) : fallback) / "systemd" / "user";
  };
  std::vector<std::filesystem::path> searched = {
      underXdg("XDG_CONFIG_HOME", homeDirectory() / ".config"), underXdg("XDG_DATA_HOME", homeDirectory() / ".local/share"),
      "/etc/systemd/user", "/usr/local/lib/systemd/user", "/usr/lib/systemd/user", "/lib/systemd/user"};
  if (const std::string runtime = environmentValue("XDG_RUNTIME_DIR"); runtime.starts_with('/')) {
    searched.push_back(std::filesystem::path(runtime) / "systemd" / "user");
  }
  // Both sides are compared lexically normalised, without resolving symlinks. A trailing slash on
  // the argument leaves an empty last component, which the second comparison accepts.
  const std::filesystem::path wanted = std::filesystem::absolute(directory).lexically_normal();
  return std::any_of(searched.begin(), searched.end(), [&](const std::filesystem::path& path) {
    return path.lexically_normal() == wanted || (path.lexically_normal() / "") == wanted;
  });
}

bool userManagerLingers() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_name == nullptr) return false;
  std::error_code error;
  // The error_code overload turns an unreadable linger directory into false instead of an
  // exception.
  return std::filesystem::exists(std::filesystem::path("/var/lib/systemd/linger") / entry->pw_name, error);
}

SystemdUserManager::SystemdUserManager() : SystemdUserManager(environmentValue("HARBORLIFT_SYSTEMCTL")) {}

SystemdUserManager::SystemdUserManager(std::string systemctl)
    : systemctl_(systemctl.empty() ? "systemctl" : std::move(systemctl)) {}

SystemdUserManager::Result SystemdUserManager::run(const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds limit) const {
  Result result;
  std::vector<std::string> words{systemctl_, "--user"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  if (!makePipe(out) || !makePipe(err)) {
    result.exitStatus = kNotStarted;
    result.err = "cannot make a pipe for " + systemctl_;
    return result;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, systemctl_.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copies of the write ends at once. Otherwise drain would never see end of
  // file after the child exits.
  out.write.close();
  err.write.close();
  if (spawned != 0) {
    result.exitStatus = kNotStarted;
    result.err = "cannot run " + systemctl_ + ": " + std::strerror(spawned);
    return result;
  }

  const bool finished = drain(out, err, result.out, result.err, std::chrono::steady_clock::now() + limit);
  // The child is killed before waitpid, so even a hung systemctl is reaped and waitpid returns.
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) {
    result.exitStatus = kTimedOut;
    result.err += systemctl_ + " did not answer in time";
  } else {
    // An exit code of 3 stays 3; a death by SIGTERM (15) gives 143.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

bool SystemdUserManager::reachable() const {
  const Result version = run({"show", "--property=Version", "--value"}, std::chrono::seconds(15));
  return version.exitStatus == 0 && !version.out.empty() && version.out != "\n";
}

std::map<std::string, std::string> SystemdUserManager::unitProperties(const std::string& unit,
                                                                      const std::vector<std::string>& names) const {
  std::string list;
  // Names are joined with commas: {"ActiveState", "SubState"} gives
  // --property=ActiveState,SubState.
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  const Result shown = run({"show", unit, "--property=" + list});
  std::map<std::string, std::string> properties;
  if (shown.exitStatus != 0) return properties;
  std::size_t start = 0;
  while (start < shown.out.size()) {
    std::size_t end = shown.out.find('\n', start);
    if (end == std::string::npos) end = shown.out.size();
    const std::string line = shown.out.substr(start, end - start);
    start = end + 1;
    // Splitting at the first '=' keeps values that contain '=' whole. Lines without one are
    // skipped, and a repeated key keeps its last value.
    if (const std::size_t equals = line.find('='); equals != std::string::npos) {
      properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return properties;
}

}  // namespace riro::platform
