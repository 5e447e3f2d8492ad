#pragma once
#include <optional>
#include <string>

namespace vm {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_var(const char* name);

}  // namespace vm
