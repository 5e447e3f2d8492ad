// The Schedules tab: the editor's save, update and import rules, the card actions, the CSV,
// and whole headless frames of the tab in each state (empty, waiting, running, paused,
// completed, with many runs and every kind of result).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <date/date.h>

#include <map>
#include <set>

#include "../app/harness.h"
#include "../app/list_scroll.h"
#include "../platform/scratch.h"
#include "fake_clock.h"
#include "platform/files.h"
#include "schedule/export.h"
#include "schedule/run.h"
#include "schedule/schedule.h"
#include "schedule/tab.h"

namespace vm {
namespace {

using namespace std::chrono;
using test::has;

// Builds a found result at `rank` with an optional previous rank, 20 results in all, and a title
// made from the query. For example, ranked("up", 4, 7) is drawn in the grid as "#4 / 20" with
// change "+3", since the previous rank 7 minus the rank 4 is 3.
ScheduleKeywordResult ranked(std::string q, uint64_t rank, std::optional<uint64_t> prev) {
  ScheduleKeywordResult r;
  r.query = std::move(q);
  r.found = true;
  r.rank = rank;
  r.prev_rank = prev;
  r.total_results = 20;
  r.matched_title = "Matched title of " + r.query;
  r.matched_url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  r.match_reason = "Exact Video ID";
  r.elapsed_ms = 1200;
  return r;
}

// Gives run n a start time at minute n % 60 with seconds :00 and an end time at :30, marked
// "Scheduled" when n is odd and "Manual" when it is even. For example, n = 19 gives a scheduled
// run ending at 09:19:30, and n = 2 gives a manual run ending at 09:02:30.
ScheduleRunLog run_log(uint32_t n, std::vector<ScheduleKeywordResult> results) {
  return ScheduleRunLog{n, fmt::format("2025-03-01 09:{:02}:00", n % 60), fmt::format("2025-03-01 09:{:02}:30", n % 60),
                        n % 2 ? "Scheduled" : "Manual", std::move(results)};
}

// Where the n-th drawing of a text (spaces aside) begins on the last frame's screen: the
// top left of its first glyph.
std::optional<ImVec2> text_at(std::string_view text, int nth = 0) {
  // When the text was not drawn in the last frame there is no quad, so callers assert on the
  // result before using it.
  const auto quad = test::Headless::text_rect(text, nth);
  if (!quad) return std::nullopt;
  return quad->Min;
}

// Each test gets a fresh app on the Schedules tab, a scratch config home, the UTC time zone and a
// fake schedule clock held at 09:00, so times and next-run values can be compared exactly.
class SchedulesTab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks are cleared both before and after each test, so hooks installed by one test never
    // reach the next.
    reset_app_hooks();
    install_schedules();
    app = create_app(*h.gui);
    app->config.auth_token = "a-token";
    // Nothing answers on this loopback port, so a cloud run that starts here fails at connecting
    // and ends within a few frames instead of reaching a network.
    app->config.api_url = "http://127.0.0.1:1";
    app->active_tab = MainTab::Schedules;
    // A 3000-pixel-high display keeps every card inside the window, so text searches and clicks
    // find them without scrolling.
    ImGui::GetIO().DisplaySize = ImVec2(1240, 3000);  // every card in view
  }
  void TearDown() override { reset_app_hooks(); }

  ScheduleJob& add(std::string name, std::string lines) {
    ScheduleJob j = new_schedule_job();
    j.id = "sched_" + std::to_string(app->config.schedules.size() + 1);
    j.name = std::move(name);
    j.keywords_text = std::move(lines);
    schedule_set_next_run(j, clock.now());
    app->config.schedules.push_back(std::move(j));
    return app->config.schedules.back();
  }
  // The frame is drawn first, so any state changed before the call shows up in the returned text.
  std::string text() {
    h.frame(*app);
    return h.frame_text(*app);
  }
  // The list's scroll window supplies the id scope for card buttons and the content region for
  // bounds checks. Tests draw a frame before looking it up.
  ImGuiWindow* scroll() { return test::Headless::window_like("schedules_main_scroll"); }

  // With UTC as local time, times formatted as local, such as the "+00:00" next runs, match the
  // fixed strings in the tests.
  test::ScopedEnv tz{"TZ", "UTC0"};
  // load_config reads from this scratch home, so tests can check what a save wrote to disk.
  test::ConfigHome home;
  test::Headless h;
  // Next runs are checked against this clock: a job saved with a 90-minute interval must be due at
  // exactly clock.now() + 90 minutes.
  test::FakeScheduleClock clock{date::sys_days(date::year(2025) / 3 / 1) + hours(9)};
  std::unique_ptr<App> app;
};

// At 150% the wheel turned from the editor to the last schedule moves no card within the
// list and keeps the list's height: a card entering or leaving the band drawn near the view
// takes the same room drawn and skipped.
TEST_F(SchedulesTab, ScrolledAtOneAndAHalfEveryCardKeepsItsPlaceInTheList) {
  // Sixty jobs of two keyword sets, with a run log on every fourth, give cards of different
  // heights, so a card drawn or skipped at the band's edge would show up as a jump.
  for (int i = 0; i < 60; ++i) {
    ScheduleJob& j = add(fmt::format("Schedule number {}", i), i % 3 ? "lofi beats\nstudy music" : "jazz");
    if (i % 4 == 0) j.run_logs.push_back(run_log(1, {ranked("lofi beats", 3, 5)}));
  }
  EXPECT_TRUE(test::scrolls_steadily_at(h, *app, "schedules_main_scroll", 1.5f));
}

// The glyphs drawn in the last frame from the first drawing of `prefix` (spaces aside) up to
// and with the first ellipsis after it: their boxes, or nothing when there is no such text.
std::optional<ImRect> cut_text_box(std::string_view prefix) {
  // The wanted text is compared without spaces, like text_at, because the match is made glyph by
  // glyph against the drawn glyphs.
  std::u32string want;
  for (char c : prefix)
    if (c != ' ') want += char32_t(c);
  std::vector<std::pair<char32_t, ImRect>> glyphs;
  test::Headless::visit_drawn_glyphs([&](const ImFontGlyph& g, const ImFont&, ImVec2, const ImRect& quad) {
    glyphs.emplace_back(char32_t(g.Codepoint), quad);
  });
  // Only the first full match is used. Its box grows over each following glyph up to and including
  // the first U+2026 ellipsis. If that match has no ellipsis after it, the result is nothing, and
  // later matches are not tried.
  for (size_t i = 0; i + want.size() <= glyphs.size(); ++i) {
    size_t k = 0;
    while (k < want.size() && glyphs[i + k].first == want[k]) ++k;
    if (k < want.size()) continue;
    ImRect box = glyphs[i].second;
    for (size_t j = i; j < glyphs.size(); ++j) {
      box.Add(glyphs[j].second);
      if (glyphs[j].first == U'\u2026') return box;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A long name stops short of the card's buttons and a long target at the card's edge, each
// cut with an ellipsis and shown whole on hover: at the smallest width, at 100% and 150%.
TEST_F(SchedulesTab, ALongNameAndTargetKeepToTheirPlaceAndShowWholeOnHover) {
  // The name and the target (padded with 160 'x') are both wider than a 920-pixel card, so each
  // must be cut.
  const std::string name = "A very long schedule name for the launch video ranks in the United States and Canada weekly";
  const std::string target = "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=" + std::string(160, 'x') + "&end=1";
  add(name, "lofi beats").target_input = target;
  // The display is 920 pixels wide times the scale. The mouse is parked off screen so that no
  // hover shows full text while the cut boxes are measured.
  for (float scale : {1.f, 1.5f}) {
    SCOPED_TRACE(scale);
    h.gui->set_content_scale(scale);
    ImGui::GetIO().DisplaySize = ImVec2(920 * scale, 3000);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    h.frame(*app);
    const std::string shown = text();
    EXPECT_FALSE(has(shown, name));
    EXPECT_FALSE(has(shown, target));
    // Index 1 skips the editor's intro text, which also contains "Run Now".
    const auto run_now = text_at("Run Now", 1);  // the card's button (the editor's intro names it first)
    const auto name_box = cut_text_box("A very long");
    const auto target_box = cut_text_box("Target:");
    ASSERT_TRUE(run_now && name_box && target_box) << shown;
    // The cut name must end more than one frame padding left of the button's label, so it never
    // runs under the button.
    EXPECT_LT(name_box->Max.x, run_now->x - ImGui::GetStyle().FramePadding.x);
    ImGuiWindow* w = scroll();
    ASSERT_TRUE(w);
    // The cut target must end within the scroll window's content region, that is, at the card's
    // edge.
    EXPECT_LE(target_box->Max.x, w->ContentRegionRect.Max.x);
    // Hovered, each shows itself whole.
    for (const auto& [box, whole] : {std::pair{*name_box, name}, std::pair{*target_box, "Target: " + target}}) {
      // Hovering the center of each cut box, the frame that text() then draws must contain the
      // full string, the target with its "Target: " prefix.
      ImGui::GetIO().MousePos = box.GetCenter();
      h.frame(*app);
      EXPECT_TRUE(has(text(), whole)) << whole;
    }
  }
  // The content scale is returned to 100% once both scales have been checked.
  h.gui->set_content_scale(1.f);
}

// The default editor is a rank check in Fast Request mode with no Search query, so the scrolls and
// watch controls are hidden and the import button is absent.
TEST_F(SchedulesTab, EmptyTabShowsTheEditorAndTheEmptyCard) {
  const std::string t = text();
  for (const char* part : {"Create a Schedule (Rank Checks or QA Checks)", "Schedule type:",
                           "Rank check (find my video for each keyword)", "Keywords / Search Queries (0 active",
                           "Interval:", "Every 1 hour", "Max Runs (0 = \u221e):", "Save & Start Schedule",
                           "Save & Run Immediately", "Configured Schedules (0)", "No schedules created yet."})
    EXPECT_TRUE(has(t, part)) << part;
  EXPECT_FALSE(has(t, "Import from Search Tab"));
  EXPECT_FALSE(has(t, "Scrolls:"));  // Fast Request hides the scrolls
  EXPECT_FALSE(has(t, "Watch video"));

  // Browser mode and the QA kind show the scroll and watch controls. A 45-minute interval reads
  // "Every 45 min", and a Search query makes the import button appear.
  app->schedule_editor.request_mode = RequestMode::Browser;
  app->schedule_editor.kind = ScheduleKind::QaOnly;
  app->schedule_editor.interval_minutes = 45;
  app->query = "usb mic";
  const std::string qa = text();
  for (const char* part : {"Scrolls:", "Find each video on:", "Google Short videos", "Watch video",
                           "Videos to QA-check (0 found", "Every 45 min", "Import from Search Tab"})
    EXPECT_TRUE(has(qa, part)) << part;
  EXPECT_FALSE(has(qa, "Target Video (Title or Link):"));
}

TEST_F(SchedulesTab, SavingChecksTheFormNamesTheJobAndPutsItFirst) {
  add("Older", "x");
  ScheduleJob& e = app->schedule_editor;
  // A line that starts with '#' and a line that starts with '|' both count as no keyword, so the
  // save is refused with the keyword error.
  e.keywords_text = "# only a comment\n| https://youtu.be/dQw4w9WgXcQ";
  EXPECT_FALSE(save_schedule_editor(*app));
  EXPECT_EQ(app->error, "Add at least one keyword/query before saving a schedule.");
  // A QA schedule needs video links, so a plain keyword is refused even though it is not empty.
  e.kind = ScheduleKind::QaOnly;
  e.keywords_text = "best mic";
  // Save-and-run applies the same checks, and a refused save adds nothing: only the older job
  // remains.
  EXPECT_FALSE(save_and_run_schedule_editor(*app, *h.gui));
  EXPECT_EQ(app->error, "Add at least one YouTube video link before saving a QA schedule.");
  EXPECT_EQ(app->config.schedules.size(), 1u);

  e.kind = ScheduleKind::RankCheck;
  e.keywords_text = "best mic\nusb mic";
  // A name of spaces falls back to the kind's default name, qa_every 0 is raised to 1, and the
  // 90-minute interval puts the first run 90 minutes after the fake clock.
  e.name = "   ";
  e.qa_every = 0;
  e.interval_minutes = 90;
  ASSERT_TRUE(save_schedule_editor(*app));
  EXPECT_FALSE(app->error);
  ASSERT_EQ(app->config.schedules.size(), 2u);
  const ScheduleJob& j = app->config.schedules.front();
  EXPECT_EQ(j.name, "Keyword Rank Check");
  EXPECT_EQ(j.qa_every, 1u);
  // The new job gets an id of its own, not the "sched_1" the older job already holds, and it is
  // listed first.
  EXPECT_NE(j.id, "sched_1");
  EXPECT_EQ(schedule_next_run(j), clock.now() + minutes(90));
  EXPECT_EQ(app->status->text, "Schedule saved! Click Run Now for an immediate check or wait for the timer.");
  // The save is written to disk, so a fresh load_config sees both jobs.
  EXPECT_EQ(load_config().schedules.size(), 2u);
  // The editor starts over, with the Search settings.
  EXPECT_TRUE(app->schedule_editor.keywords_text.empty());
  EXPECT_EQ(app->schedule_editor.proxy_country, app->config.proxy_country);
  const std::string t = text();
  // The frame text joins the card's summary cells with '|'. The 90-minute interval shows as "Next
  // in 1h 30m".
  EXPECT_TRUE(has(t, "Keyword Rank Check|ACTIVE \u00b7 Next in 1h 30m|2 keywords|Every 90m|Runs: 0"))
      << t;

  // `e` still refers to app->schedule_editor, which the save reset, so these fields are set on the
  // fresh editor.
  e.kind = ScheduleKind::QaOnly;
  e.keywords_text = "https://youtu.be/dQw4w9WgXcQ";
  ASSERT_TRUE(save_schedule_editor(*app));
  EXPECT_EQ(app->config.schedules.front().name, "Video QA Check");
  EXPECT_TRUE(has(text(), "QA CHECK SCHEDULE"));
}

// The cloud provider lets the run start. The gate holds the worker at its first fake-clock sleep,
// which keeps the run on the first of its three keywords while the frame is read.
TEST_F(SchedulesTab, SaveAndRunStartsTheNewJobAtOnce) {
  app->schedule_editor.keywords_text = "one\ntwo\nthree";
  app->config.provider = Provider::Cloud;
  test::Gate gate;
  clock.on_sleep([&gate] { gate.arrive_and_wait(); });
  ASSERT_TRUE(save_and_run_schedule_editor(*app, *h.gui));
  ASSERT_EQ(app->config.schedules.size(), 1u);
  EXPECT_EQ(app->running_schedule_id, app->config.schedules[0].id);
  // Save-and-run sets no "saved" status text.
  EXPECT_FALSE(app->status);  // no "saved" text
  ASSERT_TRUE(gate.wait_arrived());
  const std::string t = text();
  EXPECT_TRUE(has(t, "RUNNING 1/3")) << t;
  EXPECT_TRUE(has(t, "Checking keyword 1/3: \"one\"")) << t;
  EXPECT_TRUE(has(t, "Cancel Active Run"));

  // "Cancel Active Run" stops the run at its next keyword.
  ImGuiWindow* w = scroll();
  ASSERT_TRUE(w);
  const auto label = text_at("Cancel Active Run");
  ASSERT_TRUE(label);
  // The search covers the area around the button's label to find a point where the hovered item is
  // the button's id.
  const auto at = h.find_id(*app, w->GetID("Cancel Active Run"), ImVec2(label->x, label->y - 2),
                            ImVec2(label->x + 40, label->y + 12), ImVec2(10, 4));
  ASSERT_TRUE(at);
  h.click(*app, *at);
  // The click only sets the cancel flag. The worker sees it after the gate opens, when it moves on
  // to its next keyword.
  EXPECT_TRUE(app->schedule_cancel->load());
  gate.open();
  // Worker messages are polled for at most 30 seconds, until the app clears the running job.
  const auto end = steady_clock::now() + seconds(30);
  while (app->running_schedule_id && steady_clock::now() < end) {
    poll_worker_messages(*app, *h.gui);
    std::this_thread::sleep_for(milliseconds(2));
  }
  // The sleep hook is cleared so that no later fake-clock sleep waits on the gate.
  clock.on_sleep({});
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_EQ(app->status->text, "Schedule \"Keyword Rank Check\" run canceled.");
}

TEST_F(SchedulesTab, UpdateKeepsTheRunsAndAPausedJobsTimer) {
  ScheduleJob& j = add("Launch", "best mic");
  // The two logs are newest first, and `before` keeps them to show that an update leaves runs,
  // counts and the last run time untouched.
  j.run_logs = {run_log(2, {ranked("best mic", 4, 7)}), run_log(1, {ranked("best mic", 7, std::nullopt)})};
  j.runs_completed = 2;
  j.last_run_at = "2025-03-01 09:02:30";
  j.enabled = false;
  // The job is paused, with a next run already in the past. An update must keep both as they are,
  // not compute a new next run.
  j.next_run_rfc3339 = "2025-03-01T08:00:00+00:00";
  const ScheduleJob before = j;

  edit_schedule(*app, "sched_1");
  EXPECT_EQ(app->editing_schedule_id, "sched_1");
  EXPECT_TRUE(has(text(), "Edit Scheduled Multi-Keyword Rank Check"));
  app->schedule_editor.name = "Launch US";
  app->schedule_editor.keywords_text = "best mic\nusb mic";
  // An interval of 0 is saved as 1 minute.
  app->schedule_editor.interval_minutes = 0;
  app->schedule_editor.sort = SortOrder::ViewCount;  // no control of its own: not written back
  ASSERT_TRUE(save_schedule_editor(*app));
  const ScheduleJob& after = app->config.schedules[0];
  EXPECT_EQ(after.name, "Launch US");
  EXPECT_EQ(after.keywords_text, "best mic\nusb mic");
  EXPECT_EQ(after.interval_minutes, 1u);
  EXPECT_EQ(after.run_logs, before.run_logs);
  EXPECT_EQ(after.runs_completed, 2u);
  EXPECT_EQ(after.last_run_at, before.last_run_at);
  EXPECT_EQ(after.sort, SortOrder::Relevance);
  // The paused state and the stored next run stay as they were after the update.
  EXPECT_FALSE(after.enabled);
  EXPECT_EQ(after.next_run_rfc3339, before.next_run_rfc3339);
  EXPECT_FALSE(app->editing_schedule_id);
  EXPECT_EQ(app->status->text, "Schedule updated!");

  // Updating a job deleted meanwhile changes nothing but says the same.
  edit_schedule(*app, "sched_1");
  app->schedule_editor.name = "Renamed";
  // The job is removed between opening it in the editor and saving. The save then finds no job,
  // adds none, and still reports success.
  app->config.schedules.clear();
  ASSERT_TRUE(save_schedule_editor(*app));
  EXPECT_TRUE(app->config.schedules.empty());
  EXPECT_EQ(app->status->text, "Schedule updated!");
}

TEST_F(SchedulesTab, PauseResumeDeleteAndImport) {
  ScheduleJob& j = add("Capped", "q");
  // The job is capped and completed: 3 of 3 runs, disabled, and with no next run.
  j.max_runs = 3;
  j.runs_completed = 3;
  j.enabled = false;
  j.next_run_rfc3339.reset();
  EXPECT_TRUE(has(text(), "Completed (3/3)"));
  // Resuming a completed job raises its cap by one (3 to 4), so it can run again, and puts its
  // next run one hour after the fake clock.
  toggle_schedule(*app, "sched_1");
  EXPECT_TRUE(app->config.schedules[0].enabled);
  EXPECT_EQ(app->config.schedules[0].max_runs, 4u);
  EXPECT_EQ(schedule_next_run(app->config.schedules[0]), clock.now() + minutes(60));
  EXPECT_EQ(app->status->text, "Resumed schedule \"Capped\"");
  EXPECT_TRUE(has(text(), "Runs: 3/4"));
  toggle_schedule(*app, "sched_1");
  EXPECT_FALSE(app->config.schedules[0].enabled);
  EXPECT_EQ(app->status->text, "Paused schedule \"Capped\"");
  // With one keyword the card uses the singular "keyword".
  EXPECT_TRUE(has(text(), "Paused|1 keyword"));
  EXPECT_FALSE(has(text(), "1 keywords"));
  // Pausing is written to disk.
  EXPECT_FALSE(load_config().schedules.at(0).enabled);

  // Import: the target as typed, the trimmed query as a new line.
  app->query = "  usb mic ";
  app->target_input = " https://youtu.be/dQw4w9WgXcQ";
  // With an empty keyword list, the trimmed query becomes the whole list. With keywords already
  // present, it is added as a new line.
  import_search_into_editor(*app);
  EXPECT_EQ(app->schedule_editor.keywords_text, "usb mic");
  EXPECT_EQ(app->schedule_editor.target_input, " https://youtu.be/dQw4w9WgXcQ");
  app->schedule_editor.keywords_text = "best mic";
  import_search_into_editor(*app);
  EXPECT_EQ(app->schedule_editor.keywords_text, "best mic\nusb mic");
  // The editor's preview shows the video ID read from the imported target.
  EXPECT_TRUE(has(text(), "VIDEO ID: dQw4w9WgXcQ"));

  // Deleting the job being edited leaves the editor for a fresh one.
  edit_schedule(*app, "sched_1");
  // The job is deleted while it is open in the editor, so editing stops and the editor starts over
  // rather than keep the deleted job's name.
  delete_schedule(*app, "sched_1");
  EXPECT_TRUE(app->config.schedules.empty());
  EXPECT_FALSE(app->editing_schedule_id);
  EXPECT_NE(app->schedule_editor.name, "Capped");
  EXPECT_EQ(app->status->text, "Schedule deleted.");
  EXPECT_TRUE(load_config().schedules.empty());
}

TEST_F(SchedulesTab, TheLatestGridShowsEveryKindOfResult) {
  ScheduleJob& j = add("Launch", "a");
  ScheduleKeywordResult error;
  error.query = "broken";
  // The error is 70 'e' characters followed by "TAIL". The grid shows 60 characters, so "TAIL"
  // must not appear.
  error.error = std::string(70, 'e') + "TAIL";
  ScheduleKeywordResult missed;
  missed.query = "missed";
  missed.total_results = 20;
  // A copy of the unranked result with a failed QA check is shown as "Checked" rather than as a
  // miss.
  ScheduleKeywordResult checked = missed;
  checked.query = "checked";
  checked.qa_passed = false;
  ScheduleKeywordResult video;
  // A video opened directly, with no search, is shown as "VIDEO" along with its own title.
  video.query = "(opened directly)";
  video.qa_passed = true;
  video.matched_title = "The video's own title";
  video.matched_url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // The change reads "+3" for a move from 7 to 4, "-3" for a move from 4 to 7, "=" for 5 to 5, and
  // "NEW" when there is no previous rank.
  ScheduleKeywordResult up = ranked("up", 4, 7), down = ranked("down", 7, 4), same = ranked("same", 5, 5),
                        fresh = ranked("fresh", 1, std::nullopt);
  up.qa_passed = true;
  down.qa_summary = "QA failed to run: busy";
  // The title is 70 't' characters followed by "END". The grid keeps 58 characters, so "END" is
  // cut.
  same.matched_title = std::string(70, 't') + "END";
  j.run_logs = {run_log(2, {error, missed, checked, video, up, down, same, fresh})};
  // QA runs every third run, which the card shows as "+ QA EVERY 3 RUNS".
  j.run_qa = true;
  j.qa_every = 3;
  j.target_input = "my video";
  const std::string t = text();
  for (const char* part :
       {"Latest Results \u2014 Run #2 (Manual, 2025-03-01 09:02:30)", "Keyword|Rank|Change|Matched Video|Link|QA",
        "ERROR", "Not in top 20", "Not ranked in scanned results", "Checked", "VIDEO", "The video's own title",
        "#4 / 20", "+3", "-3", "=", "NEW", "QA PASS", "QA FAIL", "QA failed to run: busy", "+ QA EVERY 3 RUNS",
        "Target: my video", "Proxy: UnitedStates", "Fast Request", "Last run: Never"})
    EXPECT_TRUE(has(t, part)) << part;
  EXPECT_TRUE(has(t, std::string(60, 'e')));
  EXPECT_FALSE(has(t, "TAIL"));  // 60 characters of an error
  EXPECT_FALSE(has(t, "END"));   // 58 of a title

  // In a first run there is no change to show.
  EXPECT_EQ(rank_change_text(fresh, 1), "\u2014");
  EXPECT_EQ(rank_change_text(fresh, 2), "NEW");
  EXPECT_EQ(rank_change_text(missed, 2), "\u2014");
}

TEST_F(SchedulesTab, PreviousRunsListFifteenOfTwentyWhenOpened) {
  // Twenty logs are added newest first. Each run whose number is a multiple of 4 holds one empty
  // result. Every other run ranks "a" at n and "b" at n + 3.
  ScheduleJob& j = add("Many", "a");
  for (uint32_t n = 20; n >= 1; --n)
    j.run_logs.push_back(n % 4 ? run_log(n, {ranked("a", n, std::nullopt), ranked("b", n + 3, n)})
                               : run_log(n, {ScheduleKeywordResult{}}));
  std::string t = text();
  EXPECT_TRUE(has(t, "Previous Runs (20 total)"));
  EXPECT_FALSE(has(t, "Run #19 ("));  // closed until opened
  ImGuiWindow* w = scroll();
  ASSERT_TRUE(w);
  // The history header is opened by writing its open state into the window's storage, under its id
  // hashed in the job's id scope, just as a click on it would.
  w->StateStorage.SetInt(ImHashStr("###sched_hist_sched_1", 0, w->GetID("sched_1")), 1);
  t = text();
  // Run 19 ranks both keywords, at 19 and 22, so the best rank is #19. Run 16, a multiple of 4,
  // ranks none of its single result.
  EXPECT_TRUE(has(t, "Run #19 (Scheduled, 2025-03-01 09:19:30) \u2014 2/2 ranked \u00b7 Best #19"));
  EXPECT_TRUE(has(t, "Run #16 (Manual, 2025-03-01 09:16:30) \u2014 0/1 ranked"));
  // Run 20 is shown as the latest, so the list holds runs 19 down to 5, fifteen in all, and run 4
  // is left out.
  EXPECT_TRUE(has(t, "Run #5 ("));
  EXPECT_FALSE(has(t, "Run #4 ("));
}

TEST_F(SchedulesTab, CardButtonsActThroughTheFrame) {
  app->config.provider = Provider::Cloud;
  add("First", "one");
  // Nothing answers on the server address, so a run would end within the click's frames:
  // the pause between this job's two keywords holds it until the running state is seen.
  add("Second", "two\nthree");
  // The gate is held by shared pointer because the sleep hook, which the worker thread calls,
  // keeps its own copy.
  auto gate = std::make_shared<test::Gate>();
  clock.on_sleep([gate] { gate->arrive_and_wait(); });
  h.frame(*app);
  ImGuiWindow* w = scroll();
  ASSERT_TRUE(w);
  // Each card's buttons have ids hashed within the scope of the job's id, so the same label on two
  // cards gives two different ids.
  auto button = [&](const char* job, const char* label) { return ImHashStr(label, 0, w->GetID(job)); };
  // Index 2 skips the intro text and the first card's button.
  const auto run_label = text_at("Run Now", 2);  // after the intro text and the first card
  ASSERT_TRUE(run_label);
  const auto run = h.find_id(*app, button("sched_2", "Run Now"), ImVec2(run_label->x, run_label->y - 2),
                             ImVec2(run_label->x + 40, run_label->y + 12), ImVec2(10, 4));
  ASSERT_TRUE(run);
  h.click(*app, *run);
  // The worker is held at the pause between "two" and "three", so the RUNNING state is seen in a
  // frame.
  EXPECT_TRUE(gate->wait_arrived());
  EXPECT_EQ(app->running_schedule_id, "sched_2");
  EXPECT_TRUE(has(h.frame_text(*app), "RUNNING"));
  // The hook is cleared before the gate opens, so the rest of the run goes on without waiting.
  clock.on_sleep({});
  gate->open();
  const auto end = steady_clock::now() + seconds(30);
  while (app->running_schedule_id && steady_clock::now() < end) {
    poll_worker_messages(*app, *h.gui);
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(app->config.schedules[1].runs_completed, 1u);
  EXPECT_TRUE(has(text(), "Latest Results \u2014 Run #1 (Manual,"));

  h.frame(*app);
  // Index 0 is the first card's Delete button.
  const auto del_label = text_at("Delete", 0);
  ASSERT_TRUE(del_label);
  const auto del = h.find_id(*app, button("sched_1", "Delete"), ImVec2(del_label->x, del_label->y - 2),
                             ImVec2(del_label->x + 30, del_label->y + 12), ImVec2(10, 4));
  ASSERT_TRUE(del);
  h.click(*app, *del);
  ASSERT_EQ(app->config.schedules.size(), 1u);
  EXPECT_EQ(app->config.schedules[0].id, "sched_2");
}

TEST_F(SchedulesTab, TheHeaderPillAndTabCounterFollowTheSchedules) {
  // The top bar reads the wall clock: the schedules' clock is put there too, or the tick would
  // find the next run years ahead of it and bring it back.
  clock.advance(system_clock::now() - clock.now());
  // The next run is 95 seconds away. Some time passes before the frame, so only the prefix "1m 3"
  // is checked.
  add("A", "q").next_run_rfc3339 = format_rfc3339_local(system_clock::now() + seconds(95));
  // A paused job is left out of the tab counter, which therefore reads 1.
  add("B", "q").enabled = false;
  std::string t = text();
  EXPECT_TRUE(has(t, "Schedules (1)"));
  EXPECT_TRUE(has(t, "Next check: 1m 3")) << t;
  // The progress index counts from zero, so index 1 of 4 is shown as "2/4" in both the header pill
  // and the card.
  app->running_schedule_id = "sched_1";
  app->schedule_progress_index = 1;
  app->schedule_progress_total = 4;
  t = text();
  EXPECT_TRUE(has(t, "Running Schedule 2/4"));
  EXPECT_TRUE(has(t, "RUNNING 2/4"));
  // No worker backs this run, so the running id is cleared by hand.
  app->running_schedule_id.reset();
}

TEST(ScheduleCsv, RunsNewestFirstWithTheirFieldsQuotedOnlyWhenNeeded) {
  ScheduleJob j = new_schedule_job();
  j.name = "Launch Video / US";
  // Each character that is not a letter or digit becomes '_'. The space, '/' and space in "Video /
  // US" give three underscores.
  EXPECT_EQ(schedule_csv_file_name(j.name), "velmora_schedule_Launch_Video___US.csv");
  // The 'é' is two bytes in UTF-8, so it gives two underscores, after the one for the space.
  EXPECT_EQ(schedule_csv_file_name("Mic \u00e9"), "velmora_schedule_Mic___.csv");  // each byte of a non-ASCII letter
  ScheduleKeywordResult a = ranked("usb mic, cheap", 4, 7);
  a.target_input = "https://youtu.be/dQw4w9WgXcQ";
  a.matched_title = "A \"quoted\" title";
  a.qa_passed = true;
  a.qa_summary = "All 5 checks passed";
  ScheduleKeywordResult b;
  b.query = "best mic";
  b.error = "Line one\nline two";
  // A previous rank of five billion does not fit in 32 bits. The CSV must show it, and the delta
  // +4999999999, exactly.
  ScheduleKeywordResult c = ranked("far", 1, 5000000000ull);
  c.qa_passed = false;
  j.run_logs = {run_log(2, {a, b}), run_log(1, {c})};
  // Rows are ordered by run, newest first, and follow the order of results within a run. Fields
  // with a comma, a quote or a newline are quoted, with inner quotes doubled. The error row leaves
  // its rank columns empty and shows a total of 0.
  EXPECT_EQ(schedule_csv(j),
            csv_header(kScheduleCsvColumns) + "\n" +
                "Launch Video / US,2,Manual,2025-03-01 09:02:00,2025-03-01 09:02:30,\"usb mic, cheap\","
                "https://youtu.be/dQw4w9WgXcQ,true,4,7,+3,20,\"A \"\"quoted\"\" title\","
                "https://www.youtube.com/watch?v=dQw4w9WgXcQ,Exact Video ID,,1200,PASS,All 5 checks passed\n"
                "Launch Video / US,2,Manual,2025-03-01 09:02:00,2025-03-01 09:02:30,best mic,,false,,,,0,,,,"
                "\"Line one\nline two\",0,,\n"
                "Launch Video / US,1,Scheduled,2025-03-01 09:01:00,2025-03-01 09:01:30,far,,true,1,5000000000,"
                "+4999999999,20,Matched title of far,https://www.youtube.com/watch?v=dQw4w9WgXcQ,Exact Video ID,,1200,"
                "FAIL,\n");
  // Unlike the grid's "=", a delta of zero reads "+0". The first argument is the previous rank, so
  // moving from 4 to 7 reads "-3".
  EXPECT_EQ(rank_delta_text(4, 4), "+0");
  EXPECT_EQ(rank_delta_text(4, 7), "-3");
  EXPECT_EQ(interval_label(60), "Every 1 hour");
  EXPECT_EQ(interval_label(1440), "Every 24 hours (Daily)");
  EXPECT_EQ(interval_label(45), "Every 45 min");
}

TEST_F(SchedulesTab, ExportSaysWhenThereIsNothingAndWhenTheWriteFails) {
  add("Empty", "q");
  // A job with no run logs exports nothing and sets a status message instead.
  export_schedule_csv(*app, "sched_1");
  EXPECT_EQ(app->status->text, "No completed runs to export for this schedule yet.");
  app->config.schedules[0].run_logs = {run_log(1, {ranked("q", 1, std::nullopt)})};
  {
    // A cancelled save dialog is not an error. The dialog is still offered the name built from the
    // job and a CSV filter.
    test::FakeSaveDialog cancel(test::FakeSaveDialog::cancelled());
    export_schedule_csv(*app, "sched_1");
    EXPECT_EQ(cancel.requests.at(0).default_name, "velmora_schedule_Empty.csv");
    EXPECT_EQ(cancel.requests.at(0).filter_name, "CSV");
    EXPECT_FALSE(app->error);
  }
  // The chosen path lies in folders that do not exist, so the write fails and the error carries
  // the "Failed saving CSV: " prefix.
  test::FakeSaveDialog broken(test::FakeSaveDialog::chosen(home.dir() / "no" / "such" / "folder" / "x.csv"));
  export_schedule_csv(*app, "sched_1");
  ASSERT_TRUE(app->error);
  EXPECT_TRUE(app->error->starts_with("Failed saving CSV: ")) << *app->error;
}

TEST_F(SchedulesTab, LoadedJobsGetIdsOfTheirOwn) {
  // The config's folder must exist before the file can be written into it.
  ASSERT_TRUE(create_private_dirs(home.file().parent_path()).ok());
  // The five jobs have, in order: the id sched_1, no id, a repeat of sched_1, an empty id, and no
  // id again.
  ASSERT_TRUE(write_file(home.file(), R"({"schedules": [
      {"id": "sched_1", "name": "a"}, {"name": "no id"}, {"id": "sched_1", "name": "copy"}, {"id": "", "name": "blank"},
      {"name": "no id either"}]})")
                  .ok());
  const AppConfig c = load_config();
  ASSERT_EQ(c.schedules.size(), 5u);
  // The first job keeps the id it was loaded with. The others are given new ids, and all five must
  // be distinct "sched_" ids.
  EXPECT_EQ(c.schedules[0].id, "sched_1");
  std::set<std::string> ids;
  for (const ScheduleJob& j : c.schedules) {
    EXPECT_TRUE(j.id.starts_with("sched_")) << j.id;
    ids.insert(j.id);
  }
  EXPECT_EQ(ids.size(), 5u);
}

// The editor's combo boxes show their whole choice, at 100 % and at 150 %.
TEST_F(SchedulesTab, EveryComboBoxShowsItsWholeChoice) {
  // Each choice holds editor settings and the three labels its combo boxes must show in full.
  struct Choice {
    RequestMode mode;
    uint64_t minutes;
    const char* proxy;
    std::vector<const char*> shown;
  } choices[] = {
      {RequestMode::Browser, 1440, "Auto", {"Full Browser (JS)", "Every 24 hours (Daily)", "Auto (Any Proxy)"}},
      {RequestMode::Request, 720, "UnitedKingdom", {"Fast Request", "Every 12 hours", "United Kingdom"}},
  };
  for (float scale : {1.f, 1.5f}) {
    h.gui->set_content_scale(scale);
    ImGui::GetIO().DisplaySize = ImVec2(1240 * scale, 3000);
    for (const Choice& c : choices) {
      app->schedule_editor.request_mode = c.mode;
      app->schedule_editor.interval_minutes = c.minutes;
      app->schedule_editor.proxy_country = c.proxy;
      // Several frames are drawn after the settings change before the text is read.
      for (int i = 0; i < 3; ++i) h.frame(*app);
      const std::string shown = text();
      for (const char* label : c.shown) EXPECT_TRUE(has(shown, label)) << label << " at " << scale << "\n" << shown;
    }
  }
  // The content scale is returned to 100% after the loop.
  h.gui->set_content_scale(1.f);
}

}  // namespace
}  // namespace vm
