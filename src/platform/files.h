#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace vm {

// The file's bytes, or the system's error (std::errc::no_such_file_or_directory when missing).
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates the folder and every missing folder above it; new folders are owner-only (0700)
// on POSIX. Fails with the system's description of the error.
Status<> create_private_dirs(const std::filesystem::path& dir);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`, so
// a crash or a full disk leaves either the old or the new content. The file is owner-only
// (0600) on POSIX. Fails with the system's description of the error.
Status<> write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Writes a new file the same way, but never replaces one: when the name is taken it fails
// with std::errc::file_exists and the file there stays as it was.
Result<Unit, std::error_code> write_file_new(const std::filesystem::path& path, std::string_view data);

// Writes the bytes as the whole file, creating it or replacing what it held, byte for byte
// (binary on every system: line ends stay as given). For files the user picked, so the
// folder's usual permissions apply. Fails with the system's description of the error.
Status<> write_file(const std::filesystem::path& path, std::string_view data);

// Renames the file to "<name>.<tag>" beside itself (adding "-2", "-3", ... when that name
// is taken) and returns the new path.
Result<std::filesystem::path> rename_aside(const std::filesystem::path& path,
                                           std::string_view tag);

}  // namespace vm
