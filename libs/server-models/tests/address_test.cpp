// The transport's address rule: the same table runs in the Linux build (our reading, then libcurl's URL
// API) and the Windows build (our reading, which WinHTTP connects by).
#include <gtest/gtest.h>

#include <string>

#include "server_models/http.hpp"

namespace server_models {
namespace {

struct AddressCase {
  const char* url;
  bool allowed;
  const char* host_or_cause;  // allowed: the host read; refused: the cause (empty: the parser's own)
  std::uint16_t port = 0;     // allowed: the port connected to
};

TEST(HttpAddressRule, HttpsAnywherePlainHttpOnlyToLoopbackAndNeverUserInformation) {
  const AddressCase cases[] = {
      {"https://boards-api.tarvik.com", true, "boards-api.tarvik.com", 443},
      {"https://10.0.0.1:8443/api", true, "10.0.0.1", 8443},
      {"HTTPS://update.tarvik.com/latest.json", true, "update.tarvik.com", 443},
      {"http://127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"http://127.1.2.3/x", true, "127.1.2.3", 80},
      {"http://localhost:1", true, "localhost", 1},
      {"http://[::1]:8000/", true, "[::1]", 8000},
      {"http://127.0.0.1:9/?next=a@b", true, "127.0.0.1", 9},
      {"http://127.0.0.1:9/#a@b", true, "127.0.0.1", 9},
      {"http://127.0.0.1:/x", true, "127.0.0.1", 80},
      // User information, however it is spelt, is refused wherever the host would be.
      {"http://127.0.0.1:@127.0.0.2:8080/pkg.tar.gz", false, "user information is not allowed"},
      {"http://@127.0.0.1/", false, "user information is not allowed"},
      {"http://:@127.0.0.1/", false, "user information is not allowed"},
      {"http://user@127.0.0.1/", false, "user information is not allowed"},
      {"https://user:secret@boards-api.tarvik.com", false, "user information is not allowed"},
      {"http://localhost@evil.example", false, "user information is not allowed"},
      {"http://127.0.0.1\\@evil.example/", false, "user information is not allowed"},
      {"http://127.0.0.1;x@evil.example/", false, "user information is not allowed"},
      // Plain http elsewhere.
      {"http://127.0.0.1.evil.example", false, "plain http is allowed only to a loopback host"},
      {"http://example.com", false, "plain http is allowed only to a loopback host"},
      {"http://[::ffff:127.0.0.1]/", false, "plain http is allowed only to a loopback host"},
      // Not an address of ours.
      {"ftp://127.0.0.1", false, "not an http or https address"},
      {"127.0.0.1:80", false, "not an http or https address"},
      {"http:/127.0.0.1/", false, "not an http or https address"},
      {"https://", false, "no host"},
      {"https://:443/", false, "no host"},
      {"https://boards-api.tarvik.com /x", false, "blanks and control characters are not allowed"},
      {"https://boards-api.tarvik.com\n", false, "blanks and control characters are not allowed"},
      {"http://127.0.0.1:99999/", false, "bad port"},
      {"https://[::1", false, "bad host"},
      {"https://ex%61mple.com/", false, "bad host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto address = check_http_address(c.url);
    ASSERT_EQ(address.has_value(), c.allowed) << (address ? address->host : address.error());
    if (c.allowed) {
      EXPECT_EQ(address->host, c.host_or_cause);
      EXPECT_EQ(address->port, c.port);
    } else if (*c.host_or_cause != '\0') {
      EXPECT_EQ(address.error(), c.host_or_cause);
    }
  }
}

TEST(HttpAddressRule, LoopbackHostsAreLocalhostThe127NetworkAndIpv6One) {
  for (const char* host : {"localhost", "127.0.0.1", "127.255.0.9", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"127.0.0", "127.0.0.1.2", "127.0.0.256", "127.0.0.1.evil.example", "128.0.0.1",
                           "localhost.", "::1", "[::2]", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace server_models
