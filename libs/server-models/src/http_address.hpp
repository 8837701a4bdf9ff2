#pragma once
// What both HTTP backends share of reading an address (private to libs/server-models).
#include <cstdint>
#include <string>
#include <string_view>

#include "server_models/http.hpp"

namespace server_models::detail {

struct AddressParts {
  HttpAddress address;
  std::string target;  // path and query as the request line takes them ("/" at least; no fragment)
};

// Our own strict reading of an address: "http://" or "https://" (any letter case), no blanks or
// control characters, no "@" in the authority (no user information), a host that is a name of
// letters, digits, ".", "-" and "_" or a bracketed IPv6 literal, an optional decimal port up to
// 65535. The Linux transport checks an address with it before libcurl reads it; the Windows one
// connects by it (Wine's WinHttpCrackUrl reads no IPv6 literal).
support::Result<AddressParts, std::string> read_address(std::string_view url);

// The address a platform's parser found, after checking that it names no user: the parser's view of
// user information counts too (it may see some where the text did not).
support::Result<HttpAddress, std::string> address_from_parts(std::string_view scheme, std::string host,
                                                             std::uint16_t port, bool has_user_information);

// https to any host; plain http only to a loopback host.
support::Result<void, std::string> check_address_rule(const HttpAddress& address);

}  // namespace server_models::detail
