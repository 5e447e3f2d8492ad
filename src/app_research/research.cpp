/*
 * Checks the research inputs on the GUI thread and turns the App's fields into request bodies.
 * Each accepted request sets a busy flag (or a sequence number) and goes to spawn_session_work as
 * a worker that makes one cloud call and posts one message back. The request is built when the
 * worker is spawned, so edits made while it runs do not change it. The last functions act on a
 * report's ranking videos: a QA check through a hook, the Search tab's target, or a new competitor
 * research of a keyword.
 */
#include "app_research/research.h"

#include <fmt/format.h>

#include "app/hooks.h"
#include "app/shell.h"
#include "app/worker.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "platform/utf8.h"
#include "youtube/url.h"

namespace vm {

namespace {

constexpr size_t kMaxKeywords = kKeywordVolumes.max_items;  // what a volume reply holds

// Owns its result, so callers can store it after the view into the App's field is gone.
std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// Sets the error banner as a side effect; callers return at once on false.
bool valid_video(App& app, const ResearchVideo& video) {
  if (is_video_id(video.video_id)) return true;
  app.error = "This video has no valid YouTube video ID.";
  return false;
}

}  // namespace

ResearchRequest build_research_request(const App& app) {
  ResearchRequest r;
  r.query = trimmed(app.research_query);
  r.country = app.research_country_code;
  r.depth = app.research_top_count;
  r.deep = app.research_deep;
  // A target field with no recognisable video id sends an empty target, not an error.
  r.target = extract_video_id(app.research_target_input).value_or("");
  return r;
}

// The loop runs while start is at most size, so the last line is read even without a trailing line
// feed. For "a\n\nb" (size 4): start 0 gives "a", start 2 gives "" (dropped), start 3 finds no
// line feed, so end is clamped to 4 and gives "b", then start 5 ends the loop. Empty text gives
// one empty piece and an empty vector.
std::vector<std::string> keyword_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = trimmed(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Fills only one of seed and keywords; the other keeps its default.
KeywordResearchRequest build_keyword_request(const App& app, bool ideas) {
  KeywordResearchRequest r;
  if (ideas) {
    r.seed = trimmed(app.keyword_seed);
  } else {
    r.keywords = keyword_lines(app.keyword_list_text);
  }
  r.country = app.research_country_code;
  r.limit = 100;
  return r;
}

void start_competitor_research(App& app, GuiContext& gui) {
  // A run already in flight or a report being opened sets research_busy, so the click is ignored
  // without a message.
  if (app.research_busy) return;
  if (trim_white_space(app.research_query).empty()) {
    app.error = "Enter a YouTube search to research.";
    return;
  }
  // With no account loaded the run is not refused; only an account that reports research as not
  // ready stops it.
  if (app.account && !app.account->research_ready) {
    app.error = "Velmora Research isn't set up on the server yet.";
    return;
  }
  app.error.reset();
  app.research_busy = true;
  // Switched before the worker starts, so the result appears in the view that shows reports.
  app.research_view = ResearchView::CompetitorAnalysis;
  spawn_session_work(app, gui, [request = build_research_request(app)](CloudConn conn, WorkerLink<AppMessage> link) {
    competitor_research_job(request, std::move(conn), std::move(link));
  });
}

void start_keyword_research(App& app, GuiContext& gui, bool ideas) {
  if (app.keyword_research_busy) return;
  // Split once here and again inside build_keyword_request.
  const std::vector<std::string> lines = keyword_lines(app.keyword_list_text);
  if (ideas) {
    if (trim_white_space(app.keyword_seed).empty()) {
      app.error = "Enter a seed keyword to get ideas.";
      return;
    }
  } else if (lines.empty()) {
    app.error = "Enter keywords, one per line.";
    return;
  }
  // Counted in both modes: the box is refused as it stands, whatever the button.
  if (lines.size() > kMaxKeywords) {
    app.error = "Up to 500 keywords at a time.";
    return;
  }
  app.error.reset();
  app.keyword_research_busy = true;
  spawn_session_work(app, gui, [request = build_keyword_request(app, ideas)](CloudConn conn, WorkerLink<AppMessage> link) {
    keyword_research_job(request, std::move(conn), std::move(link));
  });
}

void competitor_research_job(ResearchRequest request, CloudConn conn, WorkerLink<AppMessage> link) {
  // The flag is true for a fresh run; research_report_job posts false for a stored report.
  link.post(ResearchFinished{api_research(conn, request), true});
}

void keyword_research_job(KeywordResearchRequest request, CloudConn conn, WorkerLink<AppMessage> link) {
  link.post(KeywordsFinished{api_keyword_research(conn, request)});
}

void load_research_history(App& app, GuiContext& gui) {
  // Set before the worker is spawned, so the History view does not start a second load on the next
  // frame.
  app.research_history_requested = true;
  spawn_session_work(app, gui, [](CloudConn conn, WorkerLink<AppMessage> link) {
    research_history_job(std::move(conn), std::move(link));
  });
}

void load_admin_research(App& app, GuiContext& gui) {
  if (!admin_visible(app)) return;  // the server would refuse it anyway
  // Incremented before the spawn and captured with the request; the reply carries it back so a
  // reply whose number is not the latest can be told apart.
  const uint64_t seq = ++app.admin_view.research_started;
  // No selected client sends an empty id.
  spawn_session_work(app, gui, [id = app.selected_client_id.value_or(""), seq](CloudConn conn, WorkerLink<AppMessage> link) {
    admin_research_list_job(std::move(conn), id, seq, std::move(link));
  });
}

void open_research_report(App& app, GuiContext& gui, int64_t id) {
  // Shares research_busy with competitor runs, so an opening and a run never overlap.
  if (app.research_busy) return;
  app.research_busy = true;
  spawn_session_work(app, gui, [id](CloudConn conn, WorkerLink<AppMessage> link) {
    research_report_job(std::move(conn), id, std::move(link));
  });
}

void research_history_job(CloudConn conn, WorkerLink<AppMessage> link) {
  link.post(ResearchHistoryLoaded{api_research_history(conn)});
}

void admin_research_list_job(CloudConn conn, std::string client_id, uint64_t seq, WorkerLink<AppMessage> link) {
  auto result = api_admin_research(conn, client_id);
  link.post(AdminResearchLoaded{std::move(result), std::move(client_id), seq});
}

void research_report_job(CloudConn conn, int64_t id, WorkerLink<AppMessage> link) {
  link.post(ResearchFinished{api_research_report(conn, id), false});
}

bool offers_video_actions(const ResearchVideo& v) { return v.type == "video" && is_video_id(v.video_id); }

void run_qa_from_report(App& app, GuiContext& gui, const ResearchVideo& video, std::string_view query) {
  if (!valid_video(app, video)) return;
  const auto& start = app_hooks().start_qa_check;
  if (!start) return;  // no QA checks in this build
  start(app, gui,
        QaCheckStart{video.video_id, video.rank, video.title, std::string(query), SortOrder::Relevance,
                     UploadFilter::AnyTime, std::nullopt, QaSource::Youtube});
}

void track_from_report(App& app, const ResearchVideo& video, std::string_view query) {
  if (!valid_video(app, video)) return;
  // The report's address when it names this very video; else its watch address.
  app.target_input = extract_video_id(video.url) == video.video_id
                         ? video.url
                         : "https://www.youtube.com/watch?v=" + video.video_id;
  // Only fills the Search tab's fields and switches to it; no search is started here.
  app.query = std::string(query);
  app.active_tab = MainTab::Search;
  set_status_text(app, "Target set \u2014 press Search to track its rank.");
}

void research_keyword(App& app, GuiContext& gui, std::string_view keyword) {
  // Overwrites the search field so that the checks and request of start_competitor_research read
  // the keyword; an empty keyword is then refused there.
  app.research_query = std::string(keyword);
  start_competitor_research(app, gui);
}

}  // namespace vm
