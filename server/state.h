#pragma once
// Shared state of the stand-in server. Every route file registers its handlers on the one
// HttpServer and works on this state under `ServerState::mu`.

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "http_server.h"

namespace vm::server {

using Json = nlohmann::json;

// Limits use one encoding: -1 unlimited, 0 the server's default, otherwise the limit.
struct Account {
  std::string id;  // "u1", "u2", ...: the path segment of the admin's per-client requests
  std::string email;
  std::string password_salt;  // hex
  std::string password_hash;  // hex PBKDF2 of the password; the password itself is never kept
  std::string name;
  std::string role = "user";  // "admin" or "user"
  std::string status = "active";  // "active" or "suspended"
  std::string plan = "standard";
  bool paid = false;
  std::optional<std::string> paid_until;  // "YYYY-MM-DD", the last paid day
  std::string notes;
  std::string own_keys = "default";  // "default", "allow" or "deny"
  int64_t daily_search_cap = 0;
  int64_t daily_qa_cap = 0;
  int64_t daily_research_cap = 0;
  int64_t monthly_search_cap = 0;
  int64_t monthly_qa_cap = 0;
  int64_t monthly_research_cap = 0;
  int64_t max_devices = 0;
  // Own Scrapeless key and DataForSEO login; secrets, never logged or sent back whole.
  std::string own_key;
  bool own_key_enabled = false;
  std::string dfs_login;
  std::string dfs_password;
  bool dfs_enabled = false;
  std::string created_at;  // RFC 3339 UTC
  std::optional<std::string> last_login_at;
  std::string app_version;
  std::optional<std::string> app_seen_at;
  // Computer ids that signed in to the account, newest last; a few are kept.
  std::deque<std::string> known_devices;
  // Usage counters. "today" and "month" are reset by roll_usage() when the day or month turns.
  std::string usage_day;    // "YYYY-MM-DD" the day counters belong to
  std::string usage_month;  // "YYYY-MM"
  int64_t searches_today = 0, qa_today = 0, research_today = 0;
  int64_t searches_month = 0, qa_month = 0, research_month = 0;
  int64_t searches_30d = 0, qa_30d = 0, qa_passed_30d = 0, research_30d = 0;
};

// One signed-in computer: one token.
struct Session {
  std::string token;  // secret
  std::string account_id;
  int64_t device = 0;  // the computer's number in the admin's device list
  std::string device_id;    // X-Device-Id
  std::string device_name;  // X-Device-Name
  std::string app_version;  // X-App-Version
  std::string first_seen;
  std::string last_seen;
};

// Every signed-in computer by token, and the tokens of each account, kept together so an
// account's computers are found without a scan of every session.
class SessionTable {
 public:
  Session* find(const std::string& token);
  // Adds the session, replacing one with the same token.
  Session& add(Session s);
  bool erase(const std::string& token);
  // Removes the account's sessions that `pick` chooses (all of them without one).
  size_t erase_of(const std::string& account_id,
                  const std::function<bool(const Session&)>& pick = nullptr);
  // The account's sessions, by device number.
  std::vector<const Session*> of(const std::string& account_id) const;
  size_t count_of(const std::string& account_id) const;
  size_t size() const { return by_token_.size(); }
  void clear();

 private:
  std::map<std::string, Session> by_token_;
  std::map<std::string, std::set<std::string>> tokens_by_account_;
};

struct QaJob {
  std::string id;
  std::string account_id;
  Json order;       // the members of the start request a report needs; emptied once done
  int polls = 0;    // polls answered so far
  int64_t report_id = 0;  // set once the job is done
  // Test mode: the job keeps running until then, unless a release comes first.
  std::chrono::steady_clock::time_point held_until{};
  uint64_t release_at_start = 0;
};

// A QA report as stored: a QaReport object, screenshot included unless `picture_on_fetch`.
struct QaRecord {
  Json report;
  // A made-up client's report: its screenshot is drawn when it is fetched.
  bool picture_on_fetch = false;
};

// Stored reports in the order they came, each an immutable value that the replies carrying it
// share: a reply takes its reports' handles under `mu` and writes them after releasing it, so
// no reply, however long, holds the lock while it is written. At most `kept_per_account` of
// one account are kept (0: no bound); past that, the account's oldest goes.
template <class Report>
class ReportStore {
 public:
  using Handle = std::shared_ptr<const Report>;
  struct Entry {
    int64_t id = 0;
    std::string account_id;
    Handle report;
  };

  explicit ReportStore(size_t kept_per_account = 0) : kept_per_account_(kept_per_account) {}

  // Adds the report as the newest, replacing one with the same id.
  void add(int64_t id, std::string account_id, Handle report) {
    erase(id);
    const uint64_t seq = next_seq_++;
    auto& mine = seqs_by_account_[account_id];
    mine.push_back(seq);
    seq_by_id_[id] = seq;
    by_order_.emplace(seq, Entry{id, std::move(account_id), std::move(report)});
    while (kept_per_account_ > 0 && mine.size() > kept_per_account_) erase(by_order_.at(mine.front()).id);
  }
  void add(int64_t id, std::string account_id, Report report) {
    add(id, std::move(account_id), std::make_shared<const Report>(std::move(report)));
  }
  const Entry* find(int64_t id) const {
    auto it = seq_by_id_.find(id);
    return it == seq_by_id_.end() ? nullptr : &by_order_.at(it->second);
  }
  // The newest `limit` reports, of one account when `account_id` is given; newest first.
  std::vector<Handle> newest(size_t limit, const std::string* account_id = nullptr) const {
    std::vector<Handle> out;
    if (!account_id) {
      for (auto it = by_order_.rbegin(); it != by_order_.rend() && out.size() < limit; ++it)
        out.push_back(it->second.report);
      return out;
    }
    auto mine = seqs_by_account_.find(*account_id);
    if (mine == seqs_by_account_.end()) return out;
    for (auto it = mine->second.rbegin(); it != mine->second.rend() && out.size() < limit; ++it)
      out.push_back(by_order_.at(*it).report);
    return out;
  }
  bool erase(int64_t id) {
    auto it = seq_by_id_.find(id);
    if (it == seq_by_id_.end()) return false;
    auto entry = by_order_.find(it->second);
    auto mine = seqs_by_account_.find(entry->second.account_id);
    std::erase(mine->second, it->second);
    if (mine->second.empty()) seqs_by_account_.erase(mine);
    by_order_.erase(entry);
    seq_by_id_.erase(it);
    return true;
  }
  // Removes every report of the account; returns how many there were.
  size_t erase_of(const std::string& account_id) {
    auto mine = seqs_by_account_.find(account_id);
    if (mine == seqs_by_account_.end()) return 0;
    const std::deque<uint64_t> seqs = std::move(mine->second);
    seqs_by_account_.erase(mine);
    for (uint64_t seq : seqs) {
      seq_by_id_.erase(by_order_.at(seq).id);
      by_order_.erase(seq);
    }
    return seqs.size();
  }
  size_t size() const { return by_order_.size(); }
  size_t count_of(const std::string& account_id) const {
    auto mine = seqs_by_account_.find(account_id);
    return mine == seqs_by_account_.end() ? 0 : mine->second.size();
  }
  size_t kept_per_account() const { return kept_per_account_; }
  // Every entry, oldest first.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [seq, entry] : by_order_) f(entry);
  }

 private:
  size_t kept_per_account_;
  uint64_t next_seq_ = 0;
  std::map<uint64_t, Entry> by_order_;  // by arrival
  std::map<int64_t, uint64_t> seq_by_id_;
  std::map<std::string, std::deque<uint64_t>> seqs_by_account_;  // oldest first
};

// The most reports one list reply carries: a client's own research history, and the admin's
// lists of clients' research runs and QA reports.
inline constexpr size_t kClientListLimit = 100;
inline constexpr size_t kAdminListLimit = 150;
// Research runs kept per account: what the longest list can show of one account, so every run
// a list shows can be opened again.
inline constexpr size_t kResearchKeptPerAccount = kAdminListLimit;
static_assert(kResearchKeptPerAccount >= kClientListLimit && kResearchKeptPerAccount >= kAdminListLimit);

// One injected failure for the next matching request (test mode only).
struct Fault {
  std::string path;          // applies to requests whose path starts with this; empty: any
  int status = 0;            // 0: no status of its own (a delay only, then the normal reply)
  std::optional<Json> error; // the `error` member of the reply body, any JSON value
  std::optional<std::string> body;  // raw body, used as sent (overrides `error`)
  std::string content_type = "application/json";
  std::string location;      // a Location header, for redirects
  int delay_ms = 0;          // wait before the reply head
  int stall_ms = 0;          // send the head and part of the body, then wait this long
  int times = 1;             // how many requests it applies to
};

// Members merged into the next QA reports the server makes (test mode only): a JSON merge
// patch, so null removes a member. Sends the reports the client must survive (bad base64,
// no screenshot, a hostile video id or screenshot path).
struct QaReportPatch {
  Json members;
  int times = 1;
};

// A salted hash of a password. Hashing is slow on purpose: make it outside `mu`.
struct PasswordHash {
  std::string salt;  // hex
  std::string hash;  // hex
};

// Failed sign-ins still counted against one e-mail (or one e-mail from one computer), and
// guesses being checked now, by a digest of the text so that each takes the same room whatever
// was sent. Guards with failures and no guess in flight are also ordered by their last failure,
// so the one to give way when the table is full, and those whose failures have all left the
// window, are found at the front: no sign-in scans the table.
class SignInGuards {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = std::array<unsigned char, 32>;  // SHA-256
  // A key's failures within the window (the newest `limit`, which decide a refusal), oldest
  // first, and its guesses being checked now.
  struct Count {
    size_t failures = 0;
    int in_flight = 0;
    std::optional<Clock::time_point> oldest;
  };

  // Drops the guards whose failures have all left the window, and the key's failures that
  // have; then counts what is left of the key's.
  Count count(const Key& key, Clock::time_point now, Clock::duration window);
  // One more guess of the key is being checked. A new guard past `most` makes room first: the
  // one whose last failure is oldest gives way, never one with a guess in flight.
  void begin(const Key& key, size_t most);
  // The guess is checked: a failure (of which the newest `keep` are kept), a success that
  // clears the key's failures, or neither.
  enum class Outcome { Failed, Cleared, Counted };
  void end(const Key& key, Outcome outcome, Clock::time_point now, Clock::duration window, size_t keep);

  size_t size() const { return guards_.size(); }
  void clear();

 private:
  struct Guard {
    std::vector<Clock::time_point> failures;  // oldest first
    int in_flight = 0;
  };
  using Guards = std::map<Key, Guard>;
  // Idle guards (failures, no guess in flight) by their last failure.
  struct ByLastFailure {
    bool operator()(const std::pair<Clock::time_point, const Key*>& a,
                    const std::pair<Clock::time_point, const Key*>& b) const {
      return a.first != b.first ? a.first < b.first : std::less<const Key*>()(a.second, b.second);
    }
  };
  void expire(Clock::time_point now, Clock::duration window);
  static void drop_old_failures(Guard& g, Clock::time_point now, Clock::duration window);

  Guards guards_;
  std::set<std::pair<Clock::time_point, const Key*>, ByLastFailure> idle_;
};

// A request as it arrived, kept in test mode so tests can look at the wire.
struct RecordedRequest {
  std::string method;
  std::string path;  // with the query
  Headers headers;
  std::string body;
  bool answered_by_fault = false;  // an injected failure answered it: no route saw it
};

struct ServerState {
  std::mutex mu;  // guards everything below but `stopping`
  std::map<std::string, Account> accounts;  // by id
  SessionTable sessions;
  std::map<std::string, QaJob> qa_jobs;     // by job id
  // Finished jobs, oldest first: each still answers its polls with its report, until this
  // many newer ones have finished.
  std::deque<std::string> finished_qa_jobs;
  size_t finished_qa_jobs_kept = 1000;
  ReportStore<QaRecord> qa_reports;  // every one: the overview counts a week's checks from them
  ReportStore<std::string> research{kResearchKeptPerAccount};  // each its JSON text
  int64_t next_account = 1;
  int64_t next_device = 1;
  int64_t next_qa_report = 1;
  int64_t next_research = 1;

  // Server settings.
  bool allow_own_keys = false;
  bool cloud_ready = true;
  bool research_ready = true;
  bool email_ready = false;
  int64_t default_daily_cap = 500;
  int64_t default_monthly_cap = 10000;
  int64_t default_max_devices = 3;
  int qa_running_polls = 3;  // polls a QA job answers "running" before it is done

  // Failed sign-ins, counted by e-mail (whether or not it has an account, so a refusal tells
  // nothing) within the window. This many from one computer refuse further ones from it
  // until the oldest leaves the window; the account's own computers (those that signed in to
  // it before) are never refused for guesses made elsewhere. Guesses from every other
  // computer together meet a limit of their own, so changing the computer id sent gains a
  // guesser little.
  int sign_in_failure_limit = 10;
  int sign_in_account_failure_limit = 30;
  std::chrono::steady_clock::duration sign_in_failure_window = std::chrono::minutes(15);
  // By the e-mail, and by the e-mail and computer; at most `sign_in_guard_limit` of them: past
  // that the one whose last failure is oldest gives way.
  SignInGuards sign_in_guards;
  size_t sign_in_guard_limit = 65536;
  // Hashed in place of a stored hash when no account has the e-mail, so both take as long.
  PasswordHash unknown_account_hash;
  std::atomic<uint64_t> password_hashes{0};  // sign-in passwords hashed so far
  // Added to the steady clock the sign-in limits read; tests move it on instead of waiting.
  std::chrono::steady_clock::duration clock_offset{};
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now() + clock_offset; }

  // Test mode.
  bool test_mode = false;
  // What the outside key services answer: a refusal text fails every save and test of an
  // own Scrapeless key or DataForSEO login with it; the DataForSEO balance goes out as
  // "number" (with cents), "integer", "text" or "none" (no member).
  std::optional<std::string> refuse_own_keys;
  std::string dfs_balance_form = "number";
  std::deque<Fault> faults;
  std::deque<QaReportPatch> qa_report_patches;
  std::vector<RecordedRequest> recorded;
  // Searches wait this long before their reply (refused if their session ended meanwhile),
  // and QA jobs keep running this long after their start, unless released first; so that
  // tests see work in flight without sleeping.
  int hold_search_ms = 0;
  int hold_qa_ms = 0;
  // Sign-ins wait this long at their password check, outside the lock, unless released.
  int hold_sign_in_ms = 0;
  // List replies wait this long once they hold their reports, outside the lock, unless released.
  int hold_list_ms = 0;
  uint64_t hold_release = 0;  // moves on at every release
  int held_now = 0;           // requests waiting in a hold
  // QA jobs started and not yet done, and the most there were at once.
  int qa_jobs_live = 0;
  int qa_jobs_peak = 0;

  // Where log lines go; already redacted. Empty: no log.
  std::function<void(const std::string&)> log;

  // Interruptible waits for injected delays, so stopping never hangs on them.
  std::atomic<bool> stopping{false};
  std::condition_variable wake;

  // Finds an account by e-mail, compared without regard to ASCII case. Needs `mu`.
  Account* find_by_email(std::string_view email);
  Account* find_account(const std::string& id);
  // Adds an account with a fresh id and the given password; returns it. Needs `mu`.
  Account& add_account(Account a, std::string_view password);
  Account& add_account(Account a, PasswordHash hash);
  // Waits up to `ms`, returning early when the server stops.
  void sleep_ms(int ms);
  // Waits up to `ms`, returning early when the server stops or the holds are released.
  void hold_ms(int ms);
  // Lets every held search, QA job and sign-in go on at once.
  void release_holds();
};

// ---- Passwords and tokens ----

PasswordHash hash_new_password(std::string_view password);
bool password_matches(const PasswordHash& stored, std::string_view password);
void set_password(Account& a, PasswordHash h);
// Both hash while the caller waits; only for start-up, before the server takes requests.
void set_password(Account& a, std::string_view password);
bool check_password(const Account& a, std::string_view password);
// A fresh random token: 64 lower-case hex digits.
std::string new_token();

// ---- Time ----

std::tm utc_tm(std::time_t t);
std::string utc_rfc3339(std::time_t t);  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
std::string now_rfc3339();
std::string today_utc();    // "YYYY-MM-DD"
// Resets the day and month counters when the day or month has turned. Needs `mu`.
void roll_usage(Account& a);
// The effective limit: -1 unlimited (none), 0 the default, else the value.
std::optional<int64_t> effective_limit(int64_t cap, int64_t server_default);

// Counts one use of a metered service ("search", "qa" or "research") against the account's
// day and month limits. When a limit is used up, writes 429 and returns false. Needs `mu`.
bool count_use(ServerState& st, Account& a, std::string_view service, Response& res);

// ---- Replies ----

void reply_json(Response& res, int status, const Json& body);
// A reply of JSON text already written.
void reply_json_text(Response& res, int status, std::string text);
// The text of a value as every reply writes it: compact, broken UTF-8 replaced.
std::string json_text(const Json& v);
void append_json_text(std::string& out, const Json& v);
void reply_error(Response& res, int status, std::string_view message);
// The largest request body taken (a larger one is answered 413 before it is read), the
// deepest nesting of arrays and objects in a JSON body, as the program's own reader allows,
// and the most values one holds: every route takes far fewer (the most, a list of 500
// keywords), and a tree of a value costs many times the bytes that write it.
inline constexpr size_t kMaxRequestBody = size_t{1} << 20;
inline constexpr size_t kMaxJsonNesting = 128;
inline constexpr size_t kMaxJsonValues = 1024;

// How a JSON text is built, read in one linear pass outside its strings, so a hostile body is
// judged before anything parses, walks or copies it: the deepest nesting of arrays and
// objects, and the values (the whole, and each element of an array or member of an object).
struct JsonShape {
  size_t depth = 0;
  size_t values = 0;
};
JsonShape json_shape(std::string_view text);
// True when no array or object in the JSON text nests deeper than `limit`.
bool json_nesting_within(std::string_view text, size_t limit = kMaxJsonNesting);
// Whether a request body is within the nesting and the values a JSON body may have; otherwise
// writes 400 saying which it passes. Every body the server reads whole meets it before any
// route, signed in or not, sees the body.
bool json_body_fits(std::string_view body, Response& res);

// The request body as a JSON object; on failure writes 400 and returns nothing. What the log
// line of the request shows of its body is taken from it.
std::optional<Json> json_body(const Request& req, Response& res);

// The longest a text of a request may be, in characters (code points: a text in another
// script is not held to fewer than Latin), and what a refusal calls it. No real use comes
// near one; a longer text is refused before anything stores it or copies it into a reply,
// so no request makes the server hold or send more than its limits allow.
struct TextLimit {
  std::string_view what;  // "{what} can be at most {max_chars} characters long."
  size_t max_chars = 0;   // 0: none
};

// Every text the routes take, and its limit.
inline constexpr TextLimit kEmailText{"An e-mail address", 254};  // the longest an address can be
inline constexpr TextLimit kPasswordText{"A password", 1024};
inline constexpr TextLimit kResearchSearchText{"A research search", 200};
inline constexpr TextLimit kYouTubeSearchText{"A YouTube search", 200};  // a cloud search's query
inline constexpr TextLimit kSeedText{"A seed keyword", 200};
inline constexpr TextLimit kResultsAddressText{"A results address", 4096};  // a cloud search's url
inline constexpr TextLimit kScrapelessKeyText{"A Scrapeless key", 200};
inline constexpr TextLimit kDataForSeoLoginText{"A DataForSEO login", 200};
inline constexpr TextLimit kNameText{"A name", 300};
inline constexpr TextLimit kPlanText{"A plan", 100};
inline constexpr TextLimit kNotesText{"Notes", 5000};

// Whether the text is within the limit; otherwise writes 400 with the limit in words.
bool text_within(std::string_view text, TextLimit limit, Response& res);

// The JSON type a body member must have when present, and for a text its limit; absent
// members take their defaults.
enum class MemberType { Bool, Text, Count, TextList };
struct MemberRule {
  const char* key;
  MemberType type;
  TextLimit limit{};      // for a Text
  bool null_ok = false;  // null taken as absent
};
// Checks the types of a body's members, and the length of its texts, before anything is
// charged or stored; on the first fault writes 400 with a plain message naming the member or
// the limit and returns false.
bool check_member_types(const Json& body, std::initializer_list<MemberRule> rules, Response& res);
// The text cut after `max_chars` characters (code points) with an ellipsis, when longer.
std::string held_to(std::string_view text, size_t max_chars);
// A JSON integer that a signed 64-bit number holds; nothing for any other value, so that
// 2^64 - 1 is refused rather than read as -1.
std::optional<int64_t> int64_of(const Json& v);
// A string member of an object, else the fallback.
std::string str_member(const Json& obj, const char* key, std::string fallback = "");

// Replies {"report": …} with the stored report whose id is the route's first match, when
// the caller owns it or is an admin; otherwise 404 with `not_found`. Takes `mu` itself only to
// find the report; `append` writes it into the reply outside the lock.
template <class Report>
void reply_owned_report(ServerState& st, const std::string& caller_id, bool caller_is_admin,
                        const Request& req, Response& res,
                        ReportStore<Report> ServerState::*store, std::string_view not_found,
                        std::type_identity_t<void (*)(std::string&, const Report&)> append) {
  int64_t id = 0;
  try {
    id = std::stoll(req.path_params.at(0));
  } catch (...) {
    return reply_error(res, 404, not_found);
  }
  typename ReportStore<Report>::Handle found;
  {
    std::lock_guard lk(st.mu);
    const auto* entry = (st.*store).find(id);
    if (entry && (entry->account_id == caller_id || caller_is_admin)) found = entry->report;
  }
  if (!found) return reply_error(res, 404, not_found);
  std::string out = "{\"report\":";
  append(out, *found);
  out += '}';
  reply_json_text(res, 200, std::move(out));
}

// Replies {"reports": […]} with the store's newest `limit` reports (of one account when
// `account_id` is given), newest first. Takes `mu` itself only to take their handles; `append`
// writes each into the reply outside the lock.
template <class Report>
void reply_report_list(ServerState& st, Response& res, ReportStore<Report> ServerState::*store,
                       size_t limit, const std::string* account_id,
                       std::type_identity_t<void (*)(std::string&, const Report&)> append) {
  std::vector<typename ReportStore<Report>::Handle> picked;
  int hold = 0;
  {
    std::lock_guard lk(st.mu);
    picked = (st.*store).newest(limit, account_id);
    hold = st.test_mode ? st.hold_list_ms : 0;
  }
  st.hold_ms(hold);
  std::string out = "{\"reports\":[";
  for (size_t i = 0; i < picked.size(); ++i) {
    if (i) out += ',';
    append(out, *picked[i]);
  }
  out += "]}";
  reply_json_text(res, 200, std::move(out));
}

// ---- Authentication ----

// The caller of an authenticated request: a copy of its account and session.
struct Caller {
  Account account;
  Session session;
};

// Checks the bearer token and the account's standing. On success returns the caller (and
// notes the computer's last use); otherwise writes the refusal and returns nothing:
// 401 without a valid token, 403 whose message contains "suspended" for a suspended
// account, 402 for an account whose paid period has ended.
std::optional<Caller> authenticate(ServerState& st, const Request& req,
                                   Response& res);
// As authenticate, and also refuses (403) a caller whose role is not "admin".
std::optional<Caller> authenticate_admin(ServerState& st, const Request& req,
                                         Response& res);

// ---- JSON views of the state (need `mu`) ----

// The account reply `Me` (without a token).
Json me_json(const ServerState& st, const Account& a);
// Sessions of one account, as the admin's device list.
std::vector<const Session*> sessions_of(const ServerState& st, const std::string& account_id);

// ---- Log ----

// What a log line shows of a JSON body: the values of secret members (passwords, tokens,
// keys) replaced and long texts cut to a short prefix, at any depth.
Json log_view(const Json& v);
// The log view of the body the route at hand read with json_body, taken once by the log
// line; nothing when no route read one. A thread serves one request at a time.
std::optional<Json> take_body_for_log();
// Every byte below 32, DEL, a backslash, a C1 control and a byte that is no part of valid
// UTF-8 written as "\xNN"; every other character as it stands.
std::string escaped_for_log(std::string_view line);
void log_line(ServerState& st, const std::string& line);

}  // namespace vm::server
