#pragma once
// A QA check report as the server sends it and as the configuration keeps it.
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct QaCheck {
  std::string key;
  std::string label;
  std::string status;  // "pass", "fail" or "warn"; anything else is information only
  std::string detail;

  bool operator==(const QaCheck&) const = default;
};

struct QaReport {
  int64_t id = 0;  // the server's id; 0 when the report has none
  std::string video_id;
  std::string query;
  int64_t rank = 0;
  std::string url;
  std::string title;
  std::string channel;
  std::string subscribers;
  std::string likes;
  std::string views;
  bool shorts = false;
  std::string opened_from;  // "search" when reached through the results page
  bool passed = false;
  std::vector<QaCheck> checks;
  bool has_screenshot = false;
  std::string screenshot;  // base64 PNG; held in memory only, never written to the file
  std::string screenshot_error;
  std::string page_error;
  int64_t elapsed_ms = 0;
  std::string created_at;
  std::string user_email;
  bool ad_seen = false;
  bool ad_skipped = false;
  int64_t ad_seconds = 0;
  int64_t duration_seconds = 0;
  int64_t watch_requested = 0;
  int64_t watched_seconds = 0;
  bool live = false;
  std::string source;  // "youtube" or "google"
  int64_t google_rank = 0;
  std::string screenshot_path;  // local PNG saved from `screenshot`

  bool operator==(const QaReport&) const = default;
};

}  // namespace vm
