#pragma once
// The rows of the Batch tab's two runs as the window keeps them: one per query of a batch
// rank check, one per video of a batch QA run.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "config/qa_report.h"

namespace vm {

// A query of a batch rank check, from not yet searched to its outcome.
struct BatchPending {
  bool operator==(const BatchPending&) const = default;
};
struct BatchSearching {
  bool operator==(const BatchSearching&) const = default;
};
struct BatchDone {
  // All four present when found, all absent otherwise.
  std::optional<uint64_t> rank;
  std::optional<std::string> matched_title;
  std::optional<std::string> matched_url;
  std::optional<std::string> match_reason;
  // The found video, so that a QA report lands only on the row of its own video.
  std::optional<std::string> matched_video_id;
  uint64_t total_results = 0;
  uint64_t elapsed_ms = 0;
  bool found = false;
  bool operator==(const BatchDone&) const = default;
};
struct BatchError {
  std::string text;
  bool operator==(const BatchError&) const = default;
};
// Never searched: the batch was cancelled first.
struct BatchCancelled {
  bool operator==(const BatchCancelled&) const = default;
};
using BatchRowState = std::variant<BatchPending, BatchSearching, BatchDone, BatchError, BatchCancelled>;

struct BatchRow {
  std::string query;         // trimmed, never empty
  std::string target_input;  // the line's own target, else the default one; may be empty
  BatchRowState state;
  bool operator==(const BatchRow&) const = default;
};

// A video of a batch QA run.
struct BatchQaQueued {
  bool operator==(const BatchQaQueued&) const = default;
};
struct BatchQaRunning {
  bool operator==(const BatchQaRunning&) const = default;
};
struct BatchQaDone {
  QaReport report;
  bool operator==(const BatchQaDone&) const = default;
};
struct BatchQaFailed {
  std::string text;
  bool operator==(const BatchQaFailed&) const = default;
};
// Never checked: the run was stopped first (a cancel, or a refusal that ended it).
struct BatchQaCancelled {
  bool operator==(const BatchQaCancelled&) const = default;
};
using BatchQaState = std::variant<BatchQaQueued, BatchQaRunning, BatchQaDone, BatchQaFailed, BatchQaCancelled>;

struct BatchQaRow {
  std::string video_id;
  std::string keyword;
  BatchQaState state;
  // The server's job of a check that ended here without its report: the report, fetched
  // later, completes the row.
  std::string open_job;
  bool operator==(const BatchQaRow&) const = default;
};

}  // namespace vm
