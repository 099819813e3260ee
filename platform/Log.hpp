// The process's log: one line per event, to the system log and standard error.
#pragma once

#include <functional>
#include <string_view>

namespace riro::platform {

// Writes `line` through the current sink. The default sink sends it to syslog(3) and, with a
// trailing newline, to standard error. Safe from any thread.
void logLine(std::string_view line);

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink for as long as it lives, then restores the previous one. Tests use it to
// capture what the code under test logs. Scopes must nest.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  LogSink previous_;
};

}  // namespace riro::platform
