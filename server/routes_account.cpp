// Sign-in, sign-out, password reset and change, and the account reply.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include <openssl/evp.h>

#include "server.h"

namespace vm::server {

namespace {

std::string trim_ascii(std::string s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && sp(s[i])) ++i;
  return s.substr(i);
}

// An absent header reads as empty text, so a client without X-Device-Id signs in as a computer
// with no id, which is never known and never replaces an earlier session.
std::string header(const Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

// A guard's key: a digest of its text, the same size for any text.
SignInGuards::Key guard_key(std::string_view text) {
  SignInGuards::Key key;
  unsigned int n = 0;
  // The key is a SHA-256 digest, so Key must hold exactly its 32 bytes; a failed digest or a size
  // that differs aborts the process.
  if (EVP_Digest(text.data(), text.size(), key.data(), &n, EVP_sha256(), nullptr) != 1 || n != key.size()) std::abort();
  return key;
}

// Refuses a sign-in while the key's failures (and the guesses being checked now) reach the
// limit. Needs `mu`.
bool sign_in_allowed(ServerState& st, const SignInGuards::Key& key, int limit, Response& res) {
  const auto now = st.now();
  const SignInGuards::Count c = st.sign_in_guards.count(key, now, st.sign_in_failure_window);
  // Guesses already in progress count with past failures, so requests running side by side can't
  // each slip under the limit. With a limit of 5, four failures plus one sign-in in progress
  // refuse the next one.
  if (static_cast<int64_t>(c.failures) + c.in_flight < limit) return true;
  auto wait = st.sign_in_failure_window;
  // The wait runs until the oldest counted failure leaves the window. With a 15-minute window and
  // a failure 10 min 20 s old, 4 min 40 s remain and round up to "5 minutes". With no failure on
  // record, the whole window is quoted; the floor of 1 avoids "0 minutes".
  if (c.oldest) wait -= now - *c.oldest;
  const auto minutes = std::max<int64_t>(1, std::chrono::ceil<std::chrono::minutes>(wait).count());
  reply_error(res, 429,
              fmt::format("Too many failed sign-ins for this account. Try again in {} minute{}.", minutes,
                          minutes == 1 ? "" : "s"));
  return false;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// An empty id is never known, whatever the list holds.
bool is_known_device(const Account& a, const std::string& device_id) {
  return !device_id.empty() &&
         std::find(a.known_devices.begin(), a.known_devices.end(), device_id) != a.known_devices.end();
}

void remember_device(Account& a, const std::string& device_id) {
  if (device_id.empty()) return;
  // Erasing first moves a returning computer to the back, so the list stays in order of last
  // sign-in without duplicates. Past 16 entries, the computers unseen longest are dropped from the
  // front.
  std::erase(a.known_devices, device_id);
  a.known_devices.push_back(device_id);
  while (a.known_devices.size() > 16) a.known_devices.pop_front();
}

void login(ServerState& st, const Request& req, Response& res) {
  auto body = json_body(req, res);
  // No account can have a longer e-mail: refused before any guard is made for it.
  if (!body || !check_member_types(*body,
                                   {{"email", MemberType::Text, kEmailText},
                                    {"password", MemberType::Text, kPasswordText}},
                                   res))
    return;
  std::string email = trim_ascii(str_member(*body, "email"));
  std::string password = str_member(*body, "password");
  if (email.empty() || password.empty()) {
    reply_error(res, 400, "Enter your e-mail and password.");
    return;
  }
  const std::string device_id = header(req, "X-Device-Id");
  // Guards are kept by e-mail whether or not an account has it: an unknown e-mail is
  // refused and timed just as a known one.
  const SignInGuards::Key account_key = guard_key(ascii_lower(email));
  // The '\n' keeps e-mail and id apart in the digested text. This key limits guesses from one
  // computer at one e-mail; the other key limits guesses at the e-mail from anywhere.
  const SignInGuards::Key device_key = guard_key(ascii_lower(email) + '\n' + device_id);
  // The password is hashed outside the lock, against the hash as it was when looked up.
  std::string account_id;
  PasswordHash stored;
  bool known = false;
  int hold_ms = 0;
  {
    std::lock_guard lk(st.mu);
    hold_ms = st.test_mode ? st.hold_sign_in_ms : 0;
    Account* a = st.find_by_email(email);
    // A computer that has signed in to this account before is held only by its own limit, not the
    // account-wide one, so wrong guesses made elsewhere can't lock it out.
    known = a && is_known_device(*a, device_id);
    if (!sign_in_allowed(st, device_key, st.sign_in_failure_limit, res)) return;
    if (!known && !sign_in_allowed(st, account_key, st.sign_in_account_failure_limit, res)) return;
    // Both guards are marked in progress before the lock is dropped. Every path from here reaches
    // the two end calls below, which release those marks.
    st.sign_in_guards.begin(device_key, st.sign_in_guard_limit);
    st.sign_in_guards.begin(account_key, st.sign_in_guard_limit);
    if (a) {
      account_id = a->id;
      stored = PasswordHash{a->password_salt, a->password_hash};
    } else {
      stored = st.unknown_account_hash;
    }
  }
  // The hold comes from hold_sign_in_ms only in test mode. It runs with the lock released, before
  // the hash is made.
  st.hold_ms(hold_ms);
  const bool matches = password_matches(stored, password);
  ++st.password_hashes;
  std::lock_guard lk(st.mu);
  // The account is looked up again by id because it may have been deleted while the lock was free.
  // A deleted account counts as a failure.
  Account* a = account_id.empty() ? nullptr : st.find_account(account_id);
  // A password changed meanwhile makes the one checked stale.
  const bool failed = !a || !matches || a->password_salt != stored.salt;
  using Outcome = SignInGuards::Outcome;
  const auto now = st.now();
  // A success clears this computer's guard. The account guard records a failure only from an
  // unknown computer; otherwise its mark ends as Counted. A limit below 1 is passed as 1.
  st.sign_in_guards.end(device_key, failed ? Outcome::Failed : Outcome::Cleared, now, st.sign_in_failure_window,
                        static_cast<size_t>(std::max(1, st.sign_in_failure_limit)));
  // Guesses from the account's own computers don't count against its other computers.
  st.sign_in_guards.end(account_key, failed && !known ? Outcome::Failed : Outcome::Counted, now,
                        st.sign_in_failure_window, static_cast<size_t>(std::max(1, st.sign_in_account_failure_limit)));
  if (failed) {
    reply_error(res, 401, "Wrong e-mail or password.");
    return;
  }
  // The computer is remembered on a correct password, before the suspension and subscription
  // checks. It therefore counts as known on later attempts even when this sign-in is refused.
  remember_device(*a, device_id);
  if (a->status == "suspended") {
    reply_error(res, 403, "Your account is suspended. Contact your administrator.");
    return;
  }
  // Admins are never stopped for payment. Other accounts are stopped when paid_until is set and is
  // earlier than today, compared as text.
  if (a->role != "admin" && a->paid_until && *a->paid_until < today_utc()) {
    reply_error(res, 402,
                fmt::format("Your subscription ended on {}. Renew it to keep using Velmora.",
                            *a->paid_until));
    return;
  }
  std::string device_name = header(req, "X-Device-Name");
  // A computer signing in again replaces its earlier session.
  int64_t device = 0;
  std::string first_seen;
  if (!device_id.empty()) {
    // The old session of the same computer is dropped, and its device number and first sign-in are
    // kept. The computer therefore stays one entry across sign-ins.
    st.sessions.erase_of(a->id, [&](const Session& old) {
      if (old.device_id != device_id) return false;
      device = old.device;
      first_seen = old.first_seen;
      return true;
    });
  }
  if (auto limit = effective_limit(a->max_devices, st.default_max_devices)) {
    // Sessions are counted after that removal, so a computer signing in again isn't blocked by its
    // own earlier session. With a limit of 2 and two sessions, one of them this computer's, n is 1
    // and the sign-in goes on.
    auto n = static_cast<int64_t>(st.sessions.count_of(a->id));
    if (n >= *limit) {
      reply_error(res, 403,
                  fmt::format("This account is already signed in on {} computers. Sign out "
                              "on one of them, or ask your administrator to remove one.",
                              n));
      return;
    }
  }
  Session s;
  s.token = new_token();
  s.account_id = a->id;
  // A returning computer reuses its number; a new one takes the next from the shared counter.
  s.device = device ? device : st.next_device++;
  s.device_id = device_id;
  s.device_name = device_name.empty() ? "Unknown computer" : device_name;
  s.app_version = header(req, "X-App-Version");
  s.last_seen = now_rfc3339();
  s.first_seen = first_seen.empty() ? s.last_seen : first_seen;
  a->last_login_at = s.last_seen;
  if (!s.app_version.empty()) {
    a->app_version = s.app_version;
    a->app_seen_at = s.last_seen;
  }
  roll_usage(*a);
  // The token is copied out before the session is moved into the store.
  std::string token = s.token;
  st.sessions.add(std::move(s));
  Json me = me_json(st, *a);
  me["token"] = token;
  reply_json(res, 200, me);
}

void forgot(ServerState& st, const Request& req, Response& res) {
  auto body = json_body(req, res);
  // Only the member's type and length are checked. Nothing is looked up, so the reply reveals
  // nothing about the address.
  if (!body || !check_member_types(*body, {{"email", MemberType::Text, kEmailText}}, res)) return;
  // The same answer whether or not the address has an account.
  reply_json(res, 200,
             Json{{"message", "If that email has an account, a reset link is on its way."}});
}

void logout(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  std::lock_guard lk(st.mu);
  // Only the calling session ends; the account's other computers stay signed in.
  st.sessions.erase(c->session.token);
  reply_json(res, 200, Json{{"ok", true}});
}

void me(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  std::lock_guard lk(st.mu);
  // The account is read again under the lock, since it may have been deleted after the request was
  // authenticated.
  const Account* a = st.find_account(c->account.id);
  if (!a) {
    reply_error(res, 401, "Your session has ended. Please sign in again.");
    return;
  }
  reply_json(res, 200, me_json(st, *a));
}

void change_password(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  auto body = json_body(req, res);
  if (!body || !check_member_types(*body,
                                   {{"current", MemberType::Text, kPasswordText},
                                    {"next", MemberType::Text, kPasswordText}},
                                   res))
    return;
  std::string current = str_member(*body, "current");
  std::string next = str_member(*body, "next");
  // Both hashes are made outside the lock; the caller's copy of the account holds the
  // hash as it was when the request came.
  const PasswordHash stored{c->account.password_salt, c->account.password_hash};
  // The current password is checked before the new one's length, and both hashes are made before
  // the lock is taken.
  if (!password_matches(stored, current)) {
    reply_error(res, 400, "The current password is not right.");
    return;
  }
  if (next.size() < 8) {
    reply_error(res, 400, "The new password needs at least 8 characters.");
    return;
  }
  PasswordHash fresh = hash_new_password(next);
  std::lock_guard lk(st.mu);
  Account* a = st.find_account(c->account.id);
  Session* session = st.sessions.find(c->session.token);
  if (!a || !session) {
    reply_error(res, 401, "Your session has ended. Please sign in again.");
    return;
  }
  if (a->password_salt != stored.salt) {  // changed by another request meanwhile
    reply_error(res, 400, "The current password is not right.");
    return;
  }
  set_password(*a, std::move(fresh));
  // Every other computer is signed out; this one gets a fresh token.
  Session s = *session;
  // The caller's session is copied first, because erase_of removes it along with the rest. The
  // copy keeps this computer's device number, name and first sign-in under a new token.
  st.sessions.erase_of(a->id);
  s.token = new_token();
  std::string token = s.token;
  st.sessions.add(std::move(s));
  reply_json(res, 200, Json{{"token", token}});
}

}  // namespace

void register_account_routes(HttpServer& svr, ServerState& st) {
  // The handlers capture st by reference, so the state must outlive the server.
  svr.Post("/v1/auth/login", [&st](auto& req, auto& res) { login(st, req, res); });
  svr.Post("/v1/auth/password/forgot", [&st](auto& req, auto& res) { forgot(st, req, res); });
  svr.Post("/v1/auth/logout", [&st](auto& req, auto& res) { logout(st, req, res); });
  svr.Get("/v1/me", [&st](auto& req, auto& res) { me(st, req, res); });
  svr.Post("/v1/me/password", [&st](auto& req, auto& res) { change_password(st, req, res); });
}

}  // namespace vm::server
