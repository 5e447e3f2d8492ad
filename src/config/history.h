#pragma once
// One search outcome as the history keeps it, newest first in AppConfig::history.
#include <cstdint>
#include <optional>
#include <string>

#include "config/enums.h"

namespace vm {

struct HistoryEntry {
  std::string timestamp;  // local time, "%Y-%m-%d %H:%M:%S"
  std::string query;
  std::string target_input;
  bool found = false;
  std::optional<uint64_t> rank;
  uint64_t total_results = 0;
  std::optional<std::string> matched_title;
  std::optional<std::string> matched_video_id;
  std::optional<std::string> match_reason;
  std::string proxy_country;  // the search's location label, display text
  RequestMode request_mode = RequestMode::Request;
  uint64_t elapsed_ms = 0;

  bool operator==(const HistoryEntry&) const = default;
};

}  // namespace vm
