#pragma once
#include <string_view>

namespace vm {

// True for "localhost" (any letter case) and for IPv4 127.0.0.0/8 and IPv6 ::1 in the forms
// the system's address parser reads; an IPv6 address may stand in brackets.
bool is_loopback_host(std::string_view host);

}  // namespace vm
