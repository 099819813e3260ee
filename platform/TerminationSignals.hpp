// Turning SIGINT and SIGTERM into an orderly end of a long-running command.
#pragma once

#include <functional>
#include <thread>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

// While it lives, SIGINT and SIGTERM no longer kill the process: each one calls `onSignal` on
// the watcher's own thread. Construct it on the main thread before any other thread starts,
// since threads inherit the blocked signal mask from their creator; a thread created earlier
// would still take the default action. The previous mask is restored on destruction.
class TerminationSignalWatcher {
 public:
  explicit TerminationSignalWatcher(std::function<void()> onSignal);
  ~TerminationSignalWatcher();
  TerminationSignalWatcher(const TerminationSignalWatcher&) = delete;
  TerminationSignalWatcher& operator=(const TerminationSignalWatcher&) = delete;

 private:
  FileDescriptor signals_;  // signalfd for SIGINT and SIGTERM
  FileDescriptor stop_;     // eventfd that ends the watching thread
  std::thread thread_;
};

}  // namespace riro::platform
