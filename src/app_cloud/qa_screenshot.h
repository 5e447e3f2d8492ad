#pragma once
// Screenshot files of QA reports: PNG files in "qa_screenshots" beside the configuration
// file, written from the report's base64 text on the worker that received it. The program
// loads, shows and opens only files of its own there; a path a reply names is not trusted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/qa_report.h"
#include "platform/result.h"

namespace vm {

// A screenshot text longer than this is refused before decoding.
inline constexpr size_t kMaxScreenshotText = 20u * 1024 * 1024;

// The folder of the screenshot files, absolute: "qa_screenshots" in the configuration
// file's folder.
std::filesystem::path qa_screenshots_dir();

// Standard base64 (RFC 4648 alphabet, "=" padding, whole groups of four), after trimming
// white space at both ends; nothing else is accepted. The bytes, or why not.
Result<std::string> decode_base64(std::string_view text);

// "{}_{}_{}.png" with the video id, the local time as "%Y%m%d_%H%M%S" and the report id;
// the n-th file of one name (n from 2) gets "-{n}" before ".png".
std::string qa_screenshot_file_name(std::string_view video_id, std::string_view stamp, int64_t id, int n = 1);

// Whether the path (UTF-8) is one of the program's screenshot files: directly inside
// qa_screenshots_dir() and named as qa_screenshot_file_name names them.
bool is_own_screenshot_path(std::string_view path);

// Why the bytes are not a screenshot that can be saved: they must start with the PNG
// signature and have a header that reads as a picture. Nothing when they are one.
std::optional<std::string_view> png_problem(std::string_view bytes);

// Writes the report's screenshot to a new file and sets its `screenshot_path`; the path,
// or "No screenshot in this report.", "Screenshot decode failed: {}", "The screenshot could
// not be read: {}" (not a PNG picture), "Could not create
// screenshot folder: {}" or "Could not save screenshot: {}". The file is named after the
// report's video id when that is a valid id, else after `asked_video_id` (the id the check
// was asked about). A report with an id replaces its own file of the same second; reports
// without one never overwrite each other. The base64 text is released once read.
Result<std::string> save_qa_screenshot(QaReport& report, std::string_view asked_video_id = {});

// What a report read from a server reply goes through on its worker: a `screenshot_path`
// that is not one of the program's files is dropped; a screenshot in the report is saved
// (its path set, or `screenshot_error` set to the failure); the base64 text is released.
void settle_qa_screenshot(QaReport& report, std::string_view asked_video_id = {});

}  // namespace vm
