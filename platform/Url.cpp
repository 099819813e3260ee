#include "platform/Url.hpp"

#include <curl/curl.h>

namespace riro::platform {
namespace {

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  // curl_url_set reads a C string: an embedded NUL would silently cut the address short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::shared_ptr<void> handle(curl_url(), [](void* h) { curl_url_cleanup(static_cast<CURLU*>(h)); });
  if (!handle) return std::nullopt;
  auto* curlu = static_cast<CURLU*>(handle.get());
  // Unknown schemes parse too, so that callers can refuse them by name rather than see a
  // parse failure.
  if (curl_url_set(curlu, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  Url url;
  auto scheme = part(curlu, CURLUPART_SCHEME);
  // libcurl reads "https:///upload" as host "upload"; an empty authority means no host, and
  // only a file URL may go without one.
  const auto authority = text.find("://");
  const bool emptyAuthority = authority != std::string_view::npos && text.substr(authority + 3).starts_with('/');
  if (scheme && emptyAuthority && *scheme != "file") return std::nullopt;
  auto whole = part(curlu, CURLUPART_URL);
  if (!scheme || !whole) return std::nullopt;
  url.scheme_ = std::move(*scheme);
  url.host_ = part(curlu, CURLUPART_HOST);
  if (url.host_ && url.host_->empty()) url.host_.reset();
  url.text_ = std::move(*whole);
  url.handle_ = std::move(handle);
  return url;
}

}  // namespace riro::platform
