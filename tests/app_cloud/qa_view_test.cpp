// Headless frames of the QA report view, the QA Checks tab, the target's QA box and the
// Settings card: what each shows for passed, failed and warned checks, with a screenshot,
// without one, while a fetch or a check runs; and what their buttons do.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>

#include "../app/harness.h"
#include "../app/layout.h"
#include "../app/press.h"
#include "app/pump.h"
#include "app/widgets.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/qa_screenshot.h"
#include "app_cloud/qa_tab.h"
#include "app_cloud/qa_view.h"
#include "fake.h"
#include "platform/explorer.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::has;

// Builds a report with four checks: a passing one, one whose status follows passed, a "warn", and
// a custom one with status "Pass". The view shows that last one as INFO, since only the lower-case
// form counts as a pass. An elapsed_ms of 12345 shows as "12.3s".
QaReport sample(int64_t id, std::string video_id, bool passed) {
  QaReport r;
  r.id = id;
  r.video_id = std::move(video_id);
  r.title = fmt::format("Sample video {}", id);
  r.channel = "Lofi Girl";
  r.subscribers = "14.2M subscribers";
  r.likes = "1,204";
  r.query = "lofi beats";
  r.rank = 3;
  r.opened_from = "search";
  r.passed = passed;
  r.created_at = "2025-03-14T10:26:53Z";
  r.elapsed_ms = 12345;
  r.source = "youtube";
  r.checks = {{"video", "Video player", "pass", "The player loaded."},
              {"subscribe", "Subscribe button", passed ? "pass" : "fail", "Subscribe check detail."},
              {"like", "Like button", "warn", "The like button is hidden on this video."},
              {"custom", "Ad check", "Pass", "Shown as information."}};
  return r;
}

class QaView : public ::testing::Test {
 protected:
  // The hooks are reset before app_cloud installs its own so that each test starts from the same
  // set. The file browser launcher is replaced so that clicks are recorded in opened instead of
  // starting a program.
  void SetUp() override {
    reset_app_hooks();
    install_app_cloud();
    app = create_app(*h.gui);
    app->config.auth_token = "test-token";  // signed in; nothing here reaches a server
    app->config.api_url = "http://127.0.0.1:9";
    app->active_tab = MainTab::QaChecks;
    set_explorer_launcher([this](const std::string& p) {
      opened.push_back(p);
      return ok_status();
    });
  }
  // The launcher captures this, so an empty one is set back before the fixture goes away and no
  // later caller reaches a destroyed fixture.
  void TearDown() override { set_explorer_launcher({}); }

  // A real screenshot file of ours for the report.
  std::string write_screenshot(QaReport& r) {
    // The fake server's base64 for the video id is saved for real, so the returned path is an own
    // path with a file behind it. On failure the expectation fails and an empty path comes back.
    r.screenshot = server::fake_screenshot_base64(r.video_id);
    auto saved = save_qa_screenshot(r);
    EXPECT_TRUE(saved.ok());
    return saved.ok() ? *saved : std::string();
  }
  // Takes the first active window whose name starts with the prefix and parks the mouse
  // off-screen. It then draws one frame so that no hover from an earlier step shifts the layout.
  // Finally it builds the widget id the way Dear ImGui chains ids: each part hashed with the
  // previous id as seed, starting from the window's id.
  std::optional<ImVec2> find(const char* window_prefix, std::initializer_list<std::string_view> path) {
    ImGuiWindow* w = nullptr;
    for (ImGuiWindow* x : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(x->Name).starts_with(window_prefix) && x->Active && !w) w = x;  // the parent first
    if (!w) return std::nullopt;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no hover left over from before
    h.frame(*app);
    ImGuiID id = w->ID;
    for (std::string_view part : path) id = ImHashStr(part.data(), part.size(), id);
    // The harness searches the window's rectangle in steps of 8 by 5 pixels for a point where that
    // id is hovered.
    return h.find_id(*app, id, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), ImVec2(8, 5));
  }
  // Whether the widget under the point is disabled (one frame).
  bool disabled_at(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    h.frame(*app);
    // Dear ImGui sets HoveredIdDisabled when the item under the mouse is disabled, so the answer
    // needs the frame just drawn with the mouse at the point.
    return ImGui::GetCurrentContext()->HoveredIdDisabled;
  }
  // The id scope of one report's detail, for example "qa_report_6_" followed by the video id;
  // find() relies on the view pushing this scope around each report's widgets.
  static std::string report_scope(const QaReport& r) { return fmt::format("qa_report_{}_{}", r.id, r.video_id); }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
  std::vector<std::string> opened;
};

TEST_F(QaView, AReportShowsItsVerdictBadgesMetaLineAndChecks) {
  QaReport r = sample(5, "dQw4w9WgXcQ", true);
  r.user_email = "client@example.test";
  r.shorts = true;
  r.page_error = "The description did not load.";
  app->config.qa_reports = {r};
  // The email, the Short badge and the page error appear only because this test sets them;
  // sample() leaves them empty.
  const std::string text = h.frame_text(*app);
  for (const char* part : {"QA PASSED", "SHORT", "Clicked from search", "client@example.test", "Sample video 5",
                           "Lofi Girl", "14.2M subscribers", "1,204 likes", "\"lofi beats\" rank #3",
                           "2025-03-14 10:26", "12.3s", "Open on YouTube", "Re-run QA", "Video player",
                           "The player loaded.", "WARN", "INFO", "Ad check", "The description did not load."})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  EXPECT_TRUE(has(text, "Open on YouTube|Re-run QA"));  // no screenshot button between
  EXPECT_FALSE(has(text, "Download Screenshot"));  // no id-less fetch offered without has_screenshot

  r.passed = false;
  // With opened_from set to "Search" in capitals the view shows "Opened directly", so only the
  // exact lower-case value counts as clicked from search.
  r.opened_from = "Search";
  r.title.clear();
  r.query.clear();
  r.created_at.clear();
  app->config.qa_reports = {r};
  const std::string failed = h.frame_text(*app);
  EXPECT_TRUE(has(failed, "QA FAILED"));
  EXPECT_TRUE(has(failed, "Opened directly"));
  // With the title cleared, the video id is shown in its place; with no query, the rank part is
  // left out.
  EXPECT_TRUE(has(failed, "dQw4w9WgXcQ"));  // the id stands in for the title
  EXPECT_FALSE(has(failed, "rank #"));
  EXPECT_TRUE(has(failed, "FAIL"));
}

TEST(QaViewTexts, MetaLineAndBadges) {
  QaReport r = sample(1, "dQw4w9WgXcQ", true);
  // The separator is two spaces, a middle dot and two spaces.
  const std::string d = "  \u00b7  ";
  EXPECT_EQ(qa_report_meta_line(r),
            "Lofi Girl" + d + "14.2M subscribers" + d + "1,204 likes" + d + "\"lofi beats\" rank #3" + d +
                "2025-03-14 10:26" + d + "12.3s");
  // Empty channel, subscribers, likes and query drop out of the line, but the date keeps its slot
  // even when empty, so the line becomes one separator followed by "0.0s".
  r.channel.clear(), r.subscribers.clear(), r.likes.clear(), r.query.clear(), r.created_at.clear();
  r.elapsed_ms = 0;
  EXPECT_EQ(qa_report_meta_line(r), d + "0.0s");  // the empty date keeps its place
  // Only the date and the hours and minutes after the "T" are kept; seconds, fractions and zone
  // letters are dropped. With nothing after the "T", the result ends in a space.
  EXPECT_EQ(qa_report_date("2025-03-14T10:26:53.123ZZ"), "2025-03-14 10:26");
  EXPECT_EQ(qa_report_date("2025-03-14TZ"), "2025-03-14 ");
  const Palette p = palette_for(true);
  EXPECT_EQ(qa_status_badge(p, "pass").label, "PASS");
  EXPECT_EQ(qa_status_badge(p, "fail").fill, p[20]);
  EXPECT_EQ(qa_status_badge(p, "warn").text, p[19]);
  EXPECT_EQ(qa_status_badge(p, "Pass").label, "INFO");
  EXPECT_EQ(qa_status_badge(p, "").fill, p[3]);
  // 60 seconds shows as "(1:00)"; 3 is raised to 5, giving "(0:05)"; 5000 is held at fifteen
  // minutes, giving "(15:00)".
  EXPECT_EQ(watch_time_text(60), "(1:00)");
  EXPECT_EQ(watch_time_text(3), "(0:05)");
  EXPECT_EQ(watch_time_text(5000), "(15:00)");
}

TEST_F(QaView, TheScreenshotIsDrawnOnceLoadedAndOpensInTheFileBrowser) {
  QaReport r = sample(6, "dQw4w9WgXcQ", true);
  const std::string path = write_screenshot(r);
  r.screenshot_error = "an older failure";
  app->config.qa_reports = {r};
  const int before = h.textures->created;
  // settle_screenshots drives the decode to completion, after which there is one more texture.
  // Three further frames create none, so the loaded texture is kept and reused.
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  std::string text = h.frame_text(*app);
  EXPECT_EQ(h.textures->created, before + 1);
  EXPECT_TRUE(has(text, "Open Screenshot"));
  // An error stored from before is not shown once the picture is there.
  EXPECT_FALSE(has(text, "Screenshot: an older failure"));  // the picture is there instead
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_EQ(h.textures->created, before + 1);

  auto at = find("velmora_central/qa_detail", {report_scope(r), "Open Screenshot"});
  ASSERT_TRUE(at);
  // The click reaches the recording launcher with the report's own saved path.
  h.click(*app, *at);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], path);

  // A click on the picture opens it too.
  auto shot = find("velmora_central/qa_detail", {report_scope(r), "qa_screenshot"});
  ASSERT_TRUE(shot);
  h.click(*app, *shot);
  EXPECT_EQ(opened.size(), 2u);
}

// The picture decodes on a worker: the report is drawn at once with a spinner where the
// picture goes, at the picture's size, so nothing below it moves when it arrives.
TEST_F(QaView, TheScreenshotDecodesBehindASpinnerThatHoldsItsPlace) {
  QaReport r = sample(6, "dQw4w9WgXcQ", true);
  const std::string path = write_screenshot(r);
  app->config.qa_reports = {r};
  const int before = h.textures->created;
  const std::string text = h.frame_text(*app);
  // The report's text is drawn on the first frame while the slot is only Decoding and no texture
  // exists, so the decode does not run on the drawing thread.
  EXPECT_TRUE(has(text, "Video player"));  // the report is there already
  EXPECT_EQ(app->qa_screenshot_textures.slots.at(path).state, ShotState::Decoding);
  EXPECT_EQ(h.textures->created, before);  // nothing decoded on this thread
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_EQ(app->qa_screenshot_textures.slots.at(path).state, ShotState::Ready);
  EXPECT_EQ(h.textures->created, before + 1);
  ImGuiWindow* pane = test::Headless::window_like("qa_detail");
  ASSERT_TRUE(pane);
  // The pane's content height with the picture shown, kept to compare with the placeholder's
  // height later.
  const float shown_height = pane->ContentSize.y;
  EXPECT_TRUE(find("velmora_central/qa_detail", {report_scope(r), "qa_screenshot"}));

  // Shown again while another decode holds the worker: the spinner's place is the picture's.
  app->qa_screenshot_textures.drop(path);
  // Marking the decoder as busy keeps the dropped path Waiting, so the following frames show the
  // placeholder instead of a picture.
  app->qa_screenshot_textures.decoding = 999;
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_EQ(app->qa_screenshot_textures.slots.at(path).state, ShotState::Waiting);
  // The placeholder takes the picture's height, so the content below does not move when the
  // picture arrives.
  EXPECT_EQ(pane->ContentSize.y, shown_height);
  EXPECT_TRUE(find("velmora_central/qa_detail", {report_scope(r), "qa_screenshot"}));  // clickable as well
  // Clearing the busy marker lets settle_screenshots decode the waiting path.
  app->qa_screenshot_textures.decoding.reset();
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  EXPECT_EQ(app->qa_screenshot_textures.slots.at(path).state, ShotState::Ready);
}

// A picture above the pixel budget is not decoded; the report says why and still offers
// the file itself.
TEST_F(QaView, AScreenshotAboveThePixelBudgetSaysWhyInsteadOfDecoding) {
  QaReport r = sample(7, "dQw4w9WgXcQ", true);
  // The name has the own form and lies in the folder, so only the picture's size can stop the
  // decode.
  r.screenshot_path = path_to_utf8(qa_screenshots_dir() / "dQw4w9WgXcQ_20250314_102653_7.png");
  // An 8192 x 8192 header and no pixels: 45 bytes that would ask for 256 MiB.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x20\0\0\0\x20\0\x08\x06\0\0\0\0\0\0\0", 33);
  png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  fs::create_directories(qa_screenshots_dir());
  ASSERT_TRUE(write_file_atomic(path_from_utf8(r.screenshot_path), png).ok());
  app->config.qa_reports = {r};
  const int before = h.textures->created;
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  // 8192 × 8192 is 67,108,864 pixels, above the 4096 × 4096 = 16,777,216 the view decodes, so the
  // header alone decides.
  EXPECT_TRUE(has(text, "Screenshot: not shown here: it is 8192 \u00d7 8192 pixels, more than the 16.8 million "
                        "(4096 \u00d7 4096) this view decodes, to keep memory use low. \"Open Screenshot\" shows it "
                        "full size."))
      << text;
  EXPECT_TRUE(has(text, "Open Screenshot"));
  // The size is judged from the header before any worker starts, and no texture is made.
  EXPECT_FALSE(app->qa_screenshot_textures.decoding);  // no worker was started
  EXPECT_EQ(h.textures->created, before);
}

TEST_F(QaView, AMissingOrForeignFileShowsTheErrorAndIsNotReadAgainEveryFrame) {
  QaReport r = sample(7, "dQw4w9WgXcQ", false);
  r.screenshot_path = path_to_utf8(qa_screenshots_dir() / "dQw4w9WgXcQ_20250314_102653_7.png");
  r.screenshot_error = "Could not save screenshot: disk full";
  app->config.qa_reports = {r};
  const int before = h.textures->created;
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Screenshot: Could not save screenshot: disk full"));
  ASSERT_TRUE(app->qa_screenshot_textures.slots.count(r.screenshot_path));
  // A file that cannot be read leaves its slot Gone, which keeps the following frames from reading
  // it again.
  EXPECT_EQ(app->qa_screenshot_textures.slots.at(r.screenshot_path).state, ShotState::Gone);

  // The file turns up: the failure stays remembered until a report for the path arrives.
  QaReport again = r;
  again.screenshot = server::fake_screenshot_base64(r.video_id);
  fs::create_directories(qa_screenshots_dir());
  ASSERT_TRUE(write_file_atomic(path_from_utf8(r.screenshot_path), *decode_base64(again.screenshot)).ok());
  // A frame drawn after the file appears still creates no texture. The Gone slot stays until
  // store_qa_report brings a report for the path, which lets the next settle decode it.
  h.frame(*app);
  EXPECT_EQ(h.textures->created, before);
  again.screenshot.clear();
  store_qa_report(*app, again);
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  EXPECT_EQ(h.textures->created, before + 1);

  // A path that is not ours is neither read nor offered.
  QaReport foreign = sample(8, "dQw4w9WgXcQ", false);
  foreign.screenshot_path = path_to_utf8(home.dir() / "elsewhere.png");
  ASSERT_TRUE(write_file_atomic(home.dir() / "elsewhere.png", *decode_base64(server::fake_screenshot_base64("x"))).ok());
  // A real PNG outside the folder is still not loaded: no texture is added and no screenshot
  // button is drawn.
  app->config.qa_reports = {foreign};
  text = h.frame_text(*app);
  EXPECT_EQ(h.textures->created, before + 1);
  EXPECT_TRUE(has(text, "Open on YouTube|Re-run QA"));  // no screenshot button between
}

TEST_F(QaView, WhileAFetchOrACheckRunsTheirButtonsRest) {
  QaReport r = sample(9, "dQw4w9WgXcQ", true);
  r.has_screenshot = true;
  app->config.qa_reports = {r};
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Download Screenshot"));
  EXPECT_TRUE(find("velmora_central/qa_detail", {report_scope(r), "Download Screenshot"}));

  // While a fetch is loading, the download button stays drawn in its place but is disabled;
  // clearing the flag enables it on the next frame.
  app->qa_report_loading = true;
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Download Screenshot"));
  auto at = find("velmora_central/qa_detail", {report_scope(r), "Download Screenshot"});
  ASSERT_TRUE(at);
  EXPECT_TRUE(disabled_at(*at));
  app->qa_report_loading = false;
  EXPECT_FALSE(disabled_at(*at));
  app->qa_report_loading = true;

  // A video with a check in flight loses its Re-run button and shows "starting" until a progress
  // text exists for it.
  app->qa_in_flight.insert(r.video_id);
  text = h.frame_text(*app);
  EXPECT_FALSE(has(text, "Re-run QA"));
  EXPECT_TRUE(has(text, "Checking dQw4w9WgXcQ: starting"));
  app->qa_progress[r.video_id] = "Opening the video";
  EXPECT_TRUE(has(h.frame_text(*app), "Checking dQw4w9WgXcQ: Opening the video"));

  // A report with no id offers no fetch.
  r.id = 0;
  app->qa_report_loading = false;
  app->config.qa_reports = {r};
  EXPECT_FALSE(has(h.frame_text(*app), "Download Screenshot"));
}

TEST_F(QaView, TheTabListsReportsWithTheirLinesAndKeepsTheSelection) {
  std::string text = h.frame_text(*app);
  // With no reports the list shows zero counts and an empty message and hides Clear List, while
  // the folder button is still drawn.
  EXPECT_TRUE(has(text, "0 reports"));
  EXPECT_TRUE(has(text, "0 passed"));
  EXPECT_FALSE(has(text, "Clear List"));
  EXPECT_TRUE(has(text, "No QA checks yet."));
  EXPECT_TRUE(has(text, "Open Screenshot Folder"));

  QaReport google = sample(3, "googleVid01", true);
  google.source = "google";
  // A google_rank of 0 shows as "not found"; 4 shows as "#4".
  google.google_rank = 0;
  QaReport plain = sample(2, "plainVid001", false);
  plain.query.clear();
  QaReport ranked = sample(1, "rankedVid01", true);
  ranked.source = "google";
  ranked.google_rank = 4;
  app->config.qa_reports = {google, plain, ranked};
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "3 reports"));
  EXPECT_TRUE(has(text, "2 passed"));
  EXPECT_TRUE(has(text, "Clear List"));
  EXPECT_TRUE(has(text, "Google Short videos \u00b7 \"lofi beats\" \u00b7 not found"));
  EXPECT_TRUE(has(text, "Google Short videos \u00b7 \"lofi beats\" \u00b7 #4"));
  EXPECT_TRUE(has(text, "2025-03-14 10:26"));
  // No query gives an empty list line; a search report gives the quoted query followed by its
  // rank.
  EXPECT_EQ(qa_list_line(plain), "");
  EXPECT_EQ(qa_list_line(sample(1, "x", true)), "\"lofi beats\" \u00b7 #3");
  // With nothing chosen yet, the detail shows the first stored report.
  EXPECT_EQ(qa_detail_report(*app), &app->config.qa_reports[0]);

  // A click on the second row selects it; the detail follows.
  const int row = 1;
  // The row's id hashes the int row under the list window's id, then "qa_row" under that. These
  // are the ids Dear ImGui makes when rows push their index before the label.
  ImGuiID id = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).starts_with("velmora_central/qa_list"))
      id = ImHashStr("qa_row", 0, ImHashData(&row, sizeof row, w->ID));
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).starts_with("velmora_central/qa_list")) list = w;
  ASSERT_TRUE(list);
  // Only the list window's first 300 × 400 pixels are searched, in steps of 20 by 8.
  auto at = h.find_id(*app, id, list->Pos, ImVec2(list->Pos.x + 300, list->Pos.y + 400), ImVec2(20, 8));
  ASSERT_TRUE(at);
  h.click(*app, *at);
  EXPECT_EQ(app->selected_qa_report, 1u);
  EXPECT_EQ(qa_detail_report(*app)->id, 2);

  // New reports in front: the same report stays selected.
  QaReport fresh = sample(10, "freshVid001", true);
  // The new report goes in front, so the selection moves from 1 to 2 and still points at the
  // report with id 2.
  store_qa_report(*app, fresh);
  EXPECT_EQ(app->selected_qa_report, 2u);
  EXPECT_EQ(qa_detail_report(*app)->id, 2);

  // A position past the end shows the last report.
  app->selected_qa_report = 40;
  EXPECT_EQ(qa_detail_report(*app)->id, 1);

  // "Clear List": nothing stored, nothing selected, files stay.
  QaReport with_file = sample(11, "fileVid0001", true);
  const std::string path = write_screenshot(with_file);
  app->config.qa_reports.push_back(with_file);
  // The list is emptied in memory and in the saved configuration, and the selection is unset,
  // while the screenshot files stay on disk.
  clear_qa_list(*app);
  EXPECT_TRUE(app->config.qa_reports.empty());
  EXPECT_FALSE(app->selected_qa_report);
  EXPECT_TRUE(load_config().qa_reports.empty());
  EXPECT_TRUE(fs::exists(path_from_utf8(path)));
}

TEST_F(QaView, AtTheSmallestSizeRunningChecksWrapInsteadOfRunningOffTheWindow) {
  // The smallest size the tests use. Three running checks with long progress texts must each be
  // drawn in full, and both buttons must stay visible.
  ImGui::GetIO().DisplaySize = ImVec2(920, 620);
  app->config.qa_reports = {sample(1, "dQw4w9WgXcQ", true)};
  app->qa_in_flight = {"aaaaaaaaaaa", "bbbbbbbbbbb", "ccccccccccc"};
  for (const auto& id : app->qa_in_flight) app->qa_progress[id] = "Opening the YouTube results page";
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  for (const auto& id : app->qa_in_flight)
    EXPECT_TRUE(has(text, fmt::format("Checking {}: Opening the YouTube results page", id))) << text;
  EXPECT_TRUE(has(text, "Open Screenshot Folder"));
  EXPECT_TRUE(has(text, "Clear List"));
}

TEST_F(QaView, TheFolderButtonsMakeTheFolderAndOpenIt) {
  h.frame(*app);
  auto at = find("velmora_central", {"Open Screenshot Folder"});
  ASSERT_TRUE(at);
  // The folder button makes the folder if needed before handing its path to the launcher.
  h.click(*app, *at);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], path_to_utf8(qa_screenshots_dir()));
  EXPECT_TRUE(fs::is_directory(qa_screenshots_dir()));

  // A failing file browser: its text in the banner.
  set_explorer_launcher([](const std::string&) { return Status<>(fail("xdg-open could not be started")); });
  // When the launcher fails, its text is put in app->error after the folder's path.
  h.click(*app, *at);
  EXPECT_EQ(app->error, fmt::format("Could not open {}: xdg-open could not be started",
                                    path_to_utf8(qa_screenshots_dir())));
}

TEST_F(QaView, TheSettingsCardSavesOnceWhenAnOptionChanges) {
  // The Settings tab is reduced to the QA section inside a card, so every text found belongs to
  // that section.
  set_tab_body(MainTab::Settings, [](App& a, GuiContext& g, const Palette& p) {
    begin_frame(card_style(p));
    app_hooks().settings_qa_section(a, g, p);
    end_frame();
  });
  app->active_tab = MainTab::Settings;
  app->config.qa_watch = false;
  std::string text = h.frame_text(*app);
  for (const char* part : {"QA Checks", "Run a QA check automatically when Search & Finder finds the target",
                           "Open the video by clicking it on the search results page (like a real viewer)",
                           "Also run QA for every found target in Batch Tracker runs", "Watch video",
                           "Screenshots:", "Open Folder"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  // The Whole video choice and the watch length appear only while qa_watch is on.
  EXPECT_FALSE(has(text, "Whole video"));
  EXPECT_TRUE(has(text, path_to_utf8(qa_screenshots_dir())));

  app->config.qa_watch = true;
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Whole video"));
  EXPECT_TRUE(has(text, "(1:00)"));
  EXPECT_TRUE(has(text, "up to 15 min per check"));

  auto whole = find("velmora_central/settings_scroll", {"Whole video"});
  ASSERT_TRUE(whole);
  // Reading the saved configuration before and after the click shows that the change is written to
  // disk, not only to app->config.
  ASSERT_FALSE(load_config().qa_watch_full);
  h.click(*app, *whole);
  EXPECT_TRUE(app->config.qa_watch_full);
  EXPECT_TRUE(load_config().qa_watch_full);
  // Choosing the whole video removes the one-minute length text.
  EXPECT_FALSE(has(h.frame_text(*app), "(1:00)"));
}

TEST_F(QaView, TheTargetBoxShowsTheCheckAndLeadsToTheReport) {
  VideoResult v;
  v.position = v.rank = 1;
  v.video_id = "dQw4w9WgXcQ";
  v.title = "Never Gonna Give You Up";
  v.url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  app->results = {v};
  app->last_query = "rick";
  app->target_input = "dQw4w9WgXcQ";
  app->active_tab = MainTab::Search;
  std::string text = h.frame_text(*app);
  // A target found in the results with no report yet shows the not-checked text and the Run
  // button.
  EXPECT_TRUE(has(text, "QA CHECK"));
  EXPECT_TRUE(has(text, "Not checked yet \u2014 QA clicks the video and confirms subscribe, like and play are showing."));
  EXPECT_TRUE(has(text, "Run QA Check"));
  EXPECT_TRUE(has(text, "Watch video"));

  app->qa_in_flight.insert(v.video_id);
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Opening the video in a cloud browser, checking the page and taking a screenshot\u2026"));
  // The watch options keep their place, disabled while the check runs.
  test::Pointer press(h, *app);
  // The watch options stay drawn while the check runs but cannot be pressed.
  EXPECT_TRUE(press.disabled("Watch video"));
  app->qa_progress[v.video_id] = "Checking the player and buttons";
  EXPECT_TRUE(has(h.frame_text(*app), "Checking the player and buttons"));
  app->qa_in_flight.clear();
  app->qa_progress.clear();

  QaReport older = sample(20, "someOther01", true);
  QaReport r = sample(21, v.video_id, false);
  write_screenshot(r);
  // The box shows the failed report for the target's video, not the passed one for another video,
  // and the custom Ad check is left out of its list.
  app->config.qa_reports = {older, r};
  text = h.frame_text(*app);
  for (const char* part : {"FAILED", "Video", "Subscribe", "Like", "1,204 likes", "Re-run QA", "View QA Report",
                           "Open Screenshot"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  EXPECT_FALSE(has(text, "Ad check"));

  // A likes count as long as the server may send is cut at the box's edge, at every size.
  app->config.qa_reports[1].likes.clear();
  while (app->config.qa_reports[1].likes.size() < 290) app->config.qa_reports[1].likes += "1234567 ";
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    // At each window size, the drawn run of that text must end in an ellipsis where it is cut at
    // the box's edge.
    EXPECT_TRUE(test::drawn_run(h.frame_text(*app), "1234567 1234567").ends_with("\u2026"));
  }
  app->config.qa_reports[1].likes = "1,204";
  ImGui::GetIO().DisplaySize = test::kOpeningSize;

  // The button switches to the QA Checks tab and selects index 1, where the target's report sits
  // in qa_reports.
  ASSERT_TRUE(press.click("View QA Report"));
  EXPECT_EQ(app->active_tab, MainTab::QaChecks);
  EXPECT_EQ(app->selected_qa_report, 1u);
  EXPECT_EQ(qa_detail_report(*app)->id, 21);
}

}  // namespace
}  // namespace vm
