#include "platform/Log.hpp"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace riro::platform {
namespace {

void systemSink(std::string_view line) {
  const std::string text(line);
  ::syslog(LOG_NOTICE, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// The sink is process-wide by nature (it stands for the system log); guarded by sinkMutex.
std::mutex sinkMutex;
LogSink& currentSink() {
  static LogSink sink = systemSink;
  return sink;
}

}  // namespace

void logLine(std::string_view line) {
  std::lock_guard lock(sinkMutex);
  currentSink()(line);
}

ScopedLogSink::ScopedLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex);
  previous_ = std::exchange(currentSink(), std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
  std::lock_guard lock(sinkMutex);
  currentSink() = std::move(previous_);
}

}  // namespace riro::platform
