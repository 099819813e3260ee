/*
 * Runs a writer again and again in forked children, killing each at a random moment and checking
 * the directory after every run. The first run gets a minute to finish on its own, and the time
 * any unkilled run takes becomes the range for later kill delays. Each child reports completed
 * operations as numbered lines on a pipe. The parent reads them until the deadline, then kills and
 * reaps the child, drains the pipe and hands every number so far to the writer's check.
 */
#include "testing/crash/CrashTrials.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <stdexcept>
#include <system_error>

namespace riro::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// One run in its child process; standard output is the pipe that carries acknowledgements.
class Run {
 public:
  // The child leaves through _exit with the writer's status, so it never unwinds into the parent's
  // code. The parent closes the write end, so once the child and anything it exec'd exit, the read
  // end sees end of output.
  Run(const CrashWriter& writer, const fs::path& directory, std::int64_t first) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("cannot make a pipe");
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throwErrno("cannot fork");
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);  // the copy stays open across exec
      ::_exit(runChild(writer, directory, first));
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  // A run destroyed by an exception still kills and reaps its child; after killAndReap, pid_ is -1
  // and nothing is signalled twice.
  ~Run() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Collects acknowledgements until the run ends by itself or `deadline` passes; true when it
  // ended.
  bool readUntil(Clock::time_point deadline) {
    while (out_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Sub-millisecond deadlines matter here: poll in whole milliseconds, then spin the rest.
      pollfd entry{out_, POLLIN, 0};
      // With 5 ms left it polls for 4 ms. With 1 ms or less, or past the deadline, the timeout is
      // 0, so the loop spins until the deadline.
      const int ready = ::poll(&entry, 1, left.count() > 1 ? static_cast<int>(left.count() - 1) : 0);
      if (ready < 0 && errno != EINTR) throwErrno("cannot poll a writer");
      // End of output means the child closed its stdout, normally by exiting.
      if (ready > 0 && !readSome()) return true;
      if (ready == 0 && Clock::now() >= deadline) return false;
    }
    return true;
  }

  // Kills the run unless it has ended; returns true when the kill is what ended it.
  bool killAndReap() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throwErrno("cannot wait for a writer");
    }
    pid_ = -1;
    // Acknowledgements written just before the kill are still in the pipe and must be collected.
    while (out_ >= 0 && readSome()) {
    }
    // An exit status of 0 means the run finished before the kill. Status 3 (an exception) or 4 (a
    // failed acknowledgement write) makes the writer itself fail.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return false;
    throw std::runtime_error("the writer failed (status " + std::to_string(status) + ")");
  }

  std::chrono::nanoseconds elapsed() const { return Clock::now() - started_; }

  // Numbers on complete lines; anything else the writer printed is ignored.
  std::vector<std::int64_t> acknowledged() const {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // Trailing text without a newline, such as "12", is left uncounted.
    for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::int64_t number = 0;
      const auto [next, error] = std::from_chars(text_.data() + start, text_.data() + end, number);
      if (error == std::errc() && next == text_.data() + end) numbers.push_back(number);
    }
    return numbers;
  }

 private:
  static int runChild(const CrashWriter& writer, const fs::path& directory, std::int64_t first) {
    try {
      writer.run(directory, first, [](std::int64_t number) {
        const std::string line = std::to_string(number) + "\n";
        // A short write ends the child with status 4, so the parent reports a failure instead of
        // silently missing an acknowledgement.
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
      });
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", writer.name.c_str(), error.what());
      return 3;
    }
  }

  // False at end of output.
  bool readSome() {
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    text_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  Clock::time_point started_;
  std::string text_;
};

}  // namespace

CrashTally runCrashTrials(const CrashWriter& writer, const fs::path& directory, int kills,
                          std::mt19937_64& random, std::ostream& details) {
  fs::create_directories(directory);
  if (writer.prepare) writer.prepare(directory);
  CrashTally tally;
  std::vector<std::int64_t> acknowledged;
  std::set<std::int64_t> lost;
  std::int64_t next = 1;
  std::chrono::nanoseconds duration{0};  // of the latest run that finished; none yet

  // Bounds runs that finish before their drawn delay: with kills = 10, at most 41 runs happen.
  const int maxRuns = 1 + 4 * kills;
  for (int runs = 0; runs < maxRuns && tally.kills < kills; ++runs) {
    const bool calibrating = duration.count() == 0;
    const auto delay = calibrating ? std::chrono::nanoseconds(std::chrono::minutes(1))
                                   : std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(
                                         0, duration.count())(random));
    Run run(writer, directory, next);
    const bool ended = run.readUntil(Clock::now() + delay);
    // Each unkilled run updates the duration, so later delays follow the writer's current speed.
    if (ended) duration = run.elapsed();
    const bool killed = run.killAndReap();
    if (calibrating && killed) throw std::runtime_error("the writer did not finish within a minute");
    if (killed) ++tally.kills;
    const auto numbers = run.acknowledged();
    acknowledged.insert(acknowledged.end(), numbers.begin(), numbers.end());
    // The next run's numbers start past this run's range even if it was killed early, so no number
    // is reused.
    next += writer.operationsPerRun;

    const CrashCheck check = writer.check(directory, acknowledged);
    if (!check.damage.empty()) {
      ++tally.damaged;
      for (const auto& what : check.damage) details << writer.name << ": damaged: " << what << "\n";
    }
    // A loss reported by several checks is described and counted only once.
    for (const std::int64_t number : check.lost) {
      if (lost.insert(number).second) details << writer.name << ": lost operation " << number << "\n";
    }
  }
  tally.lost = static_cast<std::int64_t>(lost.size());
  return tally;
}

std::optional<std::string> readWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() separates a read error from reaching end of file.
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace riro::testing
