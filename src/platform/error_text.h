#pragma once
// The system's own words for a failure, the one way every system error reaches the user.
#include <string>
#include <system_error>

namespace vm {

// What the system says of a failure, in UTF-8, as a phrase to set inside a sentence (its
// closing full stop and line break left out). For std::system_category: on Windows the
// message for a GetLastError() code or an HRESULT, in the user's language whatever the code
// page; errno's text elsewhere. Any other category: its own message.
std::string error_text(const std::error_code& ec);

// The same for a code of the system's own kind: GetLastError()'s or an HRESULT on Windows,
// errno elsewhere.
inline std::string system_error_text(int code) { return error_text(std::error_code(code, std::system_category())); }

}  // namespace vm
