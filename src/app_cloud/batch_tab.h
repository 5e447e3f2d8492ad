#pragma once
// The Batch tab (the batch QA card above the rank tracker card) and the Google Short videos
// check panel of the QA Checks tab.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"
#include "app/widgets.h"

namespace vm {

// The whole tab, inside its scroll area: the error banner, the batch QA card, then the
// rank tracker card with its summary and results.
void draw_batch_tab(App& app, GuiContext& gui, const Palette& p);

// The batch QA card's grid cells of a row: the Video, Opened from and Details texts (the
// Details whole: the grid cuts it to its cell and shows it all on hover).
struct BatchQaCells {
  std::string video;
  std::string opened_from;
  std::string details;
  bool details_failed = false;  // drawn in the error colour
};
BatchQaCells batch_qa_cells(const BatchQaRow& row);

// The position in the stored QA reports of the first one with the row's report's video
// and id; nothing when the row has no report or none is stored.
std::optional<size_t> stored_report_of(const App& app, const BatchQaRow& row);

// The video id the Google Short videos form would check now: the link's id when the
// keyword is not blank and that video's check is not running; else nothing.
std::optional<std::string> shorts_check_ready(const App& app);
// The panel's contents (the router frames it); the id of the video to check when "Run
// Check" was clicked.
std::optional<std::string> draw_shorts_check_panel(App& app, const Palette& p);

// The first n characters of a text (whole UTF-8 characters).
std::string first_characters(std::string_view text, size_t n);

}  // namespace vm
