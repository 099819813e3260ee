/*
 * Replaces the C library's open, read, write, sync, copy and rename calls with same-named
 * functions that find the next definition through dlsym and forward to it. While a FaultInjection
 * is armed, each call that touches the watched directory takes the shared mutex and bumps one
 * counter, and the failAt-th such call returns failure with the chosen errno instead of running.
 * Opens that touch the directory add the descriptor they return to a set, and close and fclose
 * drop it, so later reads, writes and syncs on it are counted too. Constructing a FaultInjection
 * resets all state and arms it; destroying it disarms.
 */
#include "testing/FaultInjection.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

namespace riro::testing {
namespace {

struct State {
  std::mutex mutex;
  // Kept with a trailing "/" so that a prefix test cannot match a sibling such as "/tmp/dx" for
  // "/tmp/d".
  std::string directory;  // with a trailing "/"
  // Compared with the counter after its increment, so 0 is never reached and no call fails.
  std::int64_t failAt = 0;
  int error = 0;
  std::int64_t calls = 0;
  std::string failed;
  // Only descriptors whose open touched the directory while armed; anything opened before arming
  // is not followed.
  std::set<int> descriptors;  // opened inside the directory while armed
};

// Read without the mutex, so that calls made while unarmed do no locking or counting.
std::atomic<bool> armed{false};
State& state() {
  static State instance;
  return instance;
}

// A plain text comparison with no resolving: for "/tmp/d/", "/tmp/d/x" and "/tmp/d" match, while a
// relative path or one with ".." does not.
bool inside(const char* path) {
  if (path == nullptr) return false;
  const std::string_view text(path);
  const std::string& directory = state().directory;
  return text.starts_with(directory) || text == std::string_view(directory).substr(0, directory.size() - 1);
}

// True when the call may go ahead; false (errno set) when it is the one that fails.
bool admit(const char* call, bool touches) {
  if (!touches) return true;
  State& s = state();
  // Only the one call whose number equals failAt fails; counting goes on and later calls are made
  // as usual.
  if (++s.calls != s.failAt) return true;
  s.failed = call;
  errno = s.error;
  return false;
}

bool admitRename(const char* from, const char* to) {
  if (!armed.load()) return true;
  std::lock_guard lock(state().mutex);
  // A rename with both paths inside still adds one to the count, not two.
  return admit("rename", inside(from) || inside(to));  // one call, counted once
}

bool admitDescriptor(const char* call, int fd) {
  if (!armed.load()) return true;
  std::lock_guard lock(state().mutex);
  return admit(call, state().descriptors.contains(fd));
}

bool admitCopy(int from, int to) {
  if (!armed.load()) return true;
  std::lock_guard lock(state().mutex);
  return admit("copy_file_range", state().descriptors.contains(from) || state().descriptors.contains(to));
}

// A flush of a whole file system counts wherever its descriptor was opened: it flushes the
// directory's files too.
bool admitFileSystemFlush() {
  if (!armed.load()) return true;
  std::lock_guard lock(state().mutex);
  return admit("syncfs", true);
}

// These overloads let openTracked take the descriptor from an int result or from a FILE* result;
// -1 means no descriptor.
int descriptorOf(int fd) { return fd; }
int descriptorOf(FILE* file) { return file != nullptr ? ::fileno(file) : -1; }

// An open at `path` (relative to `directoryFd` unless that is AT_FDCWD), counted when it lies
// inside the directory; the descriptor it gives is then followed. `failed` is the call's
// failure value (-1, nullptr).
template <typename Open, typename Result = std::invoke_result_t<Open>>
Result openTracked(const char* call, int directoryFd, const char* path, Open&& open, Result failed) {
  // Unarmed opens pass straight through, and their descriptors are never tracked.
  if (!armed.load()) return open();
  bool touches = false;
  {
    std::lock_guard lock(state().mutex);
    // An openat relative to a tracked directory descriptor counts even when its path is relative.
    touches = inside(path) || (directoryFd != AT_FDCWD && state().descriptors.contains(directoryFd));
    if (!admit(call, touches)) return failed;
  }
  // The real open runs without the lock held, so a slow open does not hold up other threads'
  // calls.
  const Result result = open();
  if (const int fd = descriptorOf(result); fd >= 0) {
    std::lock_guard lock(state().mutex);
    if (touches) {
      state().descriptors.insert(fd);
    } else {
      // A descriptor number that now names an outside file must stop counting.
      state().descriptors.erase(fd);  // a number reused after a close we did not see
    }
  }
  return result;
}

void forget(int fd) {
  if (!armed.load()) return;
  std::lock_guard lock(state().mutex);
  state().descriptors.erase(fd);
}

template <typename Function>
Function real(const char* name) {
  // RTLD_NEXT skips this library's own definition and finds the next one, normally the C
  // library's; without it there is nothing to forward to, hence the abort.
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<Function>(symbol);
}

mode_t modeArgument(int flags, std::va_list arguments) {
  // The mode argument is only passed with O_CREAT or O_TMPFILE, and it is read as int because
  // variadic arguments are promoted.
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

FaultInjection::FaultInjection(const std::filesystem::path& directory, std::int64_t failAt, int error) {
  // The exchange both checks and arms, so a second instance throws and leaves the first one's
  // state untouched.
  if (armed.exchange(true)) throw std::logic_error("a FaultInjection is already armed");
  std::lock_guard lock(state().mutex);
  State& s = state();
  // Normalised so that a path such as "/tmp/./d" is compared as "/tmp/d/".
  s.directory = directory.lexically_normal().string();
  if (!s.directory.ends_with('/')) s.directory += '/';
  s.failAt = failAt;
  s.error = error;
  s.calls = 0;
  s.failed.clear();
  s.descriptors.clear();
}

// Only disarms; the counter, failed call and descriptor set stay until the next instance resets
// them.
FaultInjection::~FaultInjection() { armed.store(false); }

std::int64_t FaultInjection::calls() const {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

std::string FaultInjection::failedCall() const {
  std::lock_guard lock(state().mutex);
  return state().failed;
}

}  // namespace riro::testing

// --- The interposed calls ---

using riro::testing::admitCopy;
using riro::testing::admitDescriptor;
using riro::testing::admitFileSystemFlush;
using riro::testing::admitRename;
using riro::testing::forget;
using riro::testing::modeArgument;
using riro::testing::openTracked;
using riro::testing::real;

extern "C" {

int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  // Looked up once, on the first call, and kept in a function-local static.
  static const auto call = real<int (*)(const char*, int, ...)>("open");
  return openTracked("open", AT_FDCWD, path, [&] { return call(path, flags, mode); }, -1);
}

int open64(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto call = real<int (*)(const char*, int, ...)>("open64");
  return openTracked("open", AT_FDCWD, path, [&] { return call(path, flags, mode); }, -1);
}

int openat(int directoryFd, const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
  return openTracked("open", directoryFd, path, [&] { return call(directoryFd, path, flags, mode); }, -1);
}

int openat64(int directoryFd, const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto call = real<int (*)(int, const char*, int, ...)>("openat64");
  return openTracked("open", directoryFd, path, [&] { return call(directoryFd, path, flags, mode); }, -1);
}

FILE* fopen(const char* path, const char* mode) {
  static const auto call = real<FILE* (*)(const char*, const char*)>("fopen");
  return openTracked("open", AT_FDCWD, path, [&] { return call(path, mode); }, static_cast<FILE*>(nullptr));
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto call = real<FILE* (*)(const char*, const char*)>("fopen64");
  return openTracked("open", AT_FDCWD, path, [&] { return call(path, mode); }, static_cast<FILE*>(nullptr));
}

// Forgetting before the real close keeps another thread's open, which may reuse the number right
// after the close, from being erased from the set.
int close(int fd) {
  static const auto call = real<int (*)(int)>("close");
  forget(fd);
  return call(fd);
}

int fclose(FILE* file) {
  static const auto call = real<int (*)(FILE*)>("fclose");
  // fileno must be read before fclose, which releases the FILE.
  if (file != nullptr) forget(::fileno(file));
  return call(file);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  // A refused call returns -1 with errno already set by admit; readv is counted under the same
  // name, "read".
  return admitDescriptor("read", fd) ? call(fd, buffer, size) : -1;
}

ssize_t readv(int fd, const iovec* vectors, int count) {
  static const auto call = real<ssize_t (*)(int, const iovec*, int)>("readv");
  return admitDescriptor("read", fd) ? call(fd, vectors, count) : -1;
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  return admitDescriptor("write", fd) ? call(fd, buffer, size) : -1;
}

ssize_t writev(int fd, const iovec* vectors, int count) {
  static const auto call = real<ssize_t (*)(int, const iovec*, int)>("writev");
  return admitDescriptor("write", fd) ? call(fd, vectors, count) : -1;
}

int fsync(int fd) {
  static const auto call = real<int (*)(int)>("fsync");
  return admitDescriptor("fsync", fd) ? call(fd) : -1;
}

int fdatasync(int fd) {
  static const auto call = real<int (*)(int)>("fdatasync");
  // Counted and reported as "fsync", like fsync itself.
  return admitDescriptor("fsync", fd) ? call(fd) : -1;
}

int syncfs(int fd) {
  static const auto call = real<int (*)(int)>("syncfs");
  // Counted on every call, whatever descriptor it is given.
  return admitFileSystemFlush() ? call(fd) : -1;
}

ssize_t copy_file_range(int from, off64_t* fromOffset, int to, off64_t* toOffset, size_t size, unsigned flags) {
  static const auto call = real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  return admitCopy(from, to) ? call(from, fromOffset, to, toOffset, size, flags) : -1;
}

int rename(const char* from, const char* to) noexcept {
  static const auto call = real<int (*)(const char*, const char*)>("rename");
  return admitRename(from, to) ? call(from, to) : -1;
}

}  // extern "C"
