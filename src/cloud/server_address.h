#pragma once
// The server address the user types: how requests settle it, and when two name one server.
#include <string>
#include <string_view>

namespace vm {

// The address as requests use it: white space trimmed at both ends, then every trailing "/"
// removed.
std::string normalize_base_url(std::string_view address);

// Whether two addresses name the same server, as requests would reach it: each settled as
// above, then read by the URL parser (scheme and ASCII host names in any case, a default port
// written or not, an IPv4 or IPv6 address in any of its forms, "." and ".." in the path).
// Addresses the parser does not read are the same only when they settle to the same text.
bool same_server(std::string_view a, std::string_view b);

}  // namespace vm
