#pragma once
// The Search tab's input card: query, target, sort and time filter, how the target is read
// and matched, the Cloud options or the Direct note; and the start of one search on a
// worker thread.
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"
#include "search/search.h"
#include "youtube/target.h"

namespace vm {

// Display labels of the choices, in the order the combo boxes list them.
std::string_view upload_filter_label(UploadFilter v);
std::string_view sort_order_label(SortOrder v);
std::string_view target_input_mode_label(TargetInputMode v);
std::string_view title_match_mode_label(TitleMatchMode v);
std::string_view request_mode_short_label(RequestMode v);

// The proxy countries the user can pick: the stored setting value and its label.
struct ProxyCountry {
  std::string_view value;
  std::string_view label;
};
std::span<const ProxyCountry> proxy_countries();
// The label of a stored setting; a value not in the table is shown as it is.
std::string_view proxy_country_label(std::string_view value);

// "VIDEO ID: {}" with the id, or "TITLE MATCH".
std::string target_kind_label(const Target& target);

// "Searching YouTube... {:.1}s" since the search started (0 when the start is unknown).
std::string search_progress_text(const App& app, SteadyClock::time_point now);

// The request of a search started now: the connection from the configuration, the query as
// typed, the Cloud options and Shorts setting from the configuration, sort and time filter
// from the tab.
SearchRequest build_search_request(const App& app);

// Starts a search unless one runs; Cloud mode without a session and a blank query are
// refused with a text in the error banner, and then nothing is saved.
void start_search(App& app, GuiContext& gui);

// The worker: one search, then SearchFinished.
void search_worker(SearchRequest request, WorkerLink<AppMessage> link);

// Draws the input card; true when a search was asked for in this frame (the button, or
// Enter in the query or target field).
bool draw_search_card(App& app, GuiContext& gui, const Palette& p);

}  // namespace vm
