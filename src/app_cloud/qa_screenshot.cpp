/*
 * Saves the base64 screenshot a QA report carries as a PNG file in the program's screenshot
 * folder, and decides which screenshot paths count as the program's own. settle_qa_screenshot is
 * the entry point: it drops a path that fails is_own_screenshot_path, then save_qa_screenshot
 * decodes the text with decode_base64, checks the bytes with png_problem and writes a file named
 * by qa_screenshot_file_name. is_own_file_name checks the same naming scheme, so only names this
 * code could have written pass.
 */
#include "app_cloud/qa_screenshot.h"

#include <fmt/format.h>

#include <array>

#include "app/image.h"
#include "config/app_config.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "youtube/url.h"

namespace vm {

namespace fs = std::filesystem;

namespace {

// Stands in for a video id that is not one when no valid id was asked about either.
constexpr std::string_view kUnknownVideo = "unknown-vid";
// How many numbered names are tried for reports without an id in one second.
constexpr int kMaxSameName = 1000;

// Each byte maps to its 6-bit value, and every byte outside the 64-character alphabet, including
// "=" and white space, maps to -1.
constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = int8_t(i);
  return t;
}
constexpr auto kDecode = make_decode_table();

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "{11-char id}_{8 digits}_{6 digits}_{id}[-{n}].png"; the id may be negative.
bool is_own_file_name(std::string_view name) {
  constexpr std::string_view ext = ".png";
  // The shortest name, with a one-digit id, has 33 characters; anything shorter cannot match.
  if (name.size() < 11 + 1 + 8 + 1 + 6 + 1 + 1 + ext.size()) return false;
  if (name.substr(name.size() - ext.size()) != ext) return false;
  name.remove_suffix(ext.size());
  if (!is_video_id(name.substr(0, 11)) || name[11] != '_') return false;
  if (!all_digits(name.substr(12, 8)) || name[20] != '_') return false;
  if (!all_digits(name.substr(21, 6)) || name[27] != '_') return false;
  std::string_view rest = name.substr(28);
  // After an optional leading "-", a second "-" splits the id from n, and both parts must be
  // digits; "5" and "-5-2" pass, while "5-" fails because all_digits rejects an empty part.
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);  // a negative id
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return all_digits(rest);
  return all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

}  // namespace

std::optional<std::string_view> png_problem(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (!bytes.starts_with(kSignature)) return "it is not a PNG picture.";
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The header must also parse as a picture size, not just begin with the PNG signature.
  if (!read_image_size(std::span<const uint8_t>(data, bytes.size()))) return "its PNG header is damaged.";
  return std::nullopt;
}

fs::path qa_screenshots_dir() {
  std::error_code ec;
  fs::path dir = config_dir() / "qa_screenshots";
  fs::path abs = fs::absolute(dir, ec);
  // If the path cannot be made absolute, the relative folder is used, normalized all the same.
  return (ec ? dir : abs).lexically_normal();
}

Result<std::string> decode_base64(std::string_view text) {
  // The size limit is checked before trimming, so surrounding white space counts toward it.
  if (text.size() > kMaxScreenshotText)
    return fail(fmt::format("the text is larger than {} MB", kMaxScreenshotText / (1024 * 1024)));
  text = trim_white_space(text);
  if (text.empty()) return fail("the text is empty");
  if (text.size() % 4 != 0) return fail("the length is not a multiple of 4");
  size_t pad = 0;
  // For example, "QQ==" gives pad 2 and an output of 4 / 4 * 3 - 2 = 1 byte.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t groups = text.size() / 4;
  size_t o = 0;
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* q = in + g * 4;
    const bool last = g + 1 == groups;
    const int a = kDecode[q[0]], b = kDecode[q[1]];
    // In the last group, the positions that hold padding read as 0, so their "=" does not trip the
    // table's -1.
    const int c = last && pad == 2 ? 0 : kDecode[q[2]];
    const int d = last && pad >= 1 ? 0 : kDecode[q[3]];
    // OR-ing the four values is negative exactly when at least one of them is -1.
    if ((a | b | c | d) < 0) {
      // Find the first bad character for the message.
      for (size_t i = g * 4; i < text.size(); ++i)
        if (kDecode[in[i]] < 0 && !(last && in[i] == '=' && i >= text.size() - pad))
          return fail(fmt::format("invalid character at position {}", i + 1));
      return fail("invalid character");
    }
    const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    if (last && pad > 0) {
      // The bits the padding leaves over must be zero (canonical form).
      if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0)) return fail("bad padding");
      out[o++] = char(v >> 16);
      if (pad == 1) out[o++] = char(v >> 8);
    } else {
      out[o++] = char(v >> 16);
      out[o++] = char(v >> 8);
      out[o++] = char(v);
    }
  }
  return out;
}

std::string qa_screenshot_file_name(std::string_view video_id, std::string_view stamp, int64_t id, int n) {
  // n of 1 or less gives the name without a "-{n}" suffix.
  if (n <= 1) return fmt::format("{}_{}_{}.png", video_id, stamp, id);
  return fmt::format("{}_{}_{}-{}.png", video_id, stamp, id, n);
}

bool is_own_screenshot_path(std::string_view path) {
  if (path.empty() || !is_valid_utf8(path)) return false;
  const fs::path p = path_from_utf8(path);
  // The path must be absolute and already normalized, so a path holding "." or ".." fails even if
  // it would resolve inside the folder.
  if (!p.is_absolute() || p.lexically_normal() != p) return false;
  if (p.parent_path() != qa_screenshots_dir()) return false;
  return is_own_file_name(path_to_utf8(p.filename()));
}

Result<std::string> save_qa_screenshot(QaReport& report, std::string_view asked_video_id) {
  if (report.screenshot.empty()) return fail("No screenshot in this report.");
  auto bytes = decode_base64(report.screenshot);
  // The text is freed right after decoding, even when decoding or the checks below fail.
  std::string().swap(report.screenshot);  // read: the text is not needed any more
  if (!bytes) return fail(fmt::format("Screenshot decode failed: {}", bytes.error()));
  if (auto bad = png_problem(*bytes)) return fail(fmt::format("The screenshot could not be read: {}", *bad));

  const fs::path dir = qa_screenshots_dir();
  if (auto made = create_private_dirs(dir); !made)
    return fail(fmt::format("Could not create screenshot folder: {}", made.error()));

  // The name never comes from unchecked server text.
  std::string_view video = report.video_id;
  // A server id that is not a valid video id falls back to the asked id, then to kUnknownVideo.
  if (!is_video_id(video)) video = is_video_id(asked_video_id) ? asked_video_id : kUnknownVideo;
  const std::string stamp = format_local_now("%Y%m%d_%H%M%S");

  fs::path file;
  if (report.id != 0) {
    // The same report saved again in the same second replaces its own file.
    file = dir / qa_screenshot_file_name(video, stamp, report.id);
    if (auto written = write_file_atomic(file, *bytes); !written)
      return fail(fmt::format("Could not save screenshot: {}", written.error()));
  } else {
    // Without a report id, write_file_new fails on a name that exists, so n goes 1, 2, 3 and so on
    // until a free name or the 1000th try.
    for (int n = 1;; ++n) {
      if (n > kMaxSameName) return fail("Could not save screenshot: too many screenshots in one second");
      file = dir / qa_screenshot_file_name(video, stamp, 0, n);
      auto written = write_file_new(file, *bytes);
      if (written) break;
      if (written.error() != std::errc::file_exists)
        return fail(fmt::format("Could not save screenshot: {}", error_text(written.error())));
    }
  }
  report.screenshot_path = path_to_utf8(file);
  return report.screenshot_path;
}

void settle_qa_screenshot(QaReport& report, std::string_view asked_video_id) {
  // A path from the reply that is not one of the program's own files is cleared before anything
  // else happens.
  if (!report.screenshot_path.empty() && !is_own_screenshot_path(report.screenshot_path))
    report.screenshot_path.clear();
  if (!report.screenshot.empty()) {
    auto saved = save_qa_screenshot(report, asked_video_id);
    if (!saved) report.screenshot_error = std::move(saved.error());
  }
  // Runs even when nothing was saved, so a report never leaves here still holding base64 text.
  std::string().swap(report.screenshot);
}

}  // namespace vm
