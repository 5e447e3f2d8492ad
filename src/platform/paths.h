#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// The environment variable's value as a path when it is set and valid Unicode (wide
// characters on Windows, UTF-8 elsewhere); nothing otherwise.
std::optional<std::filesystem::path> env_path(const char* name);

// A path from UTF-8 text, and a path as UTF-8 text (for messages and files). The program's
// texts are UTF-8, but on Windows std::filesystem reads and writes narrow text in the ANSI
// code page, which loses every character outside it: convert through these instead.
// A name that is not valid Unicode comes back with U+FFFD in place of the bad parts.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vm
