#pragma once
// The whole state of the window, owned by the GUI thread. Workers get copies of what they
// need and report back through the channel; nothing here is locked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/admin_state.h"
#include "app/batch_state.h"
#include "app/channel.h"
#include "app/gui_context.h"
#include "app/history_view.h"
#include "app/image.h"
#include "app/messages.h"
#include "app/research_state.h"
#include "app/results_cache.h"
#include "app/screenshot_cache.h"
#include "app/thumbnail_cache.h"
#include "app/worker.h"
#include "cloud/qa_job.h"
#include "config/app_config.h"
#include "youtube/video.h"

namespace vm {

enum class MainTab : uint8_t { Search, Schedules, Batch, History, Research, QaChecks, Admin, Settings };

struct StatusLine {
  std::string text;
  SteadyClock::time_point set_at;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Where a close of the window stands. Settling: asked for, waiting for the saves on their way;
// Asking: a change is not saved and the window asks what to do; Retrying: its Retry is saving
// (or reading the file first); Closed: the window may go.
enum class CloseStage : uint8_t { Open, Settling, Asking, Retrying, Closed };

// Where what a save left out is told: the error banner, or the status line on a screen that
// draws no banner (History).
enum class SaveNotice : uint8_t { Banner, StatusLine };

struct App {
  AppConfig config;

  // Logos of the two themes; absent when a picture did not decode.
  std::optional<TextureHandle> dark_logo;
  std::optional<TextureHandle> light_logo;

  // The result rows' thumbnails, within their budget.
  ThumbnailCache thumbnails;

  // Search tab.
  std::string query;
  std::string target_input;
  std::string results_filter;
  std::string last_query;
  std::vector<VideoResult> results;
  // Raised whenever `results` is replaced, so that what is worked out from the list is
  // made again without comparing the whole list every frame.
  uint64_t results_version = 0;
  std::optional<std::string> jump_to_video;
  SortOrder sort_order = SortOrder::Relevance;      // in memory only
  UploadFilter upload_filter = UploadFilter::AnyTime;  // in memory only
  bool search_busy = false;
  // The last search failed: the results on screen are an earlier search's, which the
  // target is not judged against. A successful search ends it.
  bool search_failed = false;
  std::optional<SteadyClock::time_point> search_started;
  std::optional<RequestDiagnostics> last_diagnostics;
  // What the results list works out once per change, not every frame.
  ResultsView results_view;

  // What the user is told: the banner and the status line.
  std::optional<std::string> error;
  std::optional<StatusLine> status;
  // What the banner's failure answers, and that text: the action's next success takes it
  // away (only while the banner still shows that text). A failure that got no reply through
  // answers the server itself, which any later success answers; the settings file's failures
  // are not the session's and outlive a sign-out; any other banner text is the session's.
  struct ActionError {
    std::string action;
    std::string text;
  };
  std::optional<ActionError> action_error;
  // Set while every save is held back because the settings file could not be read (or not
  // be moved aside); its banner offers Retry. `config_rereading` while a read is on its way.
  std::optional<ConfigSavesHeld> config_held;
  bool config_rereading = false;
  // The record and the session as they stood when saves were first held back: what changed
  // since is the user's, and a read that works applies it on top of the file's record
  // (merge_config_changes). A session moved on since is the user's too, whole, even when its
  // token ended as it began (signed in, then out).
  struct HeldBase {
    AppConfig config;
    uint64_t session = 0;
  };
  std::optional<HeldBase> config_held_base;
  // A save of the settings asked for in this frame (save_app_config), made once at its end
  // (commit_app_config_save), however many changes asked: the record is large.
  std::optional<SaveNotice> save_wanted;
  // Set by update() while a frame runs; a save asked for outside one is made at once.
  bool in_frame = false;
  // The last save failed: what the banner says (with Retry), and when it is tried again by
  // itself. Cleared when a save succeeds. A save refused as too large for the file is tried
  // again only with the next change, and its banner offers no Retry.
  struct SaveFailure {
    std::string text;
    SteadyClock::time_point retry_at;
    bool too_large = false;
  };
  std::optional<SaveFailure> save_failure;
  // Closing the window (request_close): a change that is not on disk keeps it open and asks.
  CloseStage close_stage = CloseStage::Open;
  SteadyClock::time_point close_asked_at;

  // Account and sign-in.
  std::optional<Me> account;
  // Why the last account load failed, shown in the account card while no account is
  // loaded; a press of Refresh clears it and shows the load again.
  std::optional<std::string> account_error;
  // Account loads on their way, and whether the figures are to be loaded again once none
  // is: every counted action's result asks for that (see counts_toward_usage), so a run of
  // results costs one load at a time, never one per frame.
  uint32_t account_loads = 0;
  bool account_reload_wanted = false;
  std::string sign_in_email;
  std::string sign_in_password;
  std::optional<std::string> sign_in_error;
  std::optional<std::string> sign_in_notice;
  bool sign_in_busy = false;
  bool show_server_field = false;

  // Settings inputs: password change and own keys.
  std::string current_password;
  std::string new_password;
  bool password_busy = false;
  std::string own_key_input;
  std::string dfs_login_input;
  std::string dfs_password_input;
  bool own_key_busy = false;
  bool dfs_key_busy = false;

  // QA checks.
  std::set<std::string> qa_in_flight;
  std::map<std::string, std::string> qa_progress;
  QaJobTiming qa_job_timing;  // tests only: the started checks' clock and pauses
  // Pending QA jobs (config.pending_qa_jobs) that a worker polls or looks at now.
  std::set<std::string> qa_jobs_watched;
  int qa_tab_frame = -1;  // the last frame that drew the QA Checks tab
  // Screenshots by file path, decoded on workers and kept within a byte budget; a file
  // that did not load is remembered, so the disk is not read again every frame (a new
  // report for the path clears it).
  ScreenshotCache qa_screenshot_textures;
  std::optional<QaReport> opened_qa_report;
  bool qa_report_loading = false;
  std::optional<size_t> selected_qa_report;
  std::map<size_t, QaReport> batch_row_qa_reports;

  // Batch QA.
  std::string batch_qa_links;
  std::string shorts_keyword;
  std::string shorts_link;
  SharedFlag batch_qa_stop = std::make_shared<std::atomic<bool>>(false);
  bool batch_qa_running = false;
  std::vector<BatchQaRow> batch_qa_rows;

  // Research.
  std::string research_query;
  std::string research_country_code = "US";
  std::string research_target_input;
  uint32_t research_top_count = 20;
  bool research_deep = false;
  bool research_busy = false;
  ResearchView research_view = ResearchView::CompetitorAnalysis;
  std::optional<ResearchReport> research_report;
  std::vector<ResearchReport> research_history;
  bool research_history_requested = false;
  std::string keyword_list_text;
  std::string keyword_seed;
  bool keyword_research_busy = false;
  std::optional<KeywordsResult> keywords_result;
  KeywordTablesView keyword_tables;
  ResearchContent research_content;
  std::vector<ResearchReport> admin_research_reports;

  // Admin.
  std::optional<AdminOverview> admin_overview;
  std::vector<AdminUser> admin_users;
  bool admin_busy = false;
  bool admin_loaded = false;
  std::string client_filter;
  ClientForm client_form;
  bool client_editor_open = false;
  std::optional<std::string> editing_client_id;
  std::optional<TempPasswordNotice> temp_password_notice;
  std::optional<std::string> delete_confirm_id;
  std::vector<QaReport> admin_qa_reports;
  bool admin_qa_loading = false;
  std::optional<std::string> selected_client_id;
  std::optional<std::string> devices_client_id;
  std::vector<Device> client_devices;
  // The computer of this very window, whose removal was pressed: it is asked about first,
  // since removing it signs this window out.
  std::optional<int64_t> own_device_remove_asked;
  AdminView admin_view;

  // Batch rank tracker.
  std::string batch_queries;
  std::string batch_default_target;
  bool batch_running = false;
  SharedFlag batch_cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<BatchRow> batch_rows;
  // Moves on at every batch start: a QA check started for a row of an earlier batch must
  // not land on the row of that index in this one.
  uint64_t batch_generation = 0;

  // Schedules.
  ScheduleJob schedule_editor;
  std::optional<std::string> editing_schedule_id;
  std::optional<std::string> running_schedule_id;
  size_t schedule_progress_index = 0;
  size_t schedule_progress_total = 0;
  std::string schedule_progress_text;
  SharedFlag schedule_cancel = std::make_shared<std::atomic<bool>>(false);

  // The History tab's measured cards.
  HistoryView history_view;

  MainTab active_tab = MainTab::Search;

  // Moves on at every sign-in and sign-out. Workers stamp their messages with the value
  // they started under, and the pump lets a reply of an ended session change nothing:
  // a late refusal must not sign out the next user, a late token must not sign back in.
  uint64_t session = 0;

  // The one worker-message channel.
  Sender<Posted<AppMessage>> sender;
  Receiver<Posted<AppMessage>> receiver;
  // Wakes the window for a message that comes without a GuiContext at hand (a failed save).
  std::shared_ptr<Repainter> repainter;

  // A link for a new worker: a sender clone, the repaint handle, the current session and
  // the token the worker's requests are made with.
  WorkerLink<AppMessage> link(GuiContext& gui) const {
    return {sender, gui.repainter(), session, config.auth_token, nullptr};
  }
  // For work whose result belongs to no session (thumbnails from YouTube).
  WorkerLink<AppMessage> unbound_link(GuiContext& gui) const {
    return {sender, gui.repainter(), std::nullopt, std::nullopt, nullptr};
  }
};

// Work that asks the server with the sign-in token: `body` runs on a worker with a
// connection to the server (its address as set now, the link's token) and the link. When
// the server refuses it because a password change replaced the token meanwhile, the
// pump sends it once more with the current token; only a refusal of that one ends it.
using SessionWork = std::function<void(CloudConn conn, WorkerLink<AppMessage> link)>;
void spawn_session_work(const App& app, GuiContext& gui, SessionWork body);
// Runs such work on a new worker with the link given, whose token its requests carry.
void start_work(const std::shared_ptr<const WorkBody<AppMessage>>& work, WorkerLink<AppMessage> link);

// What create_app reads from disk and decodes, which needs no window: the program makes
// it on another thread while the window opens. An unreadable file is left for create_app
// to set aside, so that it is moved only by a start that can tell the user where it went.
struct AppStart {
  ConfigRead config;  // one try: a file held open by another program is read again later
  std::optional<ColorImage> dark_logo, light_logo;
};
AppStart load_app_start();

// Builds the App for the window: configuration (defaults when the file is unreadable),
// device identity, theme, logos, channel, and an account refresh when a token is stored.
std::unique_ptr<App> create_app(GuiContext& gui, AppStart start);
inline std::unique_ptr<App> create_app(GuiContext& gui) { return create_app(gui, load_app_start()); }
// What the error banner says when the file was unreadable at start and was set aside.
std::string config_set_aside_text(const std::filesystem::path& set_aside_as);
// What the held-saves banner says.
std::string config_held_text(const ConfigSavesHeld& held);

// Reads the settings file again on a worker, trying for a few seconds while another program
// holds it (the start, and the banner's Retry); the result comes back as ConfigReread.
void start_config_reread(App& app, GuiContext& gui);
// A read that works ends the held state: what the user changed meanwhile (everything that
// differs from config_held_base, a sign-in or sign-out included) is applied on top of the
// file's record, which the window then has, and that is saved. An unreadable file is set
// aside as at start, and the window keeps its record; one that still cannot be opened keeps
// everything held.
void apply_config_reread(App& app, GuiContext& gui, ConfigReread& m);


// Rewrites the configuration file from the App's state: asks for a save, which
// commit_app_config_save makes at the end of the frame (at once outside a frame). The record
// is copied there, once however many changes of the frame asked; its text, the write and the syncs happen on the config writer
// thread (save_config_later), so no frame waits for the disk. The change stays in memory
// either way; a failed save comes back through the channel and stays pending: the settings
// banner tells it and offers Retry, it is tried again by itself every kSaveRetryEvery and
// with the next change, and a close of the window asks about it. Every save of the window
// goes through here.
void save_app_config(App& app, SaveNotice notice = SaveNotice::Banner);
// Makes the save asked for, if any (and one that is due to be tried again): the frame's end,
// and whoever applies messages without drawing a frame. True when one was handed on.
bool commit_app_config_save(App& app);
inline constexpr std::chrono::seconds kSaveRetryEvery{5};
// The settings banner's Retry of a failed save: at once.
void retry_app_config_save(App& app);
// Whether trying a failed save again can help: not for one too large for the file, which only
// a change that makes the settings smaller mends (and that change is saved anyway).
bool save_retry_helps(const App& app);
// Whether Retry is offered, in the settings banner and in the close's question: a read of a
// file that holds saves back, or a failed save that trying again can help.
bool settings_retry_helps(const App& app);

// The window's close box. Nothing waits here: what is asked for, or failed, is handed to the
// writer thread once more, and the frames that follow settle the close (settle_close) while
// they keep drawing. It ends Closed when everything is on disk; when a change is not, the
// window stays and asks (Asking) whether to try again or close without saving. A close
// asked for again meanwhile changes nothing.
void request_close(App& app);
// At a frame's end: once nothing is on its way (`saves_settled`: no save was in flight when
// the frame began, and the frame handed none on), a close asked for ends Closed, or asks
// when a change is still not saved. A save that works meanwhile closes the window.
void settle_close(App& app, bool saves_settled);
// Why a change is not on disk: the failing save's text, or, while saves are held back, the
// held text when the record changed since; nothing when all is saved.
std::optional<std::string> unsaved_change_reason(const App& app);
// The question's Retry: the failed save is made again on the writer thread, or, while saves
// are held back, the file is read again first (apply_config_reread saves then). Nothing when
// it cannot help (settings_retry_helps).
void retry_close(App& app, GuiContext& gui);
// The question's Close without saving: the user's choice, never a default.
void close_without_saving(App& app);
inline bool window_may_close(const App& app) { return app.close_stage == CloseStage::Closed; }
// A failed save: kept pending, told in the settings banner.
void apply_config_save_failed(App& app, ConfigSaveFailed& m);
// A save succeeded after a failure: nothing is pending any more.
void apply_config_saved(App& app);
// Leaves out of the record what a save left out of the file, and tells the user where the
// save's caller asked for it. The notice stays in the record (and the file) until the user
// dismisses it in the error banner, which it is in from the start of every window until then.
void apply_config_trimmed(App& app, ConfigTrimmed& m);
// The record's notice of what saves left out (trim_notice), in the error banner.
void show_trim_notice(App& app);
// The record's notice changed from `was` (a save left more out, or a read of the file): a
// banner that showed `was` shows the record's notice instead, so its Dismiss clears that.
void follow_trim_notice(App& app, const std::optional<std::string>& was);
// The error banner's Dismiss: the banner goes. Dismissed, a notice of what saves left out has
// been seen, and the file forgets it.
void dismiss_error(App& app);

// The status line shows the text for 5 s (until a frame after that).
void set_status(App& app, std::string text);
void set_status_text(App& app, std::string_view text);
// What the user is told when a reply's lists came longer than they are held to (json::HeldList):
// `text` and "The server sent 1,000,000 reports; the first 100 are listed." after it (alone
// when `text` is empty); `text` unchanged when nothing was left out.
std::string with_held_note(std::string text, const json::HeldLists& held);
// A list reply's list into its place in the App; the status line tells what it left out.
template <class T>
void take_listed(App& app, std::vector<T>& place, ListReply<T>& reply) {
  place = std::move(reply.items);
  if (reply.held.any()) set_status(app, with_held_note("", reply.held));
}
// The status line after a QA check: "{video id}: " and the report's summary, and what its
// checks left out.
std::string qa_finished_status(std::string_view video_id, const QaReport& report);
// Whether the status is still shown at that instant: whole seconds since set at most 5.
bool status_visible(const StatusLine& status, SteadyClock::time_point now);

// Signed in means a stored token, as it is.
inline bool signed_in(const App& app) { return !app.config.auth_token.empty(); }

}  // namespace vm
