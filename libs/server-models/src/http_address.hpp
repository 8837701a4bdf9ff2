#pragma once
// What both HTTP backends share of reading an address (private to libs/server-models).
#include <string_view>

#include "server_models/http.hpp"

namespace server_models::detail {

// The strict check of an address's text, before the platform's parser reads it: "http://" or
// "https://" (any letter case), no blanks or control characters, no "@" in the authority, a host.
support::Result<void, std::string> check_address_text(std::string_view url);

// Fills in what the platform's parser found, after checking it names no user: the parser's view of
// user information counts too (it may see some where the text check did not).
support::Result<HttpAddress, std::string> address_from_parts(std::string_view scheme, std::string host,
                                                             std::uint16_t port, bool has_user_information);

// https to any host; plain http only to a loopback host.
support::Result<void, std::string> check_address_rule(const HttpAddress& address);

}  // namespace server_models::detail
