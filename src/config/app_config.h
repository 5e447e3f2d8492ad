#pragma once
// The persisted settings and lists: one JSON file, read once at start, rewritten on every change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"
#include "config/history.h"
#include "config/qa_report.h"
#include "config/schedule.h"
#include "config/shared_vector.h"
#include "json/codec.h"
#include "platform/files.h"
#include "platform/result.h"

namespace vm {

// Member defaults are those of app_config_default() except `api_url`, which that function
// takes from default_api_url().
struct AppConfig {
  Provider provider = Provider::Cloud;
  std::string api_url;
  std::string auth_token;  // sign-in token: never put it in a message or log
  std::string device_id;
  std::string last_email;
  bool auto_qa = true;
  bool qa_click_through = true;
  bool qa_watch = false;
  uint32_t qa_watch_seconds = 60;
  bool qa_watch_full = false;
  QaSource batch_qa_source = QaSource::Youtube;
  bool qa_in_batch = false;
  std::vector<QaReport> qa_reports;  // newest first
  std::string proxy_country = "UnitedStates";
  RequestMode request_mode = RequestMode::Request;
  uint8_t scroll_count = 4;
  bool include_shorts = true;
  bool load_thumbnails = true;
  bool dark_mode = true;
  TargetInputMode target_input_mode = TargetInputMode::Auto;
  TitleMatchMode title_match_mode = TitleMatchMode::SmartFuzzy;
  float fuzzy_threshold = 0.6f;
  SharedVector<HistoryEntry> history;    // newest first
  std::vector<ScheduleJob> schedules;    // in the order the user sees them
  // Last, so that a file written before it was kept reads as it did in either form (by key
  // or by position).
  std::vector<PendingQaJob> pending_qa_jobs;  // oldest first
  // The schedule run in progress; one found at start was cut short. After the pending jobs,
  // for the same reason.
  std::optional<ScheduleRunMark> schedule_run;
  // What saves left out of the file to keep it within its limit, as the user is told it
  // (config_trim_text), until the user dismisses it: a window closed before it was seen tells
  // it again at the next start. Written by the save that leaves something out, in the same
  // text. Last, for the same reason as the two above.
  std::optional<std::string> trim_notice;

  bool operator==(const AppConfig&) const = default;
};

inline constexpr size_t kMaxHistoryEntries = 150;
inline constexpr size_t kMaxQaReports = 200;
inline constexpr size_t kMaxPendingQaJobs = 200;
// Room for two of the longest texts config_trim_text makes (each names a schedule twice at
// most, held to a line): a notice not yet seen takes the next one after it.
inline constexpr size_t kMaxTrimNoticeChars = 2000;

AppConfig app_config_default();

// <APPDATA>/Velmora/config.json, else the bare "velmora_config.json" (relative to the
// working directory). Reads the environment on every call.
std::filesystem::path config_file_path();
// The folder part of config_file_path(); empty for the bare fallback name.
std::filesystem::path config_dir();

// Reads one JSON text as an AppConfig; the first failure anywhere fails the whole read.
Result<AppConfig> read_app_config(std::string_view json_text);
// Appends the file text of the record (two-space pretty form, no final line break).
void write_config_pretty_json(const AppConfig& config, std::string& out);

// The largest configuration file read; a larger one counts as unreadable. A save never
// writes more (see fitted_config_text).
inline constexpr uint64_t kMaxConfigFileBytes = uint64_t{64} << 20;
// The limit reads and saves keep to: kMaxConfigFileBytes unless a test sets another.
uint64_t config_file_limit();
void set_config_file_limit(uint64_t bytes);

// A schedule's run log, by its job and run.
struct RunLogRef {
  std::string schedule_id;
  uint32_t run_number = 0;
  std::string started_at;
  std::string schedule_name;  // for the message
  bool operator==(const RunLogRef&) const = default;
};
// A stored QA report, by what tells it apart.
struct QaReportRef {
  int64_t id = 0;
  std::string video_id;
  std::string created_at;
  bool operator==(const QaReportRef&) const = default;
};
// What a save left out of the file to stay within the limit.
struct ConfigTrim {
  std::vector<RunLogRef> results_dropped;  // runs kept without their keyword results
  std::vector<RunLogRef> runs_dropped;     // runs left out
  // The newest run of all (the one that just finished, when a run's end made the save), when
  // it is among those above: the message names it rather than count it with the oldest.
  std::optional<RunLogRef> newest;
  std::vector<QaReportRef> reports_dropped;  // stored QA reports left out, oldest first
  bool every_report = false;                 // none of the stored QA reports was kept
  bool empty() const { return reports_dropped.empty() && results_dropped.empty() && runs_dropped.empty(); }
};
struct FittedConfigText {
  std::string text;
  ConfigTrim trim;
};
// The file text of the record, at most `limit` bytes. A larger one leaves out what came from
// outside, oldest first: the stored QA reports (the server keeps them), then the keyword
// results of the schedule runs, then the runs themselves, until it is down to 7/8 of the
// limit (so the saves that follow need not drop again at once), and says what went, in the
// file too (trim_notice). The user's own settings and lists are always written: fails only
// when they alone do not fit, with a text that names the part of them that takes the most.
Result<FittedConfigText> fitted_config_text(const AppConfig& config, uint64_t limit);
// Leaves out of the record what a save left out of the file, and notes it as that save did
// (trim_notice), so the record and the file agree.
void apply_config_trim(AppConfig& config, const ConfigTrim& trim);
// What the user is told about it.
std::string config_trim_text(const ConfigTrim& trim);
// The notice of a trim after the one not yet seen (if any), or alone when the two would not
// fit within kMaxTrimNoticeChars; the same notice is not told twice.
std::string joined_trim_notice(const std::optional<std::string>& unseen, std::string_view text);

// How long the file is tried again while another program holds it (backup, sync and
// antivirus tools open it without sharing): on a read that may wait, and on every save.
struct ConfigFileWaits {
  RetryWaits read;
  RetryWaits save;
};
// About 3 s for a read and 2 s for a save, sleeping between tries.
ConfigFileWaits default_config_file_waits();
// Replaces the waits for the whole process (tests wait without sleeping).
void set_config_file_waits(ConfigFileWaits waits);
ConfigFileWaits config_file_waits();

// What a read of the file found. Only content that was read and is not a configuration
// counts as unreadable; a file that could not be read at all (held open by another
// program, not a plain file, no access) is never taken for an unreadable one.
enum class ConfigReadOutcome : uint8_t { Read, Missing, Unreadable, CannotOpen };
struct ConfigRead {
  ConfigReadOutcome outcome = ConfigReadOutcome::Missing;
  std::optional<AppConfig> config;  // Read: the file's record; Missing: the defaults
  std::string reason;               // CannotOpen: the system's description of the last failure
};
// Once: a single try (the start, which must not hold up the window). WhileBlocked: a file
// that cannot be opened is tried again after each of config_file_waits().read.
enum class ConfigTries : uint8_t { Once, WhileBlocked };
// Reads the file and moves nothing. Temporaries left by an interrupted save are removed, and
// the folder is made owner-only.
ConfigRead read_config_file(ConfigTries tries = ConfigTries::WhileBlocked);

// Why saves are held back: the file could not be opened, or it was unreadable and could
// not be moved aside. Either way it holds what the program could not read, so it stays.
struct ConfigSavesHeld {
  bool cannot_open = true;  // false: an unreadable file that could not be moved aside
  std::string reason;       // the system's description of the failure
};
struct ConfigLoad {
  AppConfig config;                     // the file's record, or the defaults
  std::filesystem::path set_aside_as;   // an unreadable file now lies here
  std::optional<ConfigSavesHeld> held;  // set: every save is held back
};
// Turns a read into the configuration to start with: an unreadable file is first renamed
// aside ("<name>.unreadable-YYYYMMDD-HHMMSS") so that no save can destroy it; a file that
// could not be opened, or not be moved aside, gives the defaults and holds every save back
// until a later read succeeds (saves are free again after any other outcome).
ConfigLoad settle_config_read(ConfigRead read);

// Never fails: read_config_file (trying again while blocked) then settle_config_read; the
// unreadable file's new path goes to `set_aside_as` when given.
AppConfig load_config(std::filesystem::path* set_aside_as = nullptr);

// Compares two e-mail addresses with ASCII letters folded (different lengths differ).
bool same_email(std::string_view a, std::string_view b);

// The stored QA reports belong to the account that made them, the one the record names
// (`last_email`). The record handed to an account (a sign-in, or a merge whose session is
// another account's than the file's) keeps them only when it is that same account, and then
// names it. The one rule of what an account owns in the record.
void hand_record_to_account(AppConfig& config, std::string_view email);

// Whether a sign-in or sign-out was made between `base` and `mine`. The records cannot always
// tell: signed in and out again leaves the token as it was.
enum class SessionSince : uint8_t { Kept, Changed };

// The record `file` with what changed from `base` to `mine` applied on top: a member changed
// in `mine` takes its value there, any other keeps the file's. In the lists that tell their
// entries apart (history entries by their whole content, schedules, QA reports and pending QA
// jobs by their ids, a schedule's runs by number and start), entries removed in `mine` leave
// the file's list, changed ones take their changed members, and new ones join it where the
// list takes new entries (first, but pending QA jobs last), within its bound; the file's
// other entries stay.
// The session is one value: a sign-in or sign-out since `base` (or a token changed since)
// brings `mine`'s token, computer id, server and e-mail, whole, and a sign-out stays one;
// else the file's stay, but for a server changed since (to one that is neither `base`'s nor
// the file's, by same_server), which takes `mine`'s token (if any) and computer id with it.
// The merged record then belongs to that session's account: every side's content of another
// account counts as hand_record_to_account treats it.
AppConfig merge_config_changes(const AppConfig& base, const AppConfig& mine, AppConfig file, SessionSince session);

// While held, a queued save is dropped and a synchronous one fails with
// kConfigSavesHeldText: the file on disk holds data the program could not read.
void hold_config_saves(bool held);
bool config_saves_held();
inline constexpr std::string_view kConfigSavesHeldText =
    "Could not save config: the settings file could not be read, so it is left as it is";

// Rewrites the whole file atomically, on the calling thread, as fitted_config_text makes it
// (within config_file_limit()); while another program holds the file, the replace is tried
// again after each of config_file_waits().save. Saves queued before and not yet started are
// dropped (this text is newer).
Status<> save_config(const AppConfig& config);
// A save that did not reach the disk.
struct ConfigSaveError {
  std::string text;        // save_config's message
  bool too_large = false;  // the user's own settings and lists alone pass the limit: trying
                           // again cannot help, only a change that makes them smaller
};
// Copies the record now and hands the copy to a writer thread, which makes the text and
// writes and syncs it as save_config does; returns without waiting for the disk. When
// several are queued only the newest is written. A failure goes to `on_failure`, and what
// was left out of the file to keep it within the limit to `on_trimmed`, both called on the
// writer thread, as is `on_recovered` when this write succeeds after the one before it failed.
void save_config_later(const AppConfig& config, std::function<void(ConfigSaveError error)> on_failure = {},
                       std::function<void(ConfigTrim)> on_trimmed = {}, std::function<void()> on_recovered = {});
// How many records save_config_later has copied since the start (for tests).
uint64_t config_copies_queued();
// What a user is told when the file could not be written: what is wrong, in words they can
// act on, else "Could not save config: " and the system's text.
std::string config_save_failure_text(FileTrouble trouble, std::string_view system_text);
// Waits until every queued save is written or has failed (and its failure was handed on).
// A read of the file calls it, so that no save of this process lands after the read.
void flush_config_saves();
// Whether a save handed to the writer thread is still queued or being written; once not,
// every outcome it had was handed on. Never waits for the disk.
bool config_saves_in_flight();
// The file text of the whole record.
std::string config_text(const AppConfig& config);
// Writes a file text to `path` atomically, making its folder (owner-only) first.
Status<> write_config_text(const std::filesystem::path& path, std::string_view text);

// Add at the front and keep the bound; the caller saves (once for all it changed).
void push_history_entry(AppConfig& config, HistoryEntry entry);
// Replaces every stored report with the same non-zero id, then as push_history_entry.
void push_qa_report(AppConfig& config, QaReport report);

// The threshold as the file holds it: a value without a JSON form (not finite) is written
// as the default, so a saved file always reads back.
struct ThresholdCodec {
  static Status<> read(json::Reader& r, float& out) { return json::Codec<float>::read(r, out); }
  static void write(json::Writer& w, float v);
};

}  // namespace vm

// No key is required: whatever is missing comes from app_config_default().
template <>
struct vm::json::RecordTraits<vm::AppConfig> {
  using A = vm::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::make_tuple(
      field("provider", &A::provider), field("api_url", &A::api_url),
      field("auth_token", &A::auth_token), field("device_id", &A::device_id),
      field("last_email", &A::last_email), field("auto_qa", &A::auto_qa),
      field("qa_click_through", &A::qa_click_through), field("qa_watch", &A::qa_watch),
      field("qa_watch_seconds", &A::qa_watch_seconds), field("qa_watch_full", &A::qa_watch_full),
      field("batch_qa_source", &A::batch_qa_source), field("qa_in_batch", &A::qa_in_batch),
      field("qa_reports", &A::qa_reports), field("proxy_country", &A::proxy_country),
      field("request_mode", &A::request_mode), field("scroll_count", &A::scroll_count),
      field("include_shorts", &A::include_shorts), field("load_thumbnails", &A::load_thumbnails),
      field("dark_mode", &A::dark_mode), field("target_input_mode", &A::target_input_mode),
      field("title_match_mode", &A::title_match_mode),
      field_with<vm::ThresholdCodec>("fuzzy_threshold", &A::fuzzy_threshold),
      field("history", &A::history), field("schedules", &A::schedules),
      field("pending_qa_jobs", &A::pending_qa_jobs), field("schedule_run", &A::schedule_run),
      field_with<HeldText<vm::kMaxTrimNoticeChars>>("trim_notice", &A::trim_notice));
  static vm::AppConfig make_default() { return vm::app_config_default(); }
};
