/*
 * Starts a program with posix_spawn, its standard input on /dev/null and its standard output and
 * error each on a pipe. BackgroundProcess owns the child and both read ends; readLine() and wait()
 * drain the pipes through drainInto() and share the buffered text, and wait() or the destructor
 * reaps the child exactly once. runProcess() is a BackgroundProcess waited for at once.
 */
#include "testing/Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

extern char** environ;

namespace riro::testing {
namespace {

int spawn(const std::vector<std::string>& argv, int& out, int& err) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps both pipes out of the child except through the dup2 actions below.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as a path, with no PATH search.
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent closes its write ends so that reads reach end of file once the child side has
  // closed them.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (error != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
  }
  out = outPipe[0];
  err = errPipe[0];
  return pid;
}

// Reads what is available from `fd` into `text`; false once the writer has closed it.
bool drainInto(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  // A read of 0 means end of file and gives false; a read interrupted by a signal gives true so
  // that the caller polls again, and any other error counts as closed.
  if (got <= 0) return got < 0 && errno == EINTR;
  text.append(buffer, static_cast<std::size_t>(got));
  return true;
}

int reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv) {
  BackgroundProcess process(argv);
  return process.wait();
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  pid_ = spawn(argv, out_, err_);
}

BackgroundProcess::~BackgroundProcess() {
  // pid_ is -1 after wait(), so a process already reaped is neither signalled nor reaped again.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned before anything else, even after standard output has
    // closed.
    if (const auto newline = pendingOut_.find('\n'); newline != std::string::npos) {
      std::string line = pendingOut_.substr(0, newline);
      pendingOut_.erase(0, newline + 1);
      return line;
    }
    if (outClosed_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Standard error is drained here as well, so a child writing much to it does not stall on a
    // full pipe; once that pipe is closed only standard output is polled.
    const nfds_t count = err_ >= 0 ? 2 : 1;
    // A timeout or an interrupted poll goes back round, where the deadline check ends the wait.
    if (::poll(fds, count, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents != 0 && !drainInto(out_, pendingOut_)) outClosed_ = true;
    if (count == 2 && fds[1].revents != 0 && !drainInto(err_, errText_)) {
      ::close(err_);
      err_ = -1;
    }
  }
}

void BackgroundProcess::sendSignal(int signal) { ::kill(pid_, signal); }

ProcessResult BackgroundProcess::wait() {
  // Both pipes are drained to end of file before reaping, since a child blocked on a full pipe
  // would never exit; poll ignores the -1 left for a closed stdout.
  while (!outClosed_ || err_ >= 0) {
    pollfd fds[2] = {{outClosed_ ? -1 : out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0 && !drainInto(out_, pendingOut_)) outClosed_ = true;
    if (fds[1].revents != 0 && !drainInto(err_, errText_)) {
      ::close(err_);
      err_ = -1;
    }
  }
  ProcessResult result;
  result.exitStatus = reap(pid_);
  pid_ = -1;
  result.out = std::move(pendingOut_);
  result.err = std::move(errText_);
  return result;
}

}  // namespace riro::testing
