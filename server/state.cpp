/*
 * Holds the server's shared in-memory state and the helpers that routes call while holding or
 * taking its mutex: password hashing and random tokens from OpenSSL, a session table indexed both
 * by token and by account, per-key sign-in failure guards, usage counting against daily and
 * monthly caps, and JSON request checks and replies. A request body passes json_body_fits before
 * any route parses it; json_body then parses it and leaves a redacted copy in a thread-local slot
 * that take_body_for_log empties for the request's log line. authenticate locks `mu` itself, while
 * the table and account helpers expect the caller to hold it.
 */
#include "state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <utility>
#include <fmt/format.h>

#include "platform/utf8.h"

namespace vm::server {

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so 0xAB becomes "ab" and the
// text is always twice the byte count.
std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Returns `bytes` random bytes as hex, so 16 bytes give a 32-character text; the process aborts
// rather than return weaker randomness.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) {
    // Without the system's randomness no token may be issued at all.
    std::abort();
  }
  return hex(buf.data(), bytes);
}

// PBKDF2-HMAC-SHA256 with 20000 iterations and a 32-byte output, giving 64 hex characters; the
// salt's hex text itself is fed in as the salt bytes.
std::string hash_password(std::string_view password, const std::string& salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), 20000, EVP_sha256(), sizeof out, out);
  return hex(out, sizeof out);
}

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

std::string header_or_empty(const Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

}  // namespace

// Returns a pointer into the map, which stays valid until that token is erased or the table is
// cleared.
Session* SessionTable::find(const std::string& token) {
  auto it = by_token_.find(token);
  return it == by_token_.end() ? nullptr : &it->second;
}

// Removing any session with the same token first keeps the per-account index from listing a token
// under an account that no longer owns it.
Session& SessionTable::add(Session s) {
  erase(s.token);
  tokens_by_account_[s.account_id].insert(s.token);
  std::string token = s.token;
  return by_token_[token] = std::move(s);
}

bool SessionTable::erase(const std::string& token) {
  auto it = by_token_.find(token);
  if (it == by_token_.end()) return false;
  auto acc = tokens_by_account_.find(it->second.account_id);
  if (acc != tokens_by_account_.end()) {
    acc->second.erase(token);
    if (acc->second.empty()) tokens_by_account_.erase(acc);
  }
  by_token_.erase(it);
  return true;
}

// Tokens are gathered before any is erased, because erase changes the very set being walked; a
// null `pick` takes every session of the account.
size_t SessionTable::erase_of(const std::string& account_id,
                              const std::function<bool(const Session&)>& pick) {
  auto acc = tokens_by_account_.find(account_id);
  if (acc == tokens_by_account_.end()) return 0;
  std::vector<std::string> gone;
  for (const std::string& t : acc->second)
    if (!pick || pick(by_token_.at(t))) gone.push_back(t);
  for (const std::string& t : gone) erase(t);
  return gone.size();
}

// Sorted by device so a listing comes out in a stable order rather than the token order of the
// set.
std::vector<const Session*> SessionTable::of(const std::string& account_id) const {
  std::vector<const Session*> out;
  auto acc = tokens_by_account_.find(account_id);
  if (acc == tokens_by_account_.end()) return out;
  for (const std::string& t : acc->second) out.push_back(&by_token_.at(t));
  std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->device < y->device; });
  return out;
}

size_t SessionTable::count_of(const std::string& account_id) const {
  auto acc = tokens_by_account_.find(account_id);
  return acc == tokens_by_account_.end() ? 0 : acc->second.size();
}

void SessionTable::clear() {
  by_token_.clear();
  tokens_by_account_.clear();
}

// Failures are appended in time order, so those outside the window form a prefix and are cut in
// one erase.
void SignInGuards::drop_old_failures(Guard& g, Clock::time_point now, Clock::duration window) {
  auto kept = std::find_if(g.failures.begin(), g.failures.end(), [&](auto t) { return now - t < window; });
  g.failures.erase(g.failures.begin(), kept);
}

// idle_ is ordered by each idle guard's newest failure time, so the loop drops whole guards oldest
// first and stops at the first one still inside the window.
void SignInGuards::expire(Clock::time_point now, Clock::duration window) {
  while (!idle_.empty() && now - idle_.begin()->first >= window) {
    guards_.erase(*idle_.begin()->second);
    idle_.erase(idle_.begin());
  }
}

// Prunes expired guards and this guard's old failures before counting; an unknown key counts as no
// failures and nothing in flight.
SignInGuards::Count SignInGuards::count(const Key& key, Clock::time_point now, Clock::duration window) {
  expire(now, window);
  auto it = guards_.find(key);
  if (it == guards_.end()) return {};
  Guard& g = it->second;
  drop_old_failures(g, now, window);
  Count c{g.failures.size(), g.in_flight, std::nullopt};
  if (!g.failures.empty()) c.oldest = g.failures.front();
  return c;
}

// A new key may first evict idle guards, oldest first, to keep the table under `most`; a known key
// leaving idleness is taken out of idle_ so expiry cannot remove it while a sign-in is running.
void SignInGuards::begin(const Key& key, size_t most) {
  auto it = guards_.find(key);
  if (it == guards_.end()) {
    // Every guard in flight is out of the index, and stays: the table may pass `most` by them.
    while (guards_.size() >= most && !idle_.empty()) {
      guards_.erase(*idle_.begin()->second);
      idle_.erase(idle_.begin());
    }
    it = guards_.try_emplace(key).first;
  } else if (it->second.in_flight == 0 && !it->second.failures.empty()) {
    idle_.erase({it->second.failures.back(), &it->first});
  }
  ++it->second.in_flight;
}

// Records one finished sign-in: a failure is stamped `now`, a clear forgets every failure, and a
// guard with nothing in flight goes back into idle_ keyed by its newest failure, or is erased when
// it has none.
void SignInGuards::end(const Key& key, Outcome outcome, Clock::time_point now, Clock::duration window, size_t keep) {
  auto it = guards_.find(key);
  if (it == guards_.end()) return;  // cleared meanwhile
  Guard& g = it->second;
  if (g.in_flight > 0) --g.in_flight;
  drop_old_failures(g, now, window);
  if (outcome == Outcome::Failed) {
    // Only the newest `keep` decide a refusal.
    if (keep > 0 && g.failures.size() >= keep) g.failures.erase(g.failures.begin(), g.failures.end() - (keep - 1));
    g.failures.push_back(now);
  } else if (outcome == Outcome::Cleared) {
    g.failures.clear();
    g.failures.shrink_to_fit();
  }
  if (g.in_flight > 0) return;
  if (g.failures.empty()) {
    guards_.erase(it);  // nothing left to count
    return;
  }
  idle_.emplace(g.failures.back(), &it->first);
}

void SignInGuards::clear() {
  idle_.clear();
  guards_.clear();
}

// A linear scan over every account, comparing e-mails without regard to ASCII case.
Account* ServerState::find_by_email(std::string_view email) {
  for (auto& [id, a] : accounts)
    if (ascii_iequal(a.email, email)) return &a;
  return nullptr;
}

Account* ServerState::find_account(const std::string& id) {
  auto it = accounts.find(id);
  return it == accounts.end() ? nullptr : &it->second;
}

Account& ServerState::add_account(Account a, std::string_view password) {
  return add_account(std::move(a), hash_new_password(password));
}

// Ids come from a running counter as "u" plus a number, so ids are never reused while the state
// lives; usage periods are set to today before the account is stored.
Account& ServerState::add_account(Account a, PasswordHash hash) {
  a.id = fmt::format("u{}", next_account++);
  if (a.created_at.empty()) a.created_at = now_rfc3339();
  set_password(a, std::move(hash));
  roll_usage(a);
  auto id = a.id;
  return accounts[id] = std::move(a);
}

// Waits on `wake` with `mu` released meanwhile, so stop() ends the sleep early; the caller must
// not already hold `mu`.
void ServerState::sleep_ms(int ms) {
  if (ms <= 0) return;
  std::unique_lock lk(mu);
  wake.wait_for(lk, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
}

// The release counter is read before waiting, so only a release_holds call made after this hold
// began ends it; held_now counts the requests waiting at this moment.
void ServerState::hold_ms(int ms) {
  if (ms <= 0) return;
  std::unique_lock lk(mu);
  const uint64_t release = hold_release;
  ++held_now;
  wake.wait_for(lk, std::chrono::milliseconds(ms), [&] { return stopping.load() || hold_release != release; });
  --held_now;
}

// Bumping the counter under the lock and notifying after it wakes every current holder at once.
void ServerState::release_holds() {
  {
    std::lock_guard lk(mu);
    ++hold_release;
  }
  wake.notify_all();
}

PasswordHash hash_new_password(std::string_view password) {
  PasswordHash h;
  h.salt = random_hex(16);
  h.hash = hash_password(password, h.salt);
  return h;
}

// The lengths are compared first and then the bytes with CRYPTO_memcmp, whose time does not depend
// on where the texts differ.
bool password_matches(const PasswordHash& stored, std::string_view password) {
  auto h = hash_password(password, stored.salt);
  return h.size() == stored.hash.size() && CRYPTO_memcmp(h.data(), stored.hash.data(), h.size()) == 0;
}

void set_password(Account& a, PasswordHash h) {
  a.password_salt = std::move(h.salt);
  a.password_hash = std::move(h.hash);
}

void set_password(Account& a, std::string_view password) { set_password(a, hash_new_password(password)); }

bool check_password(const Account& a, std::string_view password) {
  return password_matches(PasswordHash{a.password_salt, a.password_hash}, password);
}

// 32 random bytes, so a token is 64 hex characters.
std::string new_token() { return random_hex(32); }

std::tm utc_tm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The form "YYYY-MM-DDTHH:MM:SSZ" takes 20 characters and fits the 32-byte buffer.
std::string utc_rfc3339(std::time_t t) {
  const std::tm tm = utc_tm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string now_rfc3339() { return utc_rfc3339(std::time(nullptr)); }

// The first 10 characters of the timestamp, "YYYY-MM-DD", so dates compare correctly as texts.
std::string today_utc() { return now_rfc3339().substr(0, 10); }

// When the month text changes, the month counters restart, and when the day text changes, the day
// counters do; the 30-day counters are never reset here.
void roll_usage(Account& a) {
  auto day = today_utc();
  auto month = day.substr(0, 7);
  if (a.usage_month != month) {
    a.usage_month = month;
    a.searches_month = a.qa_month = a.research_month = 0;
  }
  if (a.usage_day != day) {
    a.usage_day = day;
    a.searches_today = a.qa_today = a.research_today = 0;
  }
}

// A negative cap means no limit, zero means the server default (itself no limit when negative),
// and a positive cap is used as it is; so cap 0 with default 50 gives 50, and cap 0 with default
// -1 gives none.
std::optional<int64_t> effective_limit(int64_t cap, int64_t server_default) {
  if (cap < 0) return std::nullopt;
  if (cap == 0) return server_default < 0 ? std::nullopt : std::optional<int64_t>(server_default);
  return cap;
}

// Any service other than "search" or "qa" is counted as research. The day limit is checked before
// the month limit, and the three counters are raised together only when both pass, so a refused
// call uses nothing.
bool count_use(ServerState& st, Account& a, std::string_view service, Response& res) {
  roll_usage(a);
  int64_t *day, *month, *d30, day_cap, month_cap;
  std::string_view label;
  if (service == "search") {
    day = &a.searches_today, month = &a.searches_month, d30 = &a.searches_30d;
    day_cap = a.daily_search_cap, month_cap = a.monthly_search_cap, label = "cloud search";
  } else if (service == "qa") {
    day = &a.qa_today, month = &a.qa_month, d30 = &a.qa_30d;
    day_cap = a.daily_qa_cap, month_cap = a.monthly_qa_cap, label = "QA check";
  } else {
    day = &a.research_today, month = &a.research_month, d30 = &a.research_30d;
    day_cap = a.daily_research_cap, month_cap = a.monthly_research_cap, label = "research";
  }
  if (auto l = effective_limit(day_cap, st.default_daily_cap); l && *day >= *l) {
    reply_error(res, 429, fmt::format("Today's {} limit ({}) is used up.", label, *l));
    return false;
  }
  if (auto l = effective_limit(month_cap, st.default_monthly_cap); l && *month >= *l) {
    reply_error(res, 429, fmt::format("This month's {} limit ({}) is used up.", label, *l));
    return false;
  }
  ++*day, ++*month, ++*d30;
  return true;
}

std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

void append_json_text(std::string& out, const Json& v) { out += json_text(v); }

void reply_json(Response& res, int status, const Json& body) { reply_json_text(res, status, json_text(body)); }

// The header is erased before it is set so the reply never carries two Content-Type values.
void reply_json_text(Response& res, int status, std::string text) {
  res.status = status;
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json");
  res.body = std::move(text);
}

void reply_error(Response& res, int status, std::string_view message) {
  reply_json(res, status, Json{{"error", std::string(message)}});
}

// Counts nesting depth and values without building a tree or checking the syntax: one for the
// whole text and one for each array element or object member. So "[1,2]" has 3 values and "{}" has
// 1. Characters inside strings, escaped quotes included, are skipped.
JsonShape json_shape(std::string_view text) {
  JsonShape shape;
  size_t depth = 0;
  bool in_string = false, escaped = false;
  // The last thing read opened an array or object: what comes next, but its end, is its
  // first element. Every later one follows a comma.
  bool opened = false;
  bool any = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!any) {
      any = true;
      ++shape.values;
    }
    if (c == ']' || c == '}') {
      opened = false;
      if (depth > 0) --depth;
      continue;
    }
    if (c == ',') {
      ++shape.values;
      opened = false;
      continue;
    }
    if (opened) ++shape.values;
    opened = c == '[' || c == '{';
    // Depth climbs on every bracket and falls on every closing one, never below zero.
    if (opened) shape.depth = std::max(shape.depth, ++depth);
    in_string = c == '"';
  }
  return shape;
}

bool json_nesting_within(std::string_view text, size_t limit) { return json_shape(text).depth <= limit; }

// Refuses with 400 before any parser sees the body, first for depth and then for the number of
// values.
bool json_body_fits(std::string_view body, Response& res) {
  const JsonShape shape = json_shape(body);
  if (shape.depth > kMaxJsonNesting) {
    reply_error(res, 400, fmt::format("The request body nests deeper than {} levels.", kMaxJsonNesting));
    return false;
  }
  if (shape.values > kMaxJsonValues) {
    reply_error(res, 400, fmt::format("The request body holds more than {} values.", kMaxJsonValues));
    return false;
  }
  return true;
}

namespace {
// One slot per serving thread, filled by json_body and emptied by take_body_for_log once the
// request has been answered.
thread_local std::optional<Json> t_body_for_log;
}  // namespace

std::optional<Json> take_body_for_log() { return std::exchange(t_body_for_log, std::nullopt); }

// Parses without exceptions: bad JSON comes back discarded, and it is refused together with any
// JSON that is not an object.
std::optional<Json> json_body(const Request& req, Response& res) {
  Json v = Json::parse(req.body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    reply_error(res, 400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  t_body_for_log = log_view(v);
  return v;
}

// Floating-point numbers, and unsigned values above the int64 maximum, give no value.
std::optional<int64_t> int64_of(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// Continuation bytes are not counted, so the cut lands before a lead byte; "héllo" held to 2 gives
// "hé" followed by an ellipsis.
std::string held_to(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == max_chars) return std::string(text.substr(0, i)) + "\u2026";
  }
  return std::string(text);
}

bool text_within(std::string_view text, TextLimit limit, Response& res) {
  // A text never has more characters than bytes, so the byte size is checked first and the slower
  // character count is taken only when that is too long; a limit of 0 allows any length.
  if (limit.max_chars == 0 || text.size() <= limit.max_chars || utf8_char_count(text) <= limit.max_chars) return true;
  reply_error(res, 400, fmt::format("{} can be at most {} characters long.", limit.what, limit.max_chars));
  return false;
}

// An absent member passes, as does null when the rule allows it. Count demands an unsigned JSON
// number, so negative and fractional numbers are refused. A Text member is checked for length as
// well.
bool check_member_types(const Json& body, std::initializer_list<MemberRule> rules, Response& res) {
  for (const MemberRule& r : rules) {
    auto it = body.find(r.key);
    if (it == body.end() || (r.null_ok && it->is_null())) continue;
    const char* wanted = nullptr;
    switch (r.type) {
      case MemberType::Bool:
        if (!it->is_boolean()) wanted = "true or false";
        break;
      case MemberType::Text:
        if (!it->is_string()) wanted = "a text";
        break;
      case MemberType::Count:
        if (!it->is_number_unsigned()) wanted = "a whole number of 0 or more";
        break;
      case MemberType::TextList:
        if (!it->is_array() || !std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_string(); }))
          wanted = "a list of texts";
        break;
    }
    if (wanted) {
      reply_error(res, 400, fmt::format("{} must be {}.", r.key, wanted));
      return false;
    }
    if (r.type == MemberType::Text && !text_within(it->get_ref<const std::string&>(), r.limit, res)) return false;
  }
  return true;
}

// Gives `fallback` when `obj` is not an object or when the member is absent or not a string.
std::string str_member(const Json& obj, const char* key, std::string fallback) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The header must be "Bearer " followed by at least one character. All lookups happen under `mu`,
// in this order: a missing session or account gives 401, a suspension 403, and a lapsed
// subscription 402 for anyone but an admin.
std::optional<Caller> authenticate(ServerState& st, const Request& req,
                                   Response& res) {
  std::string auth = header_or_empty(req, "Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  std::lock_guard lk(st.mu);
  Session* s = nullptr;
  if (auth.size() > kBearer.size() && auth.compare(0, kBearer.size(), kBearer) == 0) {
    s = st.sessions.find(auth.substr(kBearer.size()));
  }
  Account* a = s ? st.find_account(s->account_id) : nullptr;
  if (!s || !a) {
    reply_error(res, 401, "Your session has ended. Please sign in again.");
    return std::nullopt;
  }
  if (a->status == "suspended") {
    reply_error(res, 403, "Your account is suspended. Contact your administrator.");
    return std::nullopt;
  }
  // The dates are compared as texts; in the YYYY-MM-DD form of today_utc this orders them by date.
  if (a->role != "admin" && a->paid_until && *a->paid_until < today_utc()) {
    reply_error(res, 402,
                fmt::format("Your subscription ended on {}. Renew it to keep using Velmora.",
                            *a->paid_until));
    return std::nullopt;
  }
  roll_usage(*a);
  s->last_seen = now_rfc3339();
  // Only a non-empty version header updates the session and account, so requests without one keep
  // the last version seen.
  auto version = header_or_empty(req, "X-App-Version");
  if (!version.empty()) {
    s->app_version = version;
    a->app_version = version;
    a->app_seen_at = s->last_seen;
  }
  return Caller{*a, *s};
}

// Any 401, 402 or 403 from authenticate passes through unchanged; only a caller who is signed in
// but not an admin gets this 403.
std::optional<Caller> authenticate_admin(ServerState& st, const Request& req,
                                         Response& res) {
  auto c = authenticate(st, req, res);
  if (c && c->account.role != "admin") {
    reply_error(res, 403, "Admins only.");
    return std::nullopt;
  }
  return c;
}

// A null limit means no limit, following effective_limit.
Json me_json(const ServerState& st, const Account& a) {
  auto lim = [&](int64_t cap, int64_t def) -> Json {
    auto l = effective_limit(cap, def);
    return l ? Json(*l) : Json(nullptr);
  };
  // An account's "allow" or "deny" overrides the server-wide setting, and any other value defers
  // to it.
  bool own_allowed = a.own_keys == "allow" || (a.own_keys != "deny" && st.allow_own_keys);
  const auto devices = static_cast<int64_t>(st.sessions.count_of(a.id));
  Json me = {
      {"user",
       {{"id", a.id},
        {"email", a.email},
        {"name", a.name},
        {"role", a.role},
        {"plan", a.plan},
        {"status", a.status},
        {"paid", a.paid},
        {"paid_until", a.paid_until ? Json(*a.paid_until) : Json(nullptr)}}},
      {"limits",
       {{"searches_per_day", lim(a.daily_search_cap, st.default_daily_cap)},
        {"qa_per_day", lim(a.daily_qa_cap, st.default_daily_cap)},
        {"research_per_day", lim(a.daily_research_cap, st.default_daily_cap)},
        {"searches_per_month", lim(a.monthly_search_cap, st.default_monthly_cap)},
        {"qa_per_month", lim(a.monthly_qa_cap, st.default_monthly_cap)},
        {"research_per_month", lim(a.monthly_research_cap, st.default_monthly_cap)},
        {"devices", lim(a.max_devices, st.default_max_devices)}}},
      {"usage",
       {{"searches_today", a.searches_today},
        {"qa_today", a.qa_today},
        {"research_today", a.research_today},
        {"searches_month", a.searches_month},
        {"qa_month", a.qa_month},
        {"research_month", a.research_month},
        {"devices", devices}}},
      {"cloud_ready", st.cloud_ready},
      {"own_keys_allowed", own_allowed},
      {"research_ready", st.research_ready},
  };
  // Only the key's last 4 characters, or none when it is shorter, are ever shown.
  if (!a.own_key.empty() || a.own_key_enabled) {
    std::string last4 = a.own_key.size() >= 4 ? a.own_key.substr(a.own_key.size() - 4) : "";
    me["own_key"] = {{"set", !a.own_key.empty()},
                     {"enabled", a.own_key_enabled},
                     {"last4", last4},
                     {"active", own_allowed && a.own_key_enabled && !a.own_key.empty()}};
  } else {
    me["own_key"] = nullptr;
  }
  if (!a.dfs_login.empty() || a.dfs_enabled) {
    // Only the first two bytes of the login are shown, followed by an ellipsis.
    std::string hint = a.dfs_login.empty() ? "" : a.dfs_login.substr(0, 2) + "…";
    me["own_dfs_key"] = {{"set", !a.dfs_login.empty()},
                         {"enabled", a.dfs_enabled},
                         {"login_hint", hint},
                         {"active", own_allowed && a.dfs_enabled && !a.dfs_login.empty()}};
  } else {
    me["own_dfs_key"] = nullptr;
  }
  return me;
}

std::vector<const Session*> sessions_of(const ServerState& st, const std::string& account_id) {
  return st.sessions.of(account_id);
}

// Applied at every depth: members with one of these exact names become "[redacted]", and strings
// and member names over 80 bytes are cut.
Json log_view(const Json& v) {
  // Secrets, and the screenshot, which is only bulk in a log line.
  static const char* kSecret[] = {"password", "current", "next", "key", "token",
                                  "temp_password", "login", "screenshot"};
  constexpr size_t kKeep = 80;
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text.size() <= kKeep) return v;
    size_t cut = kKeep;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return fmt::format("{}… [{} bytes]", text.substr(0, cut), text.size());
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto& [k, val] : v.items()) {
      bool secret = false;
      for (auto* s : kSecret) secret = secret || k == s;
      out[k.size() <= kKeep ? k : k.substr(0, kKeep) + "…"] = secret ? Json("[redacted]") : log_view(val);
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (auto& e : v) out.push_back(log_view(e));
    return out;
  }
  return v;
}

// Printable ASCII passes through unchanged, while control bytes, DEL, backslash and any byte
// outside a valid UTF-8 sequence become \xNN, so ESC becomes \x1b. Escaping the backslash itself
// keeps a sent "\x41" from looking like an escape.
std::string escaped_for_log(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    // A character of its own in valid UTF-8 is kept, but for the C1 controls (U+0080 to
    // U+009F), which some terminals act on as the bytes they stand for.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence that runs past the end, is not valid UTF-8, or encodes U+0080 to U+009F (C2
    // followed by a byte below A0) falls back to byte-by-byte escaping.
    if (n > 1 && (i + n > line.size() || !vm::is_valid_utf8(line.substr(i, n)) || (c == 0xC2 && static_cast<unsigned char>(line[i + 1]) < 0xA0)))
      n = 0;
    if (n == 1 && c >= 0x20 && c != 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else if (n > 1) {
      out.append(line, i, n);
      i += n;
      continue;
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
    ++i;
  }
  return out;
}

// Does nothing when no log is set, as with --quiet.
void log_line(ServerState& st, const std::string& line) {
  // Nothing a client sent starts a line of its own, or speaks to a terminal.
  if (st.log) st.log(escaped_for_log(line));
}

}  // namespace vm::server
