/*
 * Checks Url::parse against two tables. Absolute addresses of any scheme parse: the scheme is
 * lowercased, the host is kept as written (brackets included), a file URL has no host, and isHttp
 * holds only for http and https. Texts with no scheme or host, a bad port, spaces or control bytes
 * are refused.
 */
#include "platform/Url.hpp"

#include <string>

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

TEST(Url, ParsesAbsoluteAddressesOfAnyScheme) {
  struct Case {
    std::string text;
    std::string scheme;
    std::optional<std::string> host;
    bool http;
  };
  const Case cases[] = {
      {"https://upload.example.com/session?id=1", "https", "upload.example.com", true},
      {"HTTPS://Example.com/", "https", "Example.com", true},
      {"http://127.0.0.1:8080/x", "http", "127.0.0.1", true},
      {"http://[::1]:8080/x", "http", "[::1]", true},
      {"file:///etc/passwd", "file", std::nullopt, false},
      {"ftp://files.example.com/a", "ftp", "files.example.com", false},
      {"gopher://example.com/", "gopher", "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->isHttp(), c.http);
  }
}

TEST(Url, RefusesTextThatIsNoAbsoluteUrl) {
  // The explicit length 16 keeps the NUL and the 'x' after it in the string. A plain literal would
  // end at the NUL and leave a valid URL.
  const std::string texts[] = {"", "upload.example.com/session", "/relative/path", "https://", "https://exa mple.com/",
                                 "https://example.com/a b", "https:///host-less/path", "http://example.com:99999/", std::string("https://a.com/\0x", 16),
                                 std::string("https://a.com/\nx")};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text).has_value());
  }
}

}  // namespace
}  // namespace riro::platform
