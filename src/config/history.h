#pragma once
// One search outcome as the history keeps it, newest first in AppConfig::history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"
#include "json/codec.h"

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

// Reads the `history` member: a JSON array of entries (null fails).
inline Status<> read_history(json::Reader& r, std::vector<HistoryEntry>& out) {
  return json::read_value(r, out);
}

}  // namespace vm

// Every key is required except the four optional members, which read missing or null as
// absent; an array must give all twelve.
template <>
struct vm::json::RecordTraits<vm::HistoryEntry> {
  using H = vm::HistoryEntry;
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto fields = std::make_tuple(
      field_with<HeldText<kMaxLineChars>>("timestamp", &H::timestamp, kRequired),
      field_with<HeldText<kMaxLineChars>>("query", &H::query, kRequired),
      field_with<HeldText<kMaxUrlChars>>("target_input", &H::target_input, kRequired),
      field("found", &H::found, kRequired),
      field("rank", &H::rank, kRequired), field("total_results", &H::total_results, kRequired),
      field_with<HeldText<kMaxLineChars>>("matched_title", &H::matched_title, kRequired),
      field_with<HeldText<kMaxLineChars>>("matched_video_id", &H::matched_video_id, kRequired),
      field_with<HeldText<kMaxMessageChars>>("match_reason", &H::match_reason, kRequired),
      field_with<HeldText<kMaxLineChars>>("proxy_country", &H::proxy_country, kRequired),
      field("request_mode", &H::request_mode, kRequired),
      field("elapsed_ms", &H::elapsed_ms, kRequired));
};
