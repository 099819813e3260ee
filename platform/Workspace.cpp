#include "platform/Workspace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Bundle.hpp"
#include "platform/DesktopEntry.hpp"
#include "platform/FileDescriptor.hpp"
#include "platform/UserDirectories.hpp"

extern char** environ;

namespace riro::platform {
namespace {

constexpr std::string_view kActivateVariable = "HARBORLIFT_ACTIVATE";
constexpr std::string_view kDefaultDataDirectories = "/usr/local/share:/usr/share";
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Why an application cannot be opened; the message goes to the completion as it is.
class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// --- What to start ---

struct LaunchPlan {
  std::filesystem::path program;   // what execve gets
  std::vector<std::string> arguments;
  std::filesystem::path workingDirectory = "/";
};

std::string_view variableValue(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& variable : environment) {
    if (variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=') {
      return std::string_view(variable).substr(name.size() + 1);
    }
  }
  return {};
}

std::optional<std::filesystem::path> findInSearchPath(std::string_view name, std::string_view searchPath) {
  for (std::string_view directory : split(searchPath.empty() ? kDefaultSearchPath : searchPath, ':')) {
    if (directory.empty() || directory.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

LaunchPlan planBundle(const std::filesystem::path& application) {
  const auto bundle = Bundle::atPath(application);
  if (!bundle) {
    std::error_code error;
    if (!std::filesystem::exists(application, error)) {
      throw OpenError("there is no application at " + quoted(application));
    }
    throw OpenError(quoted(application) + " is not an application bundle: it has no readable Contents/Info.plist");
  }
  const auto executable = bundle->infoString("CFBundleExecutable");
  if (!executable || executable->empty() || *executable == "." || *executable == ".." ||
      executable->find('/') != std::string::npos) {
    throw OpenError("the application " + quoted(application) +
                    " names no usable executable (CFBundleExecutable in its Info.plist)");
  }
  LaunchPlan plan;
  plan.program = bundle->executablesDirectory() / *executable;
  plan.arguments = {plan.program.string()};
  return plan;
}

LaunchPlan planDesktopEntry(const std::filesystem::path& file, const std::vector<std::string>& environment) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw OpenError("there is no desktop entry at " + quoted(file));
  }
  const auto entry = DesktopEntry::readFile(file);
  if (!entry) throw OpenError(quoted(file) + " is not a readable desktop entry (no [Desktop Entry] group)");
  if (const auto type = entry->value("Type"); type && *type != "Application") {
    throw OpenError("the desktop entry " + quoted(file) + " is of type " + std::string(*type) +
                    ", not an application");
  }
  const auto exec = entry->value("Exec");
  if (!exec) throw OpenError("the desktop entry " + quoted(file) + " has no Exec line");
  auto arguments = DesktopEntry::splitExec(*exec);
  if (!arguments) throw OpenError("the Exec line of " + quoted(file) + " has an unterminated quote");
  if (arguments->empty() || arguments->front().empty()) {
    throw OpenError("the Exec line of " + quoted(file) + " names no program");
  }

  LaunchPlan plan;
  const std::string& name = arguments->front();
  if (name.find('/') != std::string::npos) {
    plan.program = name;
  } else if (auto found = findInSearchPath(name, variableValue(environment, "PATH"))) {
    plan.program = std::move(*found);
  } else {
    throw OpenError("cannot start the program \"" + name + "\" of " + quoted(file) +
                    ": it is not in PATH");
  }
  plan.arguments = std::move(*arguments);
  if (const auto directory = entry->value("Path"); directory && !directory->empty()) {
    plan.workingDirectory = *directory;
  }
  return plan;
}

LaunchPlan plan(const std::filesystem::path& application, const std::vector<std::string>& environment) {
  // "Name.app/" names the bundle as well as "Name.app" does.
  const std::filesystem::path extension =
      (application.has_filename() ? application : application.parent_path()).extension();
  if (extension == ".app") return planBundle(application);
  if (extension == ".desktop") return planDesktopEntry(application, environment);
  throw OpenError(quoted(application) +
                  " is neither an application bundle (.app) nor a desktop entry (.desktop)");
}

// --- Starting it ---

// What the forked processes tell the parent through the error pipe before giving up.
struct ChildFailure {
  enum Step : int { detach, changeDirectory, execute } step;
  int error;
};

[[noreturn]] void failInChild(int pipe, ChildFailure::Step step) {
  const ChildFailure failure{step, errno};
  [[maybe_unused]] const ssize_t written = ::write(pipe, &failure, sizeof failure);
  ::_exit(127);
}

// Where started programs write: a desktop keeps its applications' output in a log, not in
// the terminal or pipe of whoever opened them (a file manager waits for that pipe to close).
FileDescriptor openApplicationsLog() {
  std::error_code error;
  const std::filesystem::path log = applicationsLogFile();
  std::filesystem::create_directories(log.parent_path(), error);
  FileDescriptor file(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) file = FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return file;
}

// Keeps a descriptor clear of 0...2, which the grandchild is about to overwrite.
FileDescriptor aboveStandardStreams(FileDescriptor fd) {
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  return FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Starts the plan as a grandchild in a session of its own: the intermediate child exits at
// once and is reaped here, so the program is adopted by init (or a subreaper) and never
// lingers as our zombie. An exec failure comes back through a close-on-exec pipe, whose
// end-of-file without a message means the exec happened.
void start(const LaunchPlan& plan, const std::vector<std::string>& environment,
           const std::filesystem::path& application) {
  const std::string what =
      "cannot start the program " + quoted(plan.program) + " of " + quoted(application);
  // Everything the children need is built now: after fork only async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& argument : plan.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const char* program = plan.program.c_str();
  const char* directory = plan.workingDirectory.c_str();

  FileDescriptor devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull) throw std::system_error(errno, std::generic_category(), what + ": cannot open /dev/null");
  FileDescriptor output = aboveStandardStreams(openApplicationsLog());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), what);
  FileDescriptor readEnd(pipeFds[0]);
  FileDescriptor writeEnd = aboveStandardStreams(FileDescriptor(pipeFds[1]));
  if (!writeEnd) throw std::system_error(errno, std::generic_category(), what);

  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), what);
  if (child == 0) {
    if (::setsid() < 0) failInChild(writeEnd.get(), ChildFailure::detach);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) failInChild(writeEnd.get(), ChildFailure::detach);
    if (grandchild > 0) ::_exit(0);

    // The caller's blocked and ignored signals (a termination watcher's mask, say) are its
    // own business, not the new program's.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
    if (devNull.get() == STDIN_FILENO) {
      ::fcntl(STDIN_FILENO, F_SETFD, 0);
    } else {
      ::dup2(devNull.get(), STDIN_FILENO);
    }
    if (output) {
      ::dup2(output.get(), STDOUT_FILENO);
      ::dup2(output.get(), STDERR_FILENO);
    }
    if (::chdir(directory) != 0) failInChild(writeEnd.get(), ChildFailure::changeDirectory);
    // Descriptors the caller left inheritable (locks, sockets) must not live on in the
    // program; kernels without close_range keep them, as exec always did.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program, argv.data(), envp.data());
    failInChild(writeEnd.get(), ChildFailure::execute);
  }

  writeEnd.close();
  ChildFailure failure{};
  std::size_t received = 0;
  while (received < sizeof failure) {
    const ssize_t got = ::read(readEnd.get(), reinterpret_cast<char*>(&failure) + received,
                               sizeof failure - received);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received += static_cast<std::size_t>(got);
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (received == 0) return;
  if (received < sizeof failure) throw OpenError(what + ": the starting process died");
  const std::string reason = std::generic_category().message(failure.error);
  switch (failure.step) {
    case ChildFailure::detach:
      throw OpenError(what + ": cannot detach it: " + reason);
    case ChildFailure::changeDirectory:
      throw OpenError(what + " in " + quoted(plan.workingDirectory) + ": " + reason);
    case ChildFailure::execute:
      break;
  }
  throw OpenError(what + ": " + reason);
}

std::vector<std::string> environmentFor(bool activates) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (text.starts_with(kActivateVariable) && text.size() > kActivateVariable.size() &&
        text[kActivateVariable.size()] == '=') {
      continue;
    }
    environment.emplace_back(text);
  }
  if (activates) environment.push_back(std::string(kActivateVariable) + "=1");
  return environment;
}

}  // namespace

std::optional<std::filesystem::path> applicationURLForBundleIdentifier(std::string_view bundleIdentifier) {
  const std::string fileName = std::string(bundleIdentifier) + ".desktop";
  if (bundleIdentifier.empty() || bundleIdentifier == "." || bundleIdentifier == ".." ||
      bundleIdentifier.find('/') != std::string_view::npos ||
      bundleIdentifier.find('\0') != std::string_view::npos || fileName.size() > 255) {
    return std::nullopt;
  }
  std::vector<std::filesystem::path> dataDirectories{userDataDirectory()};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  for (std::string_view directory :
       split(dirs != nullptr && *dirs != '\0' ? std::string_view(dirs) : kDefaultDataDirectories, ':')) {
    if (!directory.empty() && directory.front() == '/') dataDirectories.emplace_back(directory);
  }

  for (const auto& directory : dataDirectories) {
    std::filesystem::path candidate = directory / "applications" / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    // The first entry found speaks for the identifier; Hidden=true is how a user deletes
    // an application installed for everyone.
    if (const auto entry = DesktopEntry::readFile(candidate); entry && entry->value("Hidden") == "true") {
      return std::nullopt;
    }
    return candidate;
  }
  return std::nullopt;
}

void openApplication(const std::filesystem::path& application, bool activates,
                     OpenCompletion completion) {
  // The environment is the caller's at the time of the call, not whatever it is later.
  std::thread([application, environment = environmentFor(activates),
               completion = std::move(completion)] {
    std::optional<std::string> error;
    try {
      start(plan(application, environment), environment, application);
    } catch (const std::exception& failure) {
      error = failure.what();
    } catch (...) {
      error = "cannot open " + quoted(application);
    }
    try {
      if (completion) completion(error);
    } catch (...) {
      // Nobody is left to hear of it.
    }
  }).detach();
}

std::filesystem::path applicationsLogFile() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / "harborlift" / "applications.log";
  }
  return homeDirectory() / ".local" / "state" / "harborlift" / "applications.log";
}

}  // namespace riro::platform
