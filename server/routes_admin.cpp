// The admin panel's endpoints: overview, client accounts and their actions, computers,
// clients' QA reports and research runs, server settings and the test e-mail.
//
// Refusals about a client never use 401, 402 or a 403 that mentions "suspended": the program
// signs its own user out on those, and the admin did nothing wrong.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "routes_research.h"
#include "server.h"

namespace vm::server {

namespace {

// The refusal used when e-mail isn't ready. The links and the test e-mail send it with status 503;
// create_user puts it in email_error within an otherwise successful reply.
const char* kNoMail = "E-mail is not set up on the server.";
const char* kNotFound = "Client not found.";
// A reset or a sign-out everywhere of one's own account would end this very session and
// hide the new password from the one person who needs it.
const char* kOwnPassword = "Change your own password in Settings.";
const char* kOwnSignOut =
    "To sign this computer out, use Sign Out; to sign out your other computers, change your password in Settings.";

// Same trimming as at sign-in, but over a view, so a request's text can be trimmed without copying
// it first.
std::string trim_ascii(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Numeric dotted versions; a missing part counts as 0.
bool version_older(std::string_view v, std::string_view than) {
  // Each dotted part is read as a number; any other character, or a part over 1,000,000, gives an
  // empty list. "1.4.5" gives [1, 4, 5], "1.4." gives [1, 4, 0], and "" or "1.4-beta" give
  // nothing.
  auto parts = [](std::string_view s) {
    std::vector<long> out;
    long cur = 0;
    bool any = false;
    for (char c : s) {
      if (c >= '0' && c <= '9') {
        cur = cur * 10 + (c - '0');
        any = true;
        if (cur > 1'000'000) return std::vector<long>{};
      } else if (c == '.') {
        out.push_back(cur);
        cur = 0;
      } else {
        return std::vector<long>{};
      }
    }
    if (any) out.push_back(cur);
    return out;
  };
  auto a = parts(v), b = parts(than);
  if (a.empty()) return false;  // unknown: not marked
  // The shorter list is padded with zeros, then the lists compare part by part. "1.4" becomes [1,
  // 4, 0] against [1, 4, 5] and is older. An unreadable `than` pads to all zeros, so nothing is
  // older than it.
  a.resize(std::max(a.size(), b.size()));
  b.resize(a.size());
  return a < b;
}

// Computers reporting a version below this are flagged "legacy" in the devices list.
constexpr std::string_view kCurrentVersion = "1.4.5";

// An absent text becomes JSON null, not an empty string.
Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// Builds the same members as append_admin_user_json, but through the JSON library, for the replies
// about one client. A member added to one must be added to the other.
Json admin_user_json(const ServerState& st, const Account& a) {
  return {{"id", a.id},
          {"email", a.email},
          {"name", a.name},
          {"role", a.role},
          {"status", a.status},
          {"plan", a.plan},
          {"paid", a.paid},
          {"paid_until", opt_text(a.paid_until)},
          {"daily_search_cap", a.daily_search_cap},
          {"daily_qa_cap", a.daily_qa_cap},
          {"notes", a.notes},
          {"own_keys", a.own_keys},
          {"has_own_key", !a.own_key.empty()},
          {"own_key_enabled", a.own_key_enabled},
          {"daily_research_cap", a.daily_research_cap},
          {"has_dfs_key", !a.dfs_login.empty()},
          {"dfs_key_enabled", a.dfs_enabled},
          {"research_today", a.research_today},
          {"research_30d", a.research_30d},
          {"created_at", a.created_at.empty() ? Json(nullptr) : Json(a.created_at)},
          {"last_login_at", opt_text(a.last_login_at)},
          {"app_version", a.app_version},
          {"app_seen_at", opt_text(a.app_seen_at)},
          {"searches_today", a.searches_today},
          {"qa_today", a.qa_today},
          {"searches_30d", a.searches_30d},
          {"qa_30d", a.qa_30d},
          {"qa_passed_30d", a.qa_passed_30d},
          {"monthly_search_cap", a.monthly_search_cap},
          {"monthly_qa_cap", a.monthly_qa_cap},
          {"monthly_research_cap", a.monthly_research_cap},
          {"max_devices", a.max_devices},
          {"searches_month", a.searches_month},
          {"qa_month", a.qa_month},
          {"research_month", a.research_month},
          {"devices", static_cast<int64_t>(st.sessions.count_of(a.id))}};
}

// Written straight into the reply's text, keys in the order the JSON library sorts them:
// a tree of 5,000 clients built, then printed, then freed took most of the list's time.
namespace {

void append_text(std::string& out, std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) {
      // Rare (accented names); the library replaces broken UTF-8 as every other reply does.
      out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// Writes one JSON object's members into `out`. The first key opens the brace and each later key
// adds a comma; the caller writes the closing brace. Keys are copied as given, unescaped.
struct Members {
  std::string& out;
  bool first = true;
  void key(std::string_view k) {
    out += first ? "{\"" : ",\"";
    first = false;
    out += k;
    out += "\":";
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    append_text(out, v);
  }
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    if (v) return text(k, *v);
    key(k);
    out += "null";
  }
  void number(std::string_view k, int64_t v) {
    key(k);
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
  void flag(std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  }
};

}  // namespace

// A member added here goes in at its sorted place, so the text stays identical to what
// admin_user_json dumps.
void append_admin_user_json(std::string& out, const ServerState& st, const Account& a) {
  Members m{out};
  m.opt_text("app_seen_at", a.app_seen_at);
  m.text("app_version", a.app_version);
  m.opt_text("created_at", a.created_at.empty() ? std::nullopt : std::optional<std::string>(a.created_at));
  m.number("daily_qa_cap", a.daily_qa_cap);
  m.number("daily_research_cap", a.daily_research_cap);
  m.number("daily_search_cap", a.daily_search_cap);
  m.number("devices", static_cast<int64_t>(st.sessions.count_of(a.id)));
  m.flag("dfs_key_enabled", a.dfs_enabled);
  m.text("email", a.email);
  m.flag("has_dfs_key", !a.dfs_login.empty());
  m.flag("has_own_key", !a.own_key.empty());
  m.text("id", a.id);
  m.opt_text("last_login_at", a.last_login_at);
  m.number("max_devices", a.max_devices);
  m.number("monthly_qa_cap", a.monthly_qa_cap);
  m.number("monthly_research_cap", a.monthly_research_cap);
  m.number("monthly_search_cap", a.monthly_search_cap);
  m.text("name", a.name);
  m.text("notes", a.notes);
  m.flag("own_key_enabled", a.own_key_enabled);
  m.text("own_keys", a.own_keys);
  m.flag("paid", a.paid);
  m.opt_text("paid_until", a.paid_until);
  m.text("plan", a.plan);
  m.number("qa_30d", a.qa_30d);
  m.number("qa_month", a.qa_month);
  m.number("qa_passed_30d", a.qa_passed_30d);
  m.number("qa_today", a.qa_today);
  m.number("research_30d", a.research_30d);
  m.number("research_month", a.research_month);
  m.number("research_today", a.research_today);
  m.text("role", a.role);
  m.number("searches_30d", a.searches_30d);
  m.number("searches_month", a.searches_month);
  m.number("searches_today", a.searches_today);
  m.text("status", a.status);
  // Closes the object that the first member opened.
  out += '}';
}

namespace {

// Accounts in the order they were made ("u2" before "u10").
std::vector<Account*> accounts_in_order(ServerState& st) {
  std::vector<Account*> out;
  for (auto& [id, a] : st.accounts) out.push_back(&a);
  std::sort(out.begin(), out.end(), [](const Account* x, const Account* y) {
    // Ids compare by length, then by text, so "u2" (2 characters) comes before "u10" (3), as
    // numeric suffixes would.
    return std::make_pair(x->id.size(), x->id) < std::make_pair(y->id.size(), y->id);
  });
  return out;
}

}  // namespace

std::string admin_users_text(ServerState& st) {
  // Needs `mu`: it reads every account and session and rolls each account's usage before printing
  // it.
  const std::vector<Account*> accounts = accounts_in_order(st);
  std::string out;
  // Reserving ahead saves regrowing the string many times for a long list; an entry longer than
  // the guess just grows it.
  out.reserve(64 + accounts.size() * 1200);
  out += "{\"users\":[";
  for (size_t i = 0; i < accounts.size(); ++i) {
    roll_usage(*accounts[i]);
    if (i) out += ',';
    append_admin_user_json(out, st, *accounts[i]);
  }
  out += "]}";
  return out;
}

namespace {

// Accepts exactly one '@' with text on both sides, and no space, control character or DEL
// anywhere. "a@b" passes; "@b", "a@" and "a@b@c" do not.
bool valid_email(std::string_view e) {
  auto at = e.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= e.size()) return false;
  if (e.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(e.begin(), e.end(), [](char c) { return c == ' ' || c < ' ' || c == 127; });
}

// Checks the shape YYYY-MM-DD, months 1–12 and days 1–31. "2025-12-31" passes; "2025-13-01" and
// "2025-1-31" do not.
bool valid_day(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int m = (d[5] - '0') * 10 + (d[6] - '0');
  int day = (d[8] - '0') * 10 + (d[9] - '0');
  return m >= 1 && m <= 12 && day >= 1 && day <= 31;
}

// A random temporary password from letters and digits that are hard to mix up.
std::string temp_password() {
  static constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  // Each token is read two characters at a time as a base-16 byte. Tokens are drawn until 14
  // characters have been kept.
  while (out.size() < 14) {
    std::string hex = new_token();
    for (size_t i = 0; i + 1 < hex.size() && out.size() < 14; i += 2) {
      // The alphabet has 55 characters and 256 / 55 * 55 is 220. Bytes 0–219 are kept, each
      // character coming from exactly 4 of them; bytes 220–255 are skipped.
      unsigned byte = std::stoul(hex.substr(i, 2), nullptr, 16);
      // Rejection keeps every character equally likely.
      if (byte < 256 / kAlphabet.size() * kAlphabet.size()) out += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return out;
}

// The status and message the handler sends back: 400, except 409 when the e-mail clashes with
// another account.
struct Refusal {
  int status = 400;
  std::string message;
};

// The types of a client payload's members and the length of its texts; on a fault writes
// 400 and returns false.
bool payload_members_ok(const Json& body, Response& res) {
  // No member is required here. The caps aren't listed because apply_payload checks them as
  // numbers itself.
  return check_member_types(body,
                            {{"email", MemberType::Text, kEmailText},
                             {"name", MemberType::Text, kNameText},
                             {"role", MemberType::Text},
                             {"status", MemberType::Text},
                             {"plan", MemberType::Text, kPlanText},
                             {"paid_until", MemberType::Text},
                             {"note", MemberType::Text, kNotesText},
                             {"own_keys", MemberType::Text},
                             {"paid", MemberType::Bool}},
                            res);
}

// Applies the members of a client payload that are present, whose types and lengths
// payload_members_ok has checked. Nothing is changed on a refusal.
std::optional<Refusal> apply_payload(ServerState& st, Account& target, const Json& body) {
  // All changes go to a copy that is assigned to `target` only at the end, so any refusal, even
  // one midway through the caps, leaves the account as it was.
  Account a = target;
  std::string email = a.email, name = a.name, role = a.role, status = a.status, plan = a.plan,
              paid_until = a.paid_until.value_or(""), note = a.notes, own_keys = a.own_keys;
  // A member left out keeps the account's current value; a text member that is given replaces the
  // value whole.
  for (auto [key, out] : {std::pair{"email", &email}, {"name", &name}, {"role", &role},
                          {"status", &status}, {"plan", &plan}, {"paid_until", &paid_until},
                          {"note", &note}, {"own_keys", &own_keys}})
    if (auto it = body.find(key); it != body.end()) *out = it->get<std::string>();

  // The e-mail is validated even when the payload leaves it out, which means checking the
  // account's current address.
  email = trim_ascii(email);
  if (!valid_email(email)) return Refusal{400, "Enter the client's e-mail address."};
  // The lookup uses the trimmed address, and a match on this very account is no clash.
  if (Account* other = st.find_by_email(email); other && other->id != a.id)
    return Refusal{409, "Another account already uses that e-mail."};
  if (role != "admin" && role != "user") return Refusal{400, "The role is \"user\" or \"admin\"."};
  if (status != "active" && status != "suspended")
    return Refusal{400, "The status is \"active\" or \"suspended\"."};
  if (own_keys != "default" && own_keys != "allow" && own_keys != "deny")
    return Refusal{400, "The own-key policy is \"default\", \"allow\" or \"deny\"."};
  paid_until = trim_ascii(paid_until);
  if (!paid_until.empty() && !valid_day(paid_until))
    return Refusal{400, "Paid until is a day written like 2025-12-31, or blank."};
  plan = trim_ascii(plan);

  if (auto it = body.find("paid"); it != body.end()) a.paid = it->get<bool>();
  struct Cap {
    const char* key;
    int64_t* out;
  };
  for (Cap cap : {Cap{"daily_search_cap", &a.daily_search_cap}, {"daily_qa_cap", &a.daily_qa_cap},
                  {"daily_research_cap", &a.daily_research_cap},
                  {"monthly_search_cap", &a.monthly_search_cap}, {"monthly_qa_cap", &a.monthly_qa_cap},
                  {"monthly_research_cap", &a.monthly_research_cap}, {"max_devices", &a.max_devices}}) {
    auto it = body.find(cap.key);
    if (it == body.end()) continue;
    const auto value = int64_of(*it);
    // int64_of gives nothing for a value that isn't an integer, and values below -1 are refused.
    // Both -1 and 0 are stored as given.
    if (!value || *value < -1)
      return Refusal{400, fmt::format("{} is -1 (unlimited), 0 (the server's default) or a limit.",
                                      cap.key)};
    *cap.out = *value;
  }
  a.email = email;
  a.name = trim_ascii(name);
  a.role = role;
  a.status = status;
  // A plan that is blank after trimming is stored as "standard"; a blank paid-until is stored as
  // no date.
  a.plan = plan.empty() ? "standard" : plan;
  a.paid_until = paid_until.empty() ? std::nullopt : std::optional<std::string>(paid_until);
  a.notes = note;
  a.own_keys = own_keys;
  target = std::move(a);
  return std::nullopt;
}

// ---- handlers ----

class AdminRoutes {
 public:
  explicit AdminRoutes(ServerState& st) : st_(st) {}

  void add(HttpServer& svr) {
    // The handlers hold a shared copy of this object, because register_admin_routes builds it as a
    // temporary that ends once add returns. The copy's st_ still refers to the same ServerState.
    auto self = std::make_shared<AdminRoutes>(*this);
    auto on = [self](void (AdminRoutes::*fn)(const Request&, Response&)) {
      return [self, fn](const Request& req, Response& res) { ((*self).*fn)(req, res); };
    };
    // {id} is path_params[0]; in the device route, {n} is path_params[1].
    const std::string user = "/v1/admin/users/{id}";
    svr.Get("/v1/admin/overview", on(&AdminRoutes::overview));
    svr.Get("/v1/admin/users", on(&AdminRoutes::list_users));
    svr.Post("/v1/admin/users", on(&AdminRoutes::create_user));
    svr.Patch(user, on(&AdminRoutes::update_user));
    svr.Delete(user, on(&AdminRoutes::delete_user));
    svr.Post(user + "/reset-password", on(&AdminRoutes::reset_password));
    svr.Post(user + "/send-setup", on(&AdminRoutes::send_setup));
    svr.Post(user + "/send-reset", on(&AdminRoutes::send_reset));
    svr.Post(user + "/sign-out", on(&AdminRoutes::sign_out));
    svr.Get(user + "/devices", on(&AdminRoutes::devices));
    svr.Delete(user + "/devices/{n}", on(&AdminRoutes::remove_device));
    svr.Get("/v1/admin/research", on(&AdminRoutes::research));
    svr.Get("/v1/admin/qa", on(&AdminRoutes::qa_reports));
    svr.Post("/v1/admin/email/test", on(&AdminRoutes::test_email));
    svr.Put("/v1/admin/settings", on(&AdminRoutes::settings));
  }

 private:
  // The client named by the path. Needs `mu`; writes 404 when there is none.
  Account* client_of(const Request& req, Response& res) {
    // The client is looked up by the id in the path exactly as given.
    Account* a = st_.find_account(req.path_params.at(0));
    if (!a) reply_error(res, 404, kNotFound);
    return a;
  }

  static bool is_working_admin(const Account& a) { return a.role == "admin" && a.status == "active"; }
  // Active admin accounts. Needs `mu`.
  size_t working_admins() const {
    size_t n = 0;
    for (const auto& [id, a] : st_.accounts) n += is_working_admin(a);
    return n;
  }

  // The stand-in sends no mail: it records it in its log (kind and address, nothing secret).
  void record_mail(const std::string& to, const std::string& kind) {
    log_line(st_, fmt::format("mail: {} e-mail to {} (recorded, not sent)", kind, to));
  }

  void overview(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    std::lock_guard lk(st_.mu);
    int64_t users = 0, active = 0, suspended = 0, paid = 0, searches = 0, qa = 0, research = 0;
    for (auto& [id, a] : st_.accounts) {
      // Usage is rolled for every account before its today-counters are summed.
      roll_usage(a);
      searches += a.searches_today;
      qa += a.qa_today;
      research += a.research_today;
      // Today's searches, QA and research are added before this test, so they include admin
      // accounts.
      if (a.role == "admin") continue;  // the figures count client accounts
      ++users;
      active += a.status == "active";
      suspended += a.status == "suspended";
      paid += a.paid;
    }
    // The cutoff is seven days back from now. Reports compare with it as RFC 3339 text, which
    // sorts like time when both are written the same way. A report without created_at reads as ""
    // and is left out.
    std::string since = utc_rfc3339(std::time(nullptr) - 7 * 86400);
    int64_t qa_7d = 0, passed_7d = 0;
    st_.qa_reports.for_each([&](const auto& r) {
      const Json& report = r.report->report;
      if (report.value("created_at", std::string()) < since) return;
      ++qa_7d;
      passed_7d += report.value("passed", false);
    });
    reply_json(res, 200,
               Json{{"users", users},
                    {"active", active},
                    {"suspended", suspended},
                    {"paid", paid},
                    {"searches_today", searches},
                    {"qa_today", qa},
                    {"qa_7d", qa_7d},
                    {"qa_passed_7d", passed_7d},
                    {"cloud_ready", st_.cloud_ready},
                    {"email_ready", st_.email_ready},
                    {"research_ready", st_.research_ready},
                    {"research_today", research},
                    {"downloads_ready", false},
                    {"downloads_7d", 0},
                    {"downloads_total", 0},
                    {"settings", {{"allow_own_keys", st_.allow_own_keys}}}});
  }

  void list_users(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    std::lock_guard lk(st_.mu);
    // The text is set directly with its JSON type rather than through reply_json, so the list is
    // never built as a tree.
    res.status = 200;
    res.set_content(admin_users_text(st_), "application/json");
  }

  void create_user(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    auto body = json_body(req, res);
    // The password may be left out, and send_email must be a boolean when it is given.
    if (!body ||
        !check_member_types(*body,
                            {{"password", MemberType::Text, kPasswordText, true}, {"send_email", MemberType::Bool}},
                            res) ||
        !payload_members_ok(*body, res))
      return;
    std::string password = str_member(*body, "password");
    const bool send_email = body->value("send_email", false);
    std::optional<std::string> temp;
    // A blank or all-space password makes the server pick one and return it once, in
    // temp_password. A non-blank password shorter than 8 characters is refused.
    if (trim_ascii(password).empty()) {
      temp = temp_password();
      password = *temp;
    } else if (password.size() < 8) {
      return reply_error(res, 400, "A password needs at least 8 characters.");
    }
    PasswordHash hashed = hash_new_password(password);  // slow: outside the lock
    std::lock_guard lk(st_.mu);
    Account fresh;
    fresh.created_at = now_rfc3339();
    // The e-mail is required here, unlike in an update, where the account's current address is
    // kept.
    if (!body->contains("email")) return reply_error(res, 400, "Enter the client's e-mail address.");
    if (auto refusal = apply_payload(st_, fresh, *body))
      return reply_error(res, refusal->status, refusal->message);
    // The account goes in with the hash made before the lock was taken.
    Account& a = st_.add_account(std::move(fresh), std::move(hashed));
    bool sent = false;
    Json email_error = nullptr;
    // Without e-mail set up, the account is still made; the reply gives email_sent false and the
    // reason in email_error.
    if (send_email) {
      if (st_.email_ready) {
        record_mail(a.email, "welcome");
        sent = true;
      } else {
        email_error = kNoMail;
      }
    }
    reply_json(res, 200,
               Json{{"user", admin_user_json(st_, a)},
                    {"temp_password", temp ? Json(*temp) : Json(nullptr)},
                    {"email_sent", sent},
                    {"email_error", email_error}});
  }

  void update_user(const Request& req, Response& res) {
    auto admin = authenticate_admin(st_, req, res);
    if (!admin) return;
    auto body = json_body(req, res);
    if (!body || !payload_members_ok(*body, res)) return;
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    // Changes go to a copy so the own-account and last-admin rules can compare the old and new
    // account before anything is written.
    Account changed = *a;
    if (auto refusal = apply_payload(st_, changed, *body))
      return reply_error(res, refusal->status, refusal->message);
    // An admin can't suspend or demote their own account, whatever other admins exist.
    if (a->id == admin->account.id && changed.status != "active")
      return reply_error(res, 409, "You can't suspend your own account.");
    if (a->id == admin->account.id && changed.role != "admin")
      return reply_error(res, 409, "You can't take the admin role from your own account.");
    // With exactly one active admin, any change that would leave that account suspended or without
    // the admin role is refused; with two, one of them may change.
    if (is_working_admin(*a) && !is_working_admin(changed) && working_admins() == 1)
      return reply_error(res, 409, "The last admin account must stay an active admin.");
    *a = std::move(changed);
    reply_json(res, 200, Json{{"user", admin_user_json(st_, *a)}});
  }

  void delete_user(const Request& req, Response& res) {
    auto admin = authenticate_admin(st_, req, res);
    if (!admin) return;
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    // The own-account rule is checked first, then the last-admin rule.
    if (a->id == admin->account.id) return reply_error(res, 409, "You can't delete your own account.");
    if (is_working_admin(*a) && working_admins() == 1)
      return reply_error(res, 409, "The last admin account can't be deleted.");
    std::string id = a->id;
    // The client's sessions, QA reports, research runs and queued QA jobs are removed before the
    // account itself.
    st_.sessions.erase_of(id);
    // The confirmation promises the client's reports go too.
    st_.qa_reports.erase_of(id);
    st_.research.erase_of(id);
    std::erase_if(st_.qa_jobs, [&](const auto& j) { return j.second.account_id == id; });
    st_.accounts.erase(id);
    reply_json(res, 200, Json{{"ok", true}});
  }

  void reset_password(const Request& req, Response& res) {
    auto admin = authenticate_admin(st_, req, res);
    if (!admin) return;
    // The temporary password and its hash are made before the lock is taken and before the client
    // is found. An unknown id, or the admin's own account, is therefore refused only after
    // hashing.
    std::string temp = temp_password();
    PasswordHash hashed = hash_new_password(temp);  // slow: outside the lock
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    if (a->id == admin->account.id) return reply_error(res, 400, kOwnPassword);
    set_password(*a, std::move(hashed));
    // The old password may be known to someone else: every computer signs in again.
    st_.sessions.erase_of(a->id);
    reply_json(res, 200, Json{{"temp_password", temp}});
  }

  void send_link(const Request& req, Response& res, const char* kind) {
    if (!authenticate_admin(st_, req, res)) return;
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    // The client is looked up first, so an unknown id gets 404 even when e-mail isn't set up.
    if (!st_.email_ready) return reply_error(res, 503, kNoMail);
    record_mail(a->email, kind);
    reply_json(res, 200, Json{{"ok", true}});
  }
  void send_setup(const Request& req, Response& res) { send_link(req, res, "setup"); }
  void send_reset(const Request& req, Response& res) { send_link(req, res, "reset"); }

  void sign_out(const Request& req, Response& res) {
    auto admin = authenticate_admin(st_, req, res);
    if (!admin) return;
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    if (a->id == admin->account.id) return reply_error(res, 400, kOwnSignOut);
    // The reply gives how many sessions ended; this is 0 when the client was signed in nowhere.
    auto n = st_.sessions.erase_of(a->id);
    reply_json(res, 200, Json{{"ok", true}, {"signed_out", n}});
  }

  void devices(const Request& req, Response& res) {
    auto admin = authenticate_admin(st_, req, res);
    if (!admin) return;
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    Json list = Json::array();
    // "current" can be true only when an admin views the computers of their own account.
    for (const Session* s : sessions_of(st_, a->id))
      list.push_back({{"id", s->device},
                      {"name", s->device_name},
                      {"app_version", s->app_version},
                      {"current", s->token == admin->session.token},
                      {"legacy", version_older(s->app_version, kCurrentVersion)},
                      {"first_seen", s->first_seen.empty() ? Json(nullptr) : Json(s->first_seen)},
                      {"last_seen", s->last_seen.empty() ? Json(nullptr) : Json(s->last_seen)}});
    reply_json(res, 200, Json{{"devices", list}});
  }

  void remove_device(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    int64_t device = 0;
    try {
      // A path part that isn't a number, or is out of range, throws, and is answered with 404 like
      // an unknown computer.
      device = std::stoll(req.path_params.at(1));
    } catch (...) {
      return reply_error(res, 404, "Computer not found.");
    }
    std::lock_guard lk(st_.mu);
    Account* a = client_of(req, res);
    if (!a) return;
    // Every session of this client with that device number ends; when none is found, the reply is
    // 404.
    auto n = st_.sessions.erase_of(a->id, [&](const Session& s) { return s.device == device; });
    if (n == 0) return reply_error(res, 404, "Computer not found.");
    reply_json(res, 200, Json{{"ok", true}});
  }

  // The newest reports of every client, or of the one the `user` filter names.
  template <class Report>
  void client_list(const Request& req, Response& res, ReportStore<Report> ServerState::*store,
                   void (*append)(std::string&, const Report&)) {
    // Without a `user` parameter, or with it empty, the reports of all clients are listed.
    const std::string user = req.has_param("user") ? req.get_param_value("user") : "";
    reply_report_list(st_, res, store, list_limit(req, kAdminListLimit), user.empty() ? nullptr : &user, append);
  }

  void research(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    client_list<std::string>(req, res, &ServerState::research, append_research);
  }

  void qa_reports(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    // The list leaves the screenshots out; "View" fetches one report whole.
    client_list<QaRecord>(req, res, &ServerState::qa_reports, [](std::string& out, const QaRecord& r) {
      Json v = Json::object();
      for (const auto& [key, value] : r.report.items())
        if (key != "screenshot") v[key] = value;
      append_json_text(out, v);
    });
  }

  void test_email(const Request& req, Response& res) {
    auto admin = authenticate_admin(st_, req, res);
    if (!admin) return;
    auto body = json_body(req, res);
    if (!body || !check_member_types(*body, {{"to", MemberType::Text, kEmailText}}, res)) return;
    std::string to = trim_ascii(str_member(*body, "to"));
    // An empty address sends the test to the calling admin's own e-mail. The address is checked
    // before the lock is taken.
    if (to.empty()) to = admin->account.email;
    if (!valid_email(to)) return reply_error(res, 400, "That is not an e-mail address.");
    std::lock_guard lk(st_.mu);
    if (!st_.email_ready) return reply_error(res, 503, kNoMail);
    record_mail(to, "test");
    reply_json(res, 200, Json{{"ok", true}, {"to", to}});
  }

  void settings(const Request& req, Response& res) {
    if (!authenticate_admin(st_, req, res)) return;
    auto body = json_body(req, res);
    if (!body) return;
    // The body must carry allow_own_keys as a boolean; any other members are ignored.
    auto it = body->find("allow_own_keys");
    if (it == body->end() || !it->is_boolean())
      return reply_error(res, 400, "allow_own_keys must be true or false.");
    std::lock_guard lk(st_.mu);
    st_.allow_own_keys = it->get<bool>();
    reply_json(res, 200, Json{{"settings", {{"allow_own_keys", st_.allow_own_keys}}}});
  }

  // Refers to the single ServerState. Most handlers take `mu` only after authenticating and
  // reading the body.
  ServerState& st_;
};

}  // namespace

// The handlers keep their own copy of the routes object, so the temporary made here may end at
// once; st must outlive the server.
void register_admin_routes(HttpServer& svr, ServerState& st) { AdminRoutes(st).add(svr); }

}  // namespace vm::server
