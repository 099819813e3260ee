// Web addresses, parsed by libcurl's URL API. Nothing else in the code base takes a URL apart.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace riro::platform {

// An absolute URL such as "https://upload.example.com/session?id=1". Any scheme parses
// ("file:", "ftp:", ...); whoever talks to the network decides which schemes it accepts.
// Text without a scheme, with spaces or control characters, or otherwise malformed does not
// parse. Values are immutable and may be read from any thread.
class Url {
 public:
  // Absent when `text` is no absolute URL.
  static std::optional<Url> parse(std::string_view text);

  // The scheme in lower case ("https").
  const std::string& scheme() const { return scheme_; }
  // The host as written (an IPv6 address keeps its brackets); absent when there is none, as
  // in "file:///etc/hosts".
  const std::optional<std::string>& host() const { return host_; }
  // The whole URL in libcurl's normalised form.
  const std::string& string() const { return text_; }

  // True for "http" and "https", the only schemes the HTTP session speaks.
  bool isHttp() const { return scheme_ == "http" || scheme_ == "https"; }

  // libcurl's parsed form (a CURLU*), which the HTTP session copies into a transfer so that it
  // sends exactly what was checked. Owned by this object; never changed after parse().
  const void* curlHandle() const { return handle_.get(); }

 private:
  Url() = default;

  std::shared_ptr<void> handle_;  // shared by copies, which all read the same parse
  std::string scheme_;
  std::optional<std::string> host_;
  std::string text_;
};

}  // namespace riro::platform
