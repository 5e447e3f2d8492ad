#pragma once
// The QA Checks tab (header, the list of stored reports beside the selected one, or the
// empty card) and the QA Checks card of the Settings tab.
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// The whole tab body (the shell draws the error banner above it).
void draw_qa_checks_tab(App& app, GuiContext& gui, const Palette& p);

void draw_qa_tab_header(App& app, GuiContext& gui, const Palette& p);
// The list and the detail side by side, in the size given.
void draw_qa_list_and_detail(App& app, GuiContext& gui, const Palette& p, ImVec2 size);
void draw_qa_empty(const Palette& p);

// The contents of the Settings "QA Checks" card; a change saves once.
void draw_qa_settings_section(App& app, GuiContext& gui, const Palette& p);
// "Screenshots: {}" and "Open Folder".
void draw_screenshot_folder_row(App& app, const Palette& p);

// The list's date: every "T" a space, at most 16 characters.
std::string qa_list_date(std::string_view created_at);
// The list row's third line: the Google Short videos line, '"{}" · #{}', or nothing.
std::string qa_list_line(const QaReport& report);
// The report the detail pane shows: the selected one (a position past the end counts as
// the last), else the newest; nothing when the list is empty.
const QaReport* qa_detail_report(const App& app);

// "Clear List": no reports, no selection, saved; screenshot files stay.
void clear_qa_list(App& app);
// Creates the screenshots folder (a failure is ignored) and shows it in the file browser.
void open_screenshot_folder(App& app);

}  // namespace vm
