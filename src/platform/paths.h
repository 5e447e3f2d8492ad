#pragma once
#include <filesystem>
#include <optional>

namespace vm {

// The environment variable's value as a path when it is set and valid Unicode (wide
// characters on Windows, UTF-8 elsewhere); nothing otherwise.
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace vm
