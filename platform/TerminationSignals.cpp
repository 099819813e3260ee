/*
 * Turns SIGINT and SIGTERM into calls of a callback by blocking both signals and reading them from
 * a signalfd on a dedicated thread. That thread polls the signalfd together with an eventfd. The
 * destructor writes the eventfd to end the thread, joins it, and then unblocks the signals.
 */
#include "platform/TerminationSignals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace riro::platform {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TerminationSignalWatcher::TerminationSignalWatcher(std::function<void()> onSignal) {
  const sigset_t set = terminationSignals();
  // The signals must be blocked first: a signalfd only receives signals that are blocked, and
  // otherwise their default action would still end the process.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block SIGINT and SIGTERM");
  }
  signals_ = FileDescriptor(::signalfd(-1, &set, SFD_CLOEXEC));
  stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !stop_) {
    throw std::system_error(errno, std::generic_category(), "cannot watch SIGINT and SIGTERM");
  }
  thread_ = std::thread([this, onSignal = std::move(onSignal)] {
    for (;;) {
      std::array<pollfd, 2> fds{{{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
      // EINTR only restarts the wait. Any other poll error ends the thread without calling
      // onSignal.
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop descriptor is checked before the signalfd, so destruction ends the loop even when
      // a signal is pending too.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      // A short or failed read skips the callback instead of acting on a partial siginfo.
      if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) onSignal();
    }
  });
}

TerminationSignalWatcher::~TerminationSignalWatcher() {
  const std::uint64_t one = 1;
  // Adding 1 makes the eventfd readable, which wakes the blocked poll. The count itself is never
  // read.
  [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
  // The join comes before the descriptors are closed, because the members are destroyed only after
  // this body ends.
  thread_.join();
  const sigset_t set = terminationSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace riro::platform
