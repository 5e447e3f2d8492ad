#pragma once
// Research requests: the competitor analysis of a YouTube search and keyword volumes or
// ideas, each validated on the GUI thread and sent by a worker of its own; the research
// history, the admin's list of clients' runs and stored reports opened by their id; and
// what a report's rows can start (a QA check, a rank check on the Search tab).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "cloud/conn.h"
#include "cloud/research.h"

namespace vm {

// The body of a competitor research run from the tab's inputs: the query trimmed, the
// country, the depth, the Deep flag and the video id found in the target field (or "").
ResearchRequest build_research_request(const App& app);
// The keyword box's lines: split at line feeds, each trimmed (a CR too), empty ones
// dropped, order and repeats kept.
std::vector<std::string> keyword_lines(std::string_view text);
// The body of a keyword request: the lines in volume mode, the trimmed seed in ideas mode.
KeywordResearchRequest build_keyword_request(const App& app, bool ideas);

// Starts a competitor research unless one runs (or a report is being opened); an empty
// search and a server without research are refused with a text in the error banner.
void start_competitor_research(App& app, GuiContext& gui);
// Starts a keyword request unless one runs; empty input and more than 500 lines are
// refused with a text in the error banner.
void start_keyword_research(App& app, GuiContext& gui, bool ideas);

// The workers: one request, one message, then a frame.
void competitor_research_job(ResearchRequest request, CloudConn conn, WorkerLink<AppMessage> link);
void keyword_research_job(KeywordResearchRequest request, CloudConn conn, WorkerLink<AppMessage> link);

// The signed-in user's last runs (GET /v1/research?limit=100), replacing the list when
// they arrive. Marks the list as requested; no busy flag.
void load_research_history(App& app, GuiContext& gui);
// The clients' runs for the Admin tab: all clients, or the selected one. Only for an
// admin's account; each load is numbered, so a slower earlier reply cannot replace a
// later one.
void load_admin_research(App& app, GuiContext& gui);
// Opens a stored report by its id into the Competitor Analysis view; does nothing while a
// research run or another opening is in flight.
void open_research_report(App& app, GuiContext& gui, int64_t id);

void research_history_job(CloudConn conn, WorkerLink<AppMessage> link);
void admin_research_list_job(CloudConn conn, std::string client_id, uint64_t seq, WorkerLink<AppMessage> link);
void research_report_job(CloudConn conn, int64_t id, WorkerLink<AppMessage> link);

// What a ranking video of a report can start. Both take only a video whose id is a
// YouTube video id; another gets a text in the error banner.
// A QA check of the video, found through the report's query.
void run_qa_from_report(App& app, GuiContext& gui, const ResearchVideo& video, std::string_view query);
// The video as the Search tab's target and the report's query as its query; the Search
// tab opens and the user presses Search.
void track_from_report(App& app, const ResearchVideo& video, std::string_view query);
// A keyword of a keyword table as the research search, and a competitor research of it.
void research_keyword(App& app, GuiContext& gui, std::string_view keyword);

// Whether a row of a report offers its actions: a video (not an ad) with a valid id.
bool offers_video_actions(const ResearchVideo& video);

}  // namespace vm
