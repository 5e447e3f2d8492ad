// The changes of one copy of the record applied onto another, walking the same field tables
// that read and write the file: every stored member is covered, those added later included,
// without a list of them here.
#include <algorithm>
#include <tuple>
#include <type_traits>

#include "cloud/server_address.h"
#include "config/app_config.h"

namespace vm {
namespace {

// How a stored list tells its entries apart, where it takes new ones and how many it keeps.
// A list without a rule here is one value: changed, it is taken whole.
template <class T>
struct ListRule;

// A history entry has no id: an entry is all of itself.
template <>
struct ListRule<HistoryEntry> {
  static bool same(const HistoryEntry& a, const HistoryEntry& b) { return a == b; }
  static constexpr bool newest_first = true;
  static constexpr size_t bound = kMaxHistoryEntries;
};

// The server's id, when the report has one (push_qa_report keeps one report per id).
template <>
struct ListRule<QaReport> {
  static bool same(const QaReport& a, const QaReport& b) { return a.id != 0 ? a.id == b.id : a == b; }
  static constexpr bool newest_first = true;
  static constexpr size_t bound = kMaxQaReports;
};

// A new job goes first, where the editor puts it.
template <>
struct ListRule<ScheduleJob> {
  static bool same(const ScheduleJob& a, const ScheduleJob& b) { return a.id == b.id; }
  static constexpr bool newest_first = true;
  static constexpr size_t bound = 0;  // none
};

template <>
struct ListRule<ScheduleRunLog> {
  static bool same(const ScheduleRunLog& a, const ScheduleRunLog& b) { return same_run(a, b); }
  static constexpr bool newest_first = true;
  static constexpr size_t bound = kMaxRunLogs;
};

// Oldest first: a new job is added at the end, and the oldest give way.
template <>
struct ListRule<PendingQaJob> {
  static bool same(const PendingQaJob& a, const PendingQaJob& b) { return a.job_id == b.job_id; }
  static constexpr bool newest_first = false;
  static constexpr size_t bound = kMaxPendingQaJobs;
};

template <class T>
concept Identified = requires(const T& a) {
  { ListRule<T>::same(a, a) } -> std::same_as<bool>;
};

template <class T>
struct ListOf {
  static constexpr bool value = false;
};
template <Identified T>
struct ListOf<std::vector<T>> {
  static constexpr bool value = true;
  using Item = T;
};
template <Identified T>
struct ListOf<SharedVector<T>> {
  static constexpr bool value = true;
  using Item = T;
};

template <class T>
void apply_changes(const T& base, const T& mine, T& out);

template <class List, class T>
auto find_same(List& list, const T& item) {
  return std::find_if(list.begin(), list.end(), [&](const T& e) { return ListRule<T>::same(e, item); });
}

// Entries removed from `base` in `mine` go from `out`; entries changed take the change (member
// by member where `out` still holds them); new ones join `out` where the list takes them, in
// mine's order. `out`'s other entries stay as they are.
template <class T>
void apply_list_changes(const std::vector<T>& base, const std::vector<T>& mine, std::vector<T>& out) {
  using Rule = ListRule<T>;
  for (const T& b : base)
    if (find_same(mine, b) == mine.end()) std::erase_if(out, [&](const T& e) { return Rule::same(e, b); });
  std::vector<T> added;
  for (const T& m : mine) {
    const auto b = find_same(base, m);
    if (b != base.end() && *b == m) continue;
    const auto o = find_same(out, m);
    if (o == out.end()) {
      added.push_back(m);
    } else if (b == base.end()) {
      *o = m;
    } else {
      apply_changes(*b, m, *o);
    }
  }
  out.insert(Rule::newest_first ? out.begin() : out.end(), std::make_move_iterator(added.begin()),
             std::make_move_iterator(added.end()));
  if (Rule::bound == 0 || out.size() <= Rule::bound) return;
  if (Rule::newest_first) {
    out.resize(Rule::bound);
  } else {
    out.erase(out.begin(), out.end() - std::ptrdiff_t(Rule::bound));
  }
}

template <class T>
void apply_changes(const T& base, const T& mine, T& out) {
  if (base == mine) return;
  if constexpr (ListOf<T>::value) {
    using Item = typename ListOf<T>::Item;
    if constexpr (std::is_same_v<T, SharedVector<Item>>) {
      apply_list_changes<Item>(base.get(), mine.get(), out.mutate());
    } else {
      apply_list_changes<Item>(base, mine, out);
    }
  } else if constexpr (json::Record<T>) {
    std::apply([&](const auto&... f) { (apply_changes(base.*(f.member), mine.*(f.member), out.*(f.member)), ...); },
               json::RecordTraits<T>::fields);
  } else {
    out = mine;
  }
}

}  // namespace

AppConfig merge_config_changes(const AppConfig& base, const AppConfig& mine, AppConfig file, SessionSince session) {
  const bool session_is_mine = session == SessionSince::Changed || mine.auth_token != base.auth_token;
  // The file's token was made on the file's server: a server changed since takes the user's
  // token, if any, and the computer id with it. An address written another way for the same
  // server, or changed to the file's own server, is no change of server.
  const bool server_is_mine = session_is_mine || (!same_server(mine.api_url, base.api_url) &&
                                                  !same_server(mine.api_url, file.api_url));
  const std::string file_server = file.api_url;
  const std::string account = session_is_mine ? mine.last_email : file.last_email;
  // Each side's content of another account goes before the changes are taken, as a sign-in of
  // this one would take it away.
  hand_record_to_account(file, account);
  if (same_email(base.last_email, account) && same_email(mine.last_email, account)) {
    apply_changes(base, mine, file);
  } else {
    AppConfig base_here = base, mine_here = mine;
    hand_record_to_account(base_here, account);
    hand_record_to_account(mine_here, account);
    apply_changes(base_here, mine_here, file);
  }
  // A sign-in token belongs to the computer id and the server it was made with (else the
  // account would count this computer twice): they move together.
  if (server_is_mine) {
    file.auth_token = mine.auth_token;
    file.device_id = mine.device_id;
    file.api_url = mine.api_url;
  } else {
    file.api_url = file_server;
  }
  return file;
}

}  // namespace vm
