#pragma once
// The Schedules tab: the editor card (create or edit a schedule), the list heading with
// the active run, and one card per schedule with its state, its latest results and its
// earlier runs; and the actions of its buttons, which work without a window.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// The editor back to a fresh job with the Search settings.
void reset_schedule_editor(App& app);
// "Import from Search Tab": the Search target, and the Search query added as a line.
void import_search_into_editor(App& app);
// The two save buttons: "Save & Start Schedule" / "Update Schedule", and "Save & Run
// Immediately" (creating only). False when the form was refused (banner text).
bool save_schedule_editor(App& app);
bool save_and_run_schedule_editor(App& app, GuiContext& gui);

// The card actions, by job id.
void toggle_schedule(App& app, std::string_view id);
void edit_schedule(App& app, std::string_view id);
void export_schedule_csv(App& app, std::string_view id);
void delete_schedule(App& app, std::string_view id);

// The closed text of the interval combo: a preset's label, else "Every {} min".
std::string interval_label(uint64_t minutes);
// The Change cell of a ranked result: "+{}", "{}" (negative), "=", "NEW" or "—".
std::string rank_change_text(const ScheduleKeywordResult& r, uint32_t run_number);
// The line of an earlier run in "Previous Runs".
std::string previous_run_line(const ScheduleRunLog& log);

void draw_schedules_tab(App& app, GuiContext& gui, const Palette& p);

}  // namespace vm
