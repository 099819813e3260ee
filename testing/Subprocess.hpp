// Starting the project's programs as real processes from end-to-end tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace riro::testing {

struct ProcessResult {
  int exitStatus = -1;  // the exit code, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the test's environment and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv);

// A process running beside the test. Its standard output can be read line by line while it
// runs; it is killed and reaped when the object goes away.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of standard output without its newline; absent at end of output or when
  // nothing arrives within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  void sendSignal(int signal);
  // Waits for the end; `out` holds what readLine() has not consumed.
  ProcessResult wait();

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pendingOut_;
  std::string errText_;
  bool outClosed_ = false;
};

}  // namespace riro::testing
