#pragma once
// The Batch tab's rank tracker card, and below it the summary badges and the results list.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// The QA settings' row of watch options (watch, seconds, whole video); true when changed.
using WatchOptionRow = bool (*)(const Palette&, bool& watch, uint32_t& seconds, bool& whole_video);

// The card with its inputs and control row (the watch options below the QA check box come
// from the QA checks); then, while rows exist, 10 points of space, the summary badges, 6
// points of space and the results list.
void draw_batch_rank_tracker(App& app, GuiContext& gui, const Palette& p, const WatchOptionRow& watch_row);

// The badges of the summary: "Found: {}", "Not Found: {}", "Errors: {}" (only with an
// error), "Best Rank: #{} · Avg Rank: #{:.1}" (only with a row found).
std::vector<std::string> batch_summary_texts(const std::vector<BatchRow>& rows);

// A row's badge text by its state: "PENDING", "SEARCHING", "FOUND #{} / {}",
// "NOT IN TOP {}" or "ERROR".
std::string batch_row_badge(const BatchRow& row);

}  // namespace vm
