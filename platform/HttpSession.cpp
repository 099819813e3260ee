/*
 * Sends HTTP requests through libcurl's multi interface, with one Engine per session that owns the
 * multi handle, a pool of idle easy handles and a map from transfer id to Transfer. send checks
 * the request, then Engine::start sets up an easy handle and adds it to the multi handle under
 * mutex_, driving curl on the caller's thread. curl's socket and timer callbacks register Asio
 * waits that the I/O thread completes by calling socketAction. socketAction passes finished
 * handles to completed, and finish calls the transfer's Done, which posts the result to the
 * awaiting coroutine's executor. close posts shutDown to the I/O thread and joins it.
 */
#include "platform/HttpSession.hpp"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/Url.hpp"

namespace riro::platform {
namespace {

// Turns a CURLcode held in a std::error_code back into libcurl's own text; the single instance
// lives in curlErrorCategory().
class CurlCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "curl"; }
  std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
};

// `what` is the context passed to std::system_error; code() then compares against CURLcode values
// in curlErrorCategory().
std::system_error curlError(CURLcode code, const std::string& what) {
  return std::system_error(static_cast<int>(code), curlErrorCategory(), what);
}

// Lowers ASCII letters only; other bytes, UTF-8 included, pass through unchanged, so matching does
// not depend on the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Different lengths never match, so "Content-Type" and "Content-Type " differ.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Strips spaces, tabs, CR and LF from both ends, which also drops the CRLF that ends every header
// line libcurl delivers; text made only of these becomes empty.
std::string_view trimmedOws(std::string_view text) {
  const auto isOws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isOws(text.front())) text.remove_prefix(1);
  while (!text.empty() && isOws(text.back())) text.remove_suffix(1);
  return text;
}

// A token in the sense of HTTP: what a method or a header name may consist of.
bool isToken(std::string_view text) {
  // Together with digits and ASCII letters, these are the token characters; a space, ':' or any
  // byte over 127 makes the text no token.
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  // An empty string is no token, so an empty method or header name is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

// Runs in send before any I/O, so a malformed request throws at once instead of reaching libcurl.
void checkRequest(const HttpRequest& request) {
  if (!isToken(request.method)) throw std::invalid_argument("invalid HTTP method \"" + request.method + "\"");
  for (const HttpHeader& header : request.headers) {
    if (!isToken(header.name)) throw std::invalid_argument("invalid HTTP header name \"" + header.name + "\"");
    // The three-character view keeps the NUL, which a plain string literal would end at; a CR or
    // LF in a value would start a new header line.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw std::invalid_argument("invalid value for the HTTP header " + header.name);
    }
  }
  // Written as !(x > 0) so that NaN fails along with zero and negatives.
  if (!(request.timeoutSeconds > 0)) {
    throw std::invalid_argument("the HTTP time-out must be a positive number of seconds, not " +
                                std::to_string(request.timeoutSeconds));
  }
}

// A quarter of the soft descriptor limit, held between 4 and 1024: a limit of 1024 gives 256, 10
// gives 4 (raised from 2), 65536 gives 1024; an unlimited limit or a failing getrlimit gives 1024.
std::size_t defaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 4, 1024);
}

// curl_global_init runs once per process even when engines are built on several threads; if the
// lambda throws, call_once leaves the flag unset and the next engine tries again.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("cannot initialise libcurl");
  });
}

}  // namespace

// A function-local static, so every error_code made by curlError carries the same category object.
const std::error_category& curlErrorCategory() {
  static const CurlCategory category;
  return category;
}

// Linear search in received order, so among duplicate names the first wins; the view points into
// this response and lives only as long as it.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (equalsIgnoringCase(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Owns the multi handle and everything curl hands it, all guarded by mutex_. The I/O thread
// waits for sockets and timers; a caller starting a transfer drives curl itself, so that its
// request goes out at once instead of after waking the I/O thread.
class HttpSession::Engine {
 public:
  using Done = std::function<void(std::exception_ptr, HttpResponse)>;

  // Every multi option is set before the I/O thread starts. The work guard keeps io_.run() going
  // while no wait is pending, until shutDown resets it.
  explicit Engine(std::size_t maxConnections)
      : maxConnections_(maxConnections), work_(asio::make_work_guard(io_)), timer_(io_) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw std::runtime_error("cannot create a libcurl multi handle");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxConnections_));
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    thread_ = std::thread([this] { io_.run(); });
  }

  // Also reached after HttpSession's destructor has already called close; it then returns at once.
  ~Engine() { close(); }

  // Ends every transfer, releases everything curl owns on the I/O thread, which then runs out
  // of work, and joins it. Later calls do nothing.
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      // shutDown runs on the I/O thread, where the Asio waits live, and takes mutex_ itself.
      asio::post(io_, [this] {
        std::lock_guard engineLock(mutex_);
        shutDown();
      });
    }
    // Joined outside the lock: the posted shutDown needs mutex_, so holding it here would
    // deadlock.
    thread_.join();
  }

  std::size_t maxConnections() const { return maxConnections_; }
  // Read without mutex_: a snapshot that may be stale by the time it is used.
  std::size_t activeTransfers() const { return active_.load(std::memory_order_acquire); }
  // Ids start at 1 and never repeat within an engine; only uniqueness matters, so relaxed ordering
  // suffices.
  std::uint64_t newId() { return nextId_.fetch_add(1, std::memory_order_relaxed); }

  // Runs on the caller's thread. On a closed engine, done is called only after the lock is
  // released.
  void start(std::uint64_t id, HttpRequest request, Url url, Done done) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      done(std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), {});
      return;
    }
    // While callerDriving_ is set, a zero time-out that libcurl requests during begin is only
    // flagged, and acted on just below on this thread.
    callerDriving_ = true;
    begin(id, std::move(request), url, std::move(done));
    callerDriving_ = false;
    // Clearing timeoutDue_ before acting keeps a handler posted for an earlier zero time-out from
    // acting again.
    if (std::exchange(timeoutDue_, false)) socketAction(CURL_SOCKET_TIMEOUT, 0);
  }

  // An id that has finished or never started is absent from transfers_, so a late cancellation
  // does nothing.
  void cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto it = transfers_.find(id); it != transfers_.end()) {
      finish(it->second.get(), std::make_exception_ptr(std::system_error(asio::error::operation_aborted)));
    }
  }

 private:
  // Shared between sockets_ and pending async_wait handlers, so it outlives its map entry until
  // every handler has run; `removed` tells those handlers it was forgotten.
  struct Socket {
    explicit Socket(asio::io_context& io) : descriptor(io) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    // An async_wait in that direction is outstanding, so armOne never starts a second one.
    bool readPending = false;
    bool writePending = false;
    bool removed = false;
  };

  // Owned by transfers_; its address goes to libcurl as header, write and private data, so it must
  // stay put until finish removes the easy handle and erases it.
  struct Transfer {
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    CURLU* url = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::size_t maxBodyBytes = 0;
    // Every body byte libcurl delivered, kept or dropped.
    std::size_t bodyBytesSeen = 0;
    HttpResponse response;
    bool headersEnded = false;  // the final response's header block is complete
    // Set when onBody refused data on purpose, so completed treats the resulting CURLE_WRITE_ERROR
    // as a response.
    bool stoppedReading = false;
    Done done;
    // libcurl writes its detailed message here; zero-filled so an empty first byte means nothing
    // was written.
    char errorText[CURL_ERROR_SIZE] = {};
  };

  // Called with mutex_ held. closing_ is set only inside shutDown, after which nothing would drive
  // a transfer, so it is refused at once.
  void begin(std::uint64_t id, HttpRequest request, const Url& url, Done done) {
    if (closing_) {
      done(std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), {});
      return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->id = id;
    transfer->done = std::move(done);
    transfer->body = std::move(request.body);
    transfer->maxBodyBytes = request.maxBodyBytes;
    // The transfer owns a duplicate of the Url's handle, which finish frees.
    transfer->url = curl_url_dup(const_cast<CURLU*>(static_cast<const CURLU*>(url.curlHandle())));
    transfer->easy = takeEasyHandle();
    // A transfer that could not allocate is still registered so that finish frees it and reports
    // through the one path; a null easy handle is skipped there.
    if (transfer->url == nullptr || transfer->easy == nullptr) {
      Transfer* raw = transfers_.emplace(id, std::move(transfer)).first->second.get();
      finish(raw, std::make_exception_ptr(curlError(CURLE_OUT_OF_MEMORY, "cannot start a transfer to " + url.string())));
      return;
    }
    for (const HttpHeader& header : request.headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    const bool hasContentType = std::any_of(request.headers.begin(), request.headers.end(),
                                            [](const HttpHeader& h) { return equalsIgnoringCase(h.name, "Content-Type"); });
    // "Content-Type:" with nothing after makes libcurl drop the Content-Type it would add for
    // POSTFIELDS.
    if (!transfer->body.empty() && !hasContentType) transfer->headers = curl_slist_append(transfer->headers, "Content-Type:");

    CURL* easy = transfer->easy;
    curl_easy_setopt(easy, CURLOPT_CURLU, transfer->url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops libcurl from using signals for its time-outs, as needed when it runs beside other
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // HTTP/2 is negotiated only over TLS; plain http stays HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Harborlift");
    // Rounded up so a fraction never becomes 0, which libcurl takes as no time-out: 0.0004 s gives
    // 1 ms. The cap keeps values like 1e300 within range of long.
    const double milliseconds = std::ceil(request.timeoutSeconds * 1000.0);
    const double longest = static_cast<double>(std::numeric_limits<long>::max() / 2);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(milliseconds, longest)));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    // GET and HEAD use their own options; NOBODY also keeps libcurl from waiting for a body. Any
    // other method is sent as written.
    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!transfer->body.empty()) {
      // POSTFIELDS does not copy: the data stays in Transfer::body for the transfer's life.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
      // POSTFIELDS switches the method to POST, so the custom method is set again afterwards,
      // keeping PUT, or GET with a body, as asked.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    // Lets completed map the easy handle of a CURLMSG_DONE message back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

    // Registered and counted before curl_multi_add_handle, so a failure below can go through
    // finish, which erases by id.
    Transfer* raw = transfers_.emplace(id, std::move(transfer)).first->second.get();
    active_.store(transfers_.size(), std::memory_order_release);
    if (const CURLMcode added = curl_multi_add_handle(multi_, easy); added != CURLM_OK) {
      raw->easy = nullptr;  // never added: nothing to remove
      curl_easy_cleanup(easy);
      finish(raw, std::make_exception_ptr(curlError(CURLE_FAILED_INIT, std::string("cannot start a transfer: ") +
                                                                           curl_multi_strerror(added))));
    }
    // libcurl asks for a zero time-out through onTimer to get the new transfer going.
  }

  // curl_easy_reset clears every option of the previous transfer, so none carries over.
  CURL* takeEasyHandle() {
    if (idleEasy_.empty()) return curl_easy_init();
    CURL* easy = idleEasy_.back();
    idleEasy_.pop_back();
    curl_easy_reset(easy);
    return easy;
  }

  // Up to 64 handles are kept for reuse; during shutdown, or beyond that, they are freed.
  void releaseEasyHandle(CURL* easy) {
    static constexpr std::size_t kIdleHandlesKept = 64;
    if (!closing_ && idleEasy_.size() < kIdleHandlesKept) {
      idleEasy_.push_back(easy);
    } else {
      curl_easy_cleanup(easy);
    }
  }

  // Ends a transfer: frees what it holds and hands `failure` or its response to its caller.
  void finish(Transfer* transfer, std::exception_ptr failure) {
    // Removed from the multi handle before being pooled or freed.
    if (transfer->easy != nullptr) {
      curl_multi_remove_handle(multi_, transfer->easy);
      releaseEasyHandle(transfer->easy);
    }
    curl_slist_free_all(transfer->headers);
    curl_url_cleanup(transfer->url);
    // Done and the response are moved out before erase destroys the Transfer.
    Done done = std::move(transfer->done);
    HttpResponse response = std::move(transfer->response);
    transfers_.erase(transfer->id);  // `transfer` is gone from here on
    active_.store(transfers_.size(), std::memory_order_release);
    // Moved on, never copied: the last reference to a failure must not be dropped here, on a
    // thread that knows nothing of when the caller is done with it.
    done(std::move(failure), std::move(response));
  }

  void completed(CURL* easy, CURLcode result) {
    char* privateData = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
    auto* transfer = reinterpret_cast<Transfer*>(privateData);
    if (transfer == nullptr) return;
    // A write error that onBody caused on purpose ends as a response with what was kept.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && transfer->stoppedReading)) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->response.status = static_cast<int>(status);
      finish(transfer, nullptr);
      return;
    }
    // The error buffer is preferred when libcurl filled it; the transfer's URL is appended when it
    // can be read back.
    std::string what = transfer->errorText[0] != '\0' ? transfer->errorText : curl_easy_strerror(result);
    char* address = nullptr;
    if (curl_url_get(transfer->url, CURLUPART_URL, &address, 0) == CURLUE_OK) {
      what += std::string(" (") + address + ")";
      curl_free(address);
    }
    finish(transfer, std::make_exception_ptr(curlError(result, what)));
  }

  // Every caller holds mutex_. After each action all queued messages are drained, since one action
  // can finish several transfers.
  void socketAction(curl_socket_t socket, int events) {
    if (multi_ == nullptr) return;  // shut down
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    while (true) {
      int queued = 0;
      CURLMsg* message = curl_multi_info_read(multi_, &queued);
      if (message == nullptr) break;
      if (message->msg == CURLMSG_DONE) completed(message->easy_handle, message->data.result);
    }
  }

  // Waits for each readiness libcurl wants on `socket` that is not already awaited.
  void arm(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
    armOne(socket, fd, Direction::in);
    armOne(socket, fd, Direction::out);
  }

  enum class Direction { in, out };

  // Asio waits are one-shot, so the handler clears pending, drops the event if the wait was
  // cancelled, the socket forgotten or that direction no longer wanted, and otherwise drives curl
  // and re-arms.
  void armOne(const std::shared_ptr<Socket>& socket, curl_socket_t fd, Direction direction) {
    const bool in = direction == Direction::in;
    const int pollBit = in ? CURL_POLL_IN : CURL_POLL_OUT;
    bool& pending = in ? socket->readPending : socket->writePending;
    if ((socket->wanted & pollBit) == 0 || pending) return;
    pending = true;
    const auto wait = in ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write;
    // The handler holds the shared_ptr, so the Socket outlives a forget() that runs first.
    socket->descriptor.async_wait(wait, [this, socket, fd, in, pollBit](std::error_code error) {
      std::lock_guard lock(mutex_);
      (in ? socket->readPending : socket->writePending) = false;
      if (error || socket->removed || (socket->wanted & pollBit) == 0) return;
      socketAction(fd, in ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      // socketAction may have made curl drop this socket through onSocket; then it must not be
      // waited on again.
      if (!socket->removed) arm(socket, fd);
    });
  }

  // cancel completes pending waits with an error; release hands the descriptor back without
  // closing it.
  void forget(std::unordered_map<curl_socket_t, std::shared_ptr<Socket>>::iterator it) {
    it->second->removed = true;
    std::error_code ignored;
    it->second->descriptor.cancel(ignored);
    (void)it->second->descriptor.release();  // the descriptor is curl's to close
    sockets_.erase(it);
  }

  // Runs inside a curl call made under mutex_. A new descriptor is wrapped on first sight; `what`
  // replaces the wanted bits, and arm starts waits only for directions without a pending one.
  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& engine = *static_cast<Engine*>(self);
    auto it = engine.sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != engine.sockets_.end()) engine.forget(it);
      return 0;
    }
    if (it == engine.sockets_.end()) {
      auto socket = std::make_shared<Socket>(engine.io_);
      std::error_code error;
      socket->descriptor.assign(fd, error);
      if (error) return -1;  // libcurl fails the transfers on this socket
      it = engine.sockets_.emplace(fd, std::move(socket)).first;
    }
    it->second->wanted = what;
    engine.arm(it->second, fd);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* self) {
    auto& engine = *static_cast<Engine*>(self);
    // A negative value means no time-out is needed.
    if (milliseconds < 0) {
      engine.timer_.cancel();
      return 0;
    }
    // Never act from inside this callback: libcurl forbids it. A time-out of 0 (a transfer to
    // get going) is acted on by the caller that is starting it, right after, or else on the
    // loop's next turn, without a trip through the kernel's timer.
    if (milliseconds == 0) {
      engine.timer_.cancel();
      engine.timeoutDue_ = true;
      if (engine.callerDriving_) return 0;
      asio::post(engine.io_, [&engine] {
        std::lock_guard lock(engine.mutex_);
        if (std::exchange(engine.timeoutDue_, false)) engine.socketAction(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    // expires_after cancels the wait still pending, whose handler then sees an error and returns,
    // so only the latest time-out acts.
    engine.timer_.expires_after(std::chrono::milliseconds(milliseconds));
    // The engine is captured by reference: shutDown cancels the timer, and the I/O thread is
    // joined before the engine goes away.
    engine.timer_.async_wait([&engine](std::error_code error) {
      if (error) return;
      std::lock_guard lock(engine.mutex_);
      engine.socketAction(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // Called once per header line, including status lines of interim responses and the blank line
  // ending each block.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (transfer.headersEnded) return length;  // trailers
    if (line.starts_with("HTTP/")) {
      transfer.response.headers.clear();  // a new status line: only the final response counts
      const auto space = line.find(' ');
      // The three characters after the first space: "HTTP/1.1 404 Not Found" gives 404, "HTTP/2
      // 200" gives 200; with no space, 0.
      transfer.response.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      return length;
    }
    if (trimmedOws(line).empty()) {
      // Only a final status (200 and up) ends the headers, so after "100 Continue" the next block
      // is still read.
      if (transfer.response.status >= 200) transfer.headersEnded = true;
      return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.response.headers.empty()) {
      std::string& value = transfer.response.headers.back().value;  // an obsolete folded line
      value += ' ';
      value += trimmedOws(line);
      return length;
    }
    const auto colon = line.find(':');
    // A line without a colon is ignored.
    if (colon == std::string_view::npos) return length;
    // Name kept as sent, value trimmed: "X-A:  b \r\n" gives "X-A" and "b".
    transfer.response.headers.push_back({std::string(line.substr(0, colon)), std::string(trimmedOws(line.substr(colon + 1)))});
    return length;
  }

  // With maxBodyBytes 10 and chunks of 8, 8 and 4096: the first keeps 8, the second keeps 2 and
  // drops 6, the third brings the dropped bytes to 4102, past the allowance, so reading stops with
  // bodyComplete false.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    // Unwanted bytes read and dropped, so that a short body leaves the connection reusable.
    static constexpr std::size_t kDrainAllowance = 4096;
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // min keeps the subtraction from wrapping once the body is full.
    const std::size_t room = transfer.maxBodyBytes - std::min(transfer.maxBodyBytes, transfer.response.body.size());
    transfer.response.body.append(data, std::min(room, length));
    transfer.bodyBytesSeen += length;
    if (transfer.bodyBytesSeen > transfer.maxBodyBytes) transfer.response.bodyComplete = false;
    if (transfer.bodyBytesSeen - transfer.response.body.size() <= kDrainAllowance) return length;
    transfer.stoppedReading = true;
    // Makes libcurl abort with CURLE_WRITE_ERROR, which completed recognises through
    // stoppedReading.
    return CURL_WRITEFUNC_ERROR;
  }

  // Runs on the I/O thread under mutex_. closing_ comes first so that finish frees handles instead
  // of pooling them, and transfers end before the multi handle their easy handles belong to.
  void shutDown() {
    closing_ = true;
    while (!transfers_.empty()) {
      finish(transfers_.begin()->second.get(), std::make_exception_ptr(std::system_error(asio::error::operation_aborted)));
    }
    for (CURL* easy : idleEasy_) curl_easy_cleanup(easy);
    idleEasy_.clear();
    curl_multi_cleanup(multi_);  // closes the cached connections through onSocket
    multi_ = nullptr;
    while (!sockets_.empty()) forget(sockets_.begin());
    timer_.cancel();
    // With no guard and every wait cancelled, io_.run() returns and close's join completes.
    work_.reset();
  }

  const std::size_t maxConnections_;
  std::mutex mutex_;            // guards everything below but the atomics and io_
  bool closed_ = false;         // no transfer starts after close()
  bool callerDriving_ = false;  // a caller is inside start(), and acts on a time-out of 0
  bool timeoutDue_ = false;     // libcurl asked for a time-out of 0 not yet acted on
  std::atomic<std::uint64_t> nextId_{1};
  std::atomic<std::size_t> active_{0};  // transfers_.size(), for other threads to read
  // Declared before work_, timer_ and thread_, so it is built before them and destroyed after
  // them.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::vector<CURL*> idleEasy_;
  // Set only by shutDown; makes begin refuse and releaseEasyHandle free handles.
  bool closing_ = false;
  std::thread thread_;  // last: started once everything above exists
};

// Built on first call and destroyed at exit, when its destructor closes the engine.
HttpSession& HttpSession::shared() {
  static HttpSession session;
  return session;
}

HttpSession::HttpSession(Options options)
    : engine_(std::make_shared<Engine>(options.maxConnections == 0 ? defaultMaxConnections() : options.maxConnections)) {}

// A send still awaiting holds its own copy of engine_, so the engine is closed here explicitly;
// such sends then fail with operation_aborted.
HttpSession::~HttpSession() { engine_->close(); }

std::size_t HttpSession::maxConnections() const { return engine_->maxConnections(); }

std::size_t HttpSession::activeTransfers() const { return engine_->activeTransfers(); }

// The checks throw before any I/O; async_initiate hands the completion handler to the lambda,
// which starts the transfer on the calling thread.
asio::awaitable<HttpResponse> HttpSession::send(HttpRequest request) {
  checkRequest(request);
  std::optional<Url> url = Url::parse(request.url);
  if (!url) throw curlError(CURLE_URL_MALFORMAT, "not a URL: \"" + request.url + "\"");
  if (!url->isHttp()) {
    throw curlError(CURLE_UNSUPPORTED_PROTOCOL, "refused the scheme \"" + url->scheme() + "\" of " + url->string() +
                                                    ": only http and https are allowed");
  }
  // The coroutine frame keeps this reference, so the engine lives while this send awaits.
  std::shared_ptr<Engine> engine = engine_;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
      [&engine, &request, &url](auto handler) {
        // A cancellation may come after the session is gone; it then has nothing to end.
        std::weak_ptr<Engine> weakEngine = engine;
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        auto work = asio::make_work_guard(executor);
        // Held in a shared_ptr so the copyable Done can capture it; work keeps the awaiting
        // executor busy until the answer is posted.
        auto held = std::make_shared<Handler>(std::move(handler));
        const std::uint64_t id = engine->newId();
        if (slot.is_connected()) {
          slot.assign([weakEngine, id](asio::cancellation_type type) {
            // Any real cancellation type aborts; cancel finds the transfer by id and ignores one
            // already finished.
            if (type == asio::cancellation_type::none) return;
            if (auto alive = weakEngine.lock()) alive->cancel(id);
          });
        }
        // The answer goes back to the awaiting coroutine's executor, where its cancellation
        // slot is also used, so clearing the slot there cannot race an emitted cancellation.
        engine->start(id, std::move(request), std::move(*url),
                     [held, slot, work = std::move(work)](std::exception_ptr failure, HttpResponse response) mutable {
                       asio::post(work.get_executor(), [held, slot, failure = std::move(failure),
                                                        response = std::move(response)]() mutable {
                         // Cleared before resuming, so no cancellation reaches the engine after
                         // the answer.
                         slot.clear();
                         std::move(*held)(std::move(failure), std::move(response));
                       });
                       // The posted handler already keeps the executor busy, so the guard can go.
                       work.reset();
                     });
      },
      asio::use_awaitable);
}

}  // namespace riro::platform
