// A resumable-upload server on 127.0.0.1 for tests and benchmarks, on a thread of its own.
//
// Upload sessions live at paths the test adds. A session answers "PUT" with
// "Content-Range: bytes */N" as an upload server does: 308 with "Range: bytes=0-K" (K the last
// byte held; no "Range" before the first byte) while incomplete, 200 once complete, 410 once
// expired; "GET" of a session answers 206 with its first byte. Any other path is 404. A path
// can instead be scripted with a fixed answer, oddities included (any status and headers, a
// delay, no answer at all, an endless body). Connections are kept alive. Everything received
// is recorded for the test to check. Built on Asio coroutines, so a thousand connections
// waiting for a delayed answer cost no threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace riro::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body{};

  // First header of that name, ASCII case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // "Content-Length" is added
  std::string body{};
  std::chrono::milliseconds delay{0};
  bool neverAnswer = false;  // read the request, then hold the connection open in silence
  bool endlessBody = false;  // announce a huge body and send until the client goes away
};

class LoopbackUploadServer {
 public:
  LoopbackUploadServer();  // listening when this returns
  ~LoopbackUploadServer();
  LoopbackUploadServer(const LoopbackUploadServer&) = delete;
  LoopbackUploadServer& operator=(const LoopbackUploadServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;

  // An upload session of `totalBytes` of which the first `receivedBytes` are held.
  void addSession(const std::string& path, std::int64_t totalBytes, std::int64_t receivedBytes);
  void expireSession(const std::string& path);
  // Every request for `path` gets `answer`, whatever its method.
  void script(const std::string& path, ScriptedAnswer answer);
  // Requests for `path` get these answers in turn; the last one stays.
  void scriptInTurn(const std::string& path, std::vector<ScriptedAnswer> answers);
  // Every answer waits this long first.
  void setDelay(std::chrono::milliseconds delay);

  std::vector<ReceivedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const;  // connections accepted so far

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t closedLoopbackPort();

}  // namespace riro::testing
