// The process-wide HTTP client: libcurl's multi interface driven by Asio on one I/O thread.
//
//   HttpRequest request{.method = "PUT", .url = sessionURL, .headers = {{"Content-Length", "0"}}};
//   HttpResponse response = co_await HttpSession::shared().send(std::move(request));
//
// Requests are co_awaited from any coroutine on any executor; the answer resumes the awaiting
// coroutine on its own executor. The session speaks http and https only, for the request and
// for any redirect, and never follows redirects: a 3xx is just a status. Connections are kept
// alive and reused between requests (HTTP/2 where the server offers it over TLS), TLS peers
// and host names are verified, and every request carries its own time-out.
//
// Cancelling the awaiting coroutine (Asio's per-operation cancellation) aborts its transfer at
// once and frees its handle; the co_await then throws std::system_error with
// asio::error::operation_aborted. Destroying the session ends the transfers in flight the same
// way and joins its thread.
//
// Open files: each connection holds one descriptor. The session opens at most maxConnections
// at once (by default a quarter of the process's soft open-file limit, at most 1024); further
// requests wait inside the session for a free connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>

namespace riro::platform {

struct HttpHeader {
  std::string name{};
  std::string value{};
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  // Sent in this order, after the ones libcurl adds (Host, Accept). A header given here
  // replaces libcurl's own of the same name; an empty value sends "Name:" with nothing after.
  std::vector<HttpHeader> headers{};
  // Sent when not empty, with its length as "Content-Length"; libcurl adds no "Content-Type".
  std::string body{};
  // The whole exchange, connecting included, must end within this many seconds.
  double timeoutSeconds = 60.0;
  // How much of the response body to keep; 0 keeps none. Past this length a few more
  // kilobytes are read and dropped, so that a short error page still leaves the connection
  // reusable; a body longer than that is not read any further: the transfer ends there (its
  // connection is closed) and the response is delivered with what was kept.
  std::size_t maxBodyBytes = 0;
};

struct HttpResponse {
  int status = 0;
  // Headers of the final response (not those of a "100 Continue"), in the order received,
  // names as the server sent them, values without surrounding white space.
  std::vector<HttpHeader> headers{};
  std::string body{};
  // False when `body` is not the whole body (see HttpRequest::maxBodyBytes).
  bool bodyComplete = true;

  // The value of the first header whose name matches without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Errors of libcurl (CURLcode values) as std::error_code values.
const std::error_category& curlErrorCategory();

class HttpSession {
 public:
  struct Options {
    // Connections open at once; 0 picks the default described above.
    std::size_t maxConnections = 0;
  };

  // The process's session, started on first use and ended at exit.
  static HttpSession& shared();

  HttpSession() : HttpSession(Options{}) {}
  explicit HttpSession(Options options);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends `request` and yields the response, whatever its status. Throws, before any I/O,
  // std::system_error with curlErrorCategory(): CURLE_URL_MALFORMAT for an address that does
  // not parse, CURLE_UNSUPPORTED_PROTOCOL for a scheme other than http or https; and
  // std::invalid_argument for a method or header that would break the request line (empty,
  // holding white space other than inside a value, CR, LF or NUL) or a time-out that is not a
  // positive number. A transfer that fails (connection refused, time-out, TLS, protocol)
  // throws std::system_error with curlErrorCategory() and libcurl's explanation.
  asio::awaitable<HttpResponse> send(HttpRequest request);

  // The connection limit in effect.
  std::size_t maxConnections() const;
  // Transfers that hold a libcurl handle right now (started and not yet ended).
  std::size_t activeTransfers() const;

 private:
  class Engine;
  std::shared_ptr<Engine> engine_;
};

}  // namespace riro::platform
