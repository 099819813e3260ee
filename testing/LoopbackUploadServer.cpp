/*
 * Serves HTTP/1.1 on a loopback port from a background thread that runs its own io_context,
 * answering the status queries and probes of a resumable-upload client. Each connection runs as a
 * coroutine that parses a request, records it, and picks an answer: the scripted answers for the
 * request's path if any exist, otherwise one computed from a registered session's total and
 * received bytes. Test code changes sessions, scripts and the delay through methods that take the
 * same mutex the coroutines use. The State sits behind a shared_ptr so the server thread's lambda
 * keeps it alive while it runs.
 */
#include "testing/LoopbackUploadServer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace riro::testing {
namespace {

using asio::ip::tcp;

// A request head longer than this makes the server close the connection.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The largest Content-Length accepted; a larger one closes the connection.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Header names and the "close" token are compared without regard to case, one byte at a time in
// the C locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Also strips a trailing '\r', left on a value when the head ends without a final line break.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 308: return "Resume Incomplete";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    // Any other status code is sent with the generic reason phrase "Status".
    default: return "Status";
  }
}

// Reads the N of "bytes */N".
std::optional<std::int64_t> statusQueryTotal(std::string_view contentRange) {
  constexpr std::string_view prefix = "bytes */";
  if (!contentRange.starts_with(prefix)) return std::nullopt;
  contentRange.remove_prefix(prefix.size());
  std::int64_t total = 0;
  const auto [end, error] = std::from_chars(contentRange.data(), contentRange.data() + contentRange.size(), total);
  if (error != std::errc() || end != contentRange.data() + contentRange.size()) return std::nullopt;
  return total;
}

}  // namespace

// Returns the first header whose name matches without regard to case.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

struct LoopbackUploadServer::State {
  struct Session {
    // total is the upload's size and received how many bytes the server claims to hold; answerFor
    // never changes either.
    std::int64_t total = 0;
    std::int64_t received = 0;
    bool expired = false;
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};

  mutable std::mutex mutex;  // guards everything below
  std::map<std::string, Session> sessions;
  // The last remaining answer for a path is never removed, so it repeats for every later request.
  std::map<std::string, std::vector<ScriptedAnswer>> scripts;  // answers still to give, in turn
  std::chrono::milliseconds delay{0};
  std::vector<ReceivedRequest> requests;
  std::size_t connections = 0;

  ScriptedAnswer answerFor(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    // The query string is dropped, so "/u?id=1" looks up "/u".
    const std::string path = request.target.substr(0, request.target.find('?'));
    ScriptedAnswer answer;
    answer.delay = delay;
    if (auto scripted = scripts.find(path); scripted != scripts.end()) {
      std::vector<ScriptedAnswer>& answers = scripted->second;
      answer = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      // A scripted answer waits its own delay plus the server-wide one, for example 50 ms plus 100
      // ms gives 150 ms.
      answer.delay += delay;
      return answer;
    }
    // With no script, a missing session gives 404, an expired one 410, and a GET a one-byte 206
    // probe reporting the total.
    const auto session = sessions.find(path);
    if (session == sessions.end()) {
      answer.status = 404;
    } else if (session->second.expired) {
      answer.status = 410;
    } else if (request.method == "GET") {
      answer.status = 206;
      answer.headers.emplace_back("Content-Range", "bytes 0-0/" + std::to_string(session->second.total));
      answer.body = "x";
    } else if (request.method != "PUT" || !statusQueryTotal(request.header("Content-Range").value_or(""))) {
      answer.status = 400;
    } else if (session->second.received >= session->second.total) {
      answer.status = 200;
    } else {
      // With 100 bytes received the Range header reads "bytes=0-99"; with none received it is left
      // out.
      answer.status = 308;
      if (session->second.received > 0) {
        answer.headers.emplace_back("Range", "bytes=0-" + std::to_string(session->second.received - 1));
      }
    }
    return answer;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // The streambuf's size limit makes reads fail instead of buffering more than one head and one
    // body.
    asio::streambuf buffer(kMaxHeaderBytes + kMaxBodyBytes);
    std::error_code error;
    while (true) {
      const std::size_t headerLength = co_await asio::async_read_until(
          socket, buffer, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, error));
      if (error || headerLength > kMaxHeaderBytes) co_return;
      // headerLength includes the blank-line delimiter, so the consumed head is the whole request
      // head.
      std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + std::ptrdiff_t(headerLength));
      buffer.consume(headerLength);

      ReceivedRequest request;
      std::string_view rest(head);
      const auto lineEnd = rest.find("\r\n");
      const std::string_view requestLine = rest.substr(0, lineEnd);
      rest.remove_prefix(lineEnd + 2);
      const auto firstSpace = requestLine.find(' ');
      const auto secondSpace = requestLine.find(' ', firstSpace + 1);
      // A request line without two spaces ends the connection without an answer.
      if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) co_return;
      request.method = std::string(requestLine.substr(0, firstSpace));
      request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
      bool close = false;
      std::size_t contentLength = 0;
      while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        const auto colon = line.find(':');
        // The blank line at the end of the head and any line without a colon are skipped.
        if (line.empty() || colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string value(trimmed(line.substr(colon + 1)));
        if (equalsIgnoringCase(name, "Connection") && equalsIgnoringCase(value, "close")) close = true;
        if (equalsIgnoringCase(name, "Content-Length")) contentLength = std::stoul(value);
        // Chunked bodies are not parsed, so the connection is dropped.
        if (equalsIgnoringCase(name, "Transfer-Encoding")) co_return;  // not spoken here
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      if (contentLength > kMaxBodyBytes) co_return;
      // Bytes read past the head may already hold part or all of the body; only the rest is read.
      if (buffer.size() < contentLength) {
        co_await asio::async_read(socket, buffer, asio::transfer_exactly(contentLength - buffer.size()),
                                  asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
      }
      request.body.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + std::ptrdiff_t(contentLength));
      buffer.consume(contentLength);

      // The answer is chosen before the request is recorded, so a test that sees the request knows
      // its answer has been chosen.
      const ScriptedAnswer answer = answerFor(request);
      {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
      }
      asio::steady_timer timer(io);
      if (answer.neverAnswer) {
        // A timer set to the largest time never fires, so the connection stays open without a
        // response until the server stops.
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        co_return;
      }
      if (answer.delay.count() > 0) {
        timer.expires_after(answer.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
      }
      std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
      for (const auto& [name, value] : answer.headers) response += name + ": " + value + "\r\n";
      // An endless body declares 2^40 bytes and then writes 64 KiB chunks until a write fails, for
      // example when the client hangs up.
      const std::uint64_t length = answer.endlessBody ? (std::uint64_t(1) << 40) : answer.body.size();
      response += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
      if (!answer.endlessBody) response += answer.body;
      co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      if (answer.endlessBody) {
        const std::string chunk(64 * 1024, 'r');
        while (!error) {
          co_await asio::async_write(socket, asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        }
        co_return;
      }
      // Without "Connection: close" the loop reads the next request on the same connection.
      if (close) co_return;
    }
  }

  asio::awaitable<void> acceptLoop() {
    while (true) {
      std::error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      // Cancelling or closing the acceptor ends the loop; other accept errors are retried.
      if (error == asio::error::operation_aborted) co_return;
      if (error) continue;  // out of descriptors, say: the client sees a refusal or a wait
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // Every connection runs on the same single-threaded io_context, so the mutex only guards
      // against the test's threads.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

LoopbackUploadServer::LoopbackUploadServer() : state_(std::make_shared<State>()) {
  // Port 0 lets the operating system pick a free port, which is read back once bound.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->acceptLoop(), asio::detached);
  // The thread holds its own copy of the shared State pointer.
  thread_ = std::thread([state = state_] { state->io.run(); });
}

LoopbackUploadServer::~LoopbackUploadServer() {
  // Stopping the io_context leaves pending coroutines, including the ones held by neverAnswer,
  // unresumed, so join can return.
  state_->io.stop();
  thread_.join();
}

std::string LoopbackUploadServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Replaces any session already at the path and clears its expiry.
void LoopbackUploadServer::addSession(const std::string& path, std::int64_t totalBytes, std::int64_t receivedBytes) {
  std::lock_guard lock(state_->mutex);
  state_->sessions[path] = State::Session{totalBytes, receivedBytes, false};
}

void LoopbackUploadServer::expireSession(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  // An unknown path gets a new session with total and received 0, now expired, so requests to it
  // get 410.
  state_->sessions[path].expired = true;
}

void LoopbackUploadServer::script(const std::string& path, ScriptedAnswer answer) {
  // A single scripted answer is given for every request to the path, since the last answer
  // repeats.
  scriptInTurn(path, std::vector<ScriptedAnswer>{std::move(answer)});
}

void LoopbackUploadServer::scriptInTurn(const std::string& path, std::vector<ScriptedAnswer> answers) {
  // Refused because answerFor reads the front of the list; a new list replaces the old one.
  if (answers.empty()) throw std::invalid_argument("no answers scripted for " + path);
  std::lock_guard lock(state_->mutex);
  state_->scripts[path] = std::move(answers);
}

void LoopbackUploadServer::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  // Used for later answers only, and added to any scripted answer's own delay.
  state_->delay = delay;
}

std::vector<ReceivedRequest> LoopbackUploadServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t LoopbackUploadServer::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t LoopbackUploadServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Binds port 0 to learn a free loopback port, then closes it, so nothing listens there once it is
// returned.
std::uint16_t closedLoopbackPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

}  // namespace riro::testing
