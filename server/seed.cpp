// Demo clients, so the admin panel can be looked at as an admin with a real book of
// clients sees it: varied plans, standings, limits, usage, computers, QA reports and
// research runs. Made the same way on every start; none of them can sign in (no password
// is set until an admin resets it).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "fake.h"
#include "routes_research.h"
#include "server.h"

namespace vm::server {

namespace {

// Each name is picked by an index from the shared walk, so any of these 24 entries can come up and
// the same ones come up on every start.
constexpr std::array kFirst = {"Ada",   "Bruno", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gustav", "Hana",
                               "Ivan",  "Jonas", "Keiko", "Lucía",  "Mateo",  "Nadia", "Omar",   "Priya",
                               "Quinn", "Rosa",  "Sven",  "Tomás",  "Uma",    "Viktor", "Wen",   "Yara"};
constexpr std::array kLast = {"Lindqvist", "Okafor", "Moreau", "Petrov", "Kim",    "Haddad", "Berg",  "Sato",
                              "Novak",     "Weber",  "Tanaka", "García", "Rossi",  "Ali",    "Patel", "Silva",
                              "Dubois",    "Meyer",  "Jensen", "Costa",  "Nguyen", "Schmidt"};
constexpr std::array kCompanies = {"Media",   "Studios", "Marketing", "Digital", "Agency",
                                   "Records", "Fitness", "Kitchen",   "Travel",  "Games"};
// Standard and pro appear twice each, so a uniform draw over these six picks each of them 2 times
// in 6, against 1 in 6 for agency or trial.
constexpr std::array kPlans = {"standard", "standard", "pro", "agency", "trial", "pro"};
// Three empty entries mean about 3 clients in 8 get no note.
constexpr std::array kNotes = {"", "", "Invoice monthly; pays by card.", "Agency account, ACME group.",
                               "Asked for more QA checks in March.", "", "Trial from the webinar.",
                               "VIP: answer within the day."};
constexpr std::array kQueries = {"lofi beats",      "home workout",  "vegan recipes", "budget travel",
                                 "guitar lessons",  "react tutorial", "car review",   "study music",
                                 "minecraft build", "makeup tutorial"};
constexpr std::array kComputers = {"DESKTOP-7H2K9QL", "LAPTOP-OFFICE", "Studio-PC", "MacBook-Pro",
                                   "EDIT-STATION-2",  "Home PC"};

// A small, fixed pseudo-random walk: the same clients on every start.
struct Walk {
  // The whole state of the walk: the same starting value yields the same sequence of draws.
  uint64_t s;
  uint64_t next() {
    // Multiply and add on unsigned 64 bits, wrapping modulo 2^64.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Only the upper 31 bits are handed out.
    return s >> 33;
  }
  // A value from 0 to n-1 taken as the remainder of the next draw; n must be positive, and every
  // call in this file passes at least 1.
  int64_t below(int64_t n) { return int64_t(next() % uint64_t(n)); }
};

}  // namespace

// Every client takes its values from one walk in a fixed order, so adding, removing or moving any
// below() call changes every client made after it.
void seed_demo_clients(ServerState& st, int count) {
  const std::time_t now = std::time(nullptr);
  Walk w{20240611};
  // Reports are held here until all clients exist, so they can be sorted by time before storing.
  struct Made {
    int64_t id;
    std::string account_id;
    Json report;
  };
  std::vector<Made> qa_made, research_made;
  for (int i = 0; i < count; ++i) {
    Account a;
    a.id = fmt::format("u{}", st.next_account++);
    const std::string first = kFirst[size_t(w.below(kFirst.size()))];
    const std::string last = kLast[size_t(w.below(kLast.size()))];
    a.email = fmt::format("client{:03}@demo.velmora.test", i + 1);
    // Clients 0, 3, 6 and so on get a company word, taken in turn by index.
    a.name = i % 3 == 0 ? fmt::format("{} {} {}", first, last, kCompanies[size_t(i) % kCompanies.size()])
                        : fmt::format("{} {}", first, last);
    a.plan = kPlans[size_t(w.below(kPlans.size()))];
    a.status = w.below(10) == 0 ? "suspended" : "active";
    a.paid = w.below(10) < 7;
    // About a third of paid clients get a paid-until date up to 199 days ahead; the first 10
    // characters of the RFC 3339 text are its YYYY-MM-DD date.
    if (a.paid && w.below(3) == 0) a.paid_until = utc_rfc3339(now + w.below(200) * 86400).substr(0, 10);
    a.notes = kNotes[size_t(w.below(kNotes.size()))];
    const int64_t policy = w.below(8);
    // Draws 0 and 1 give allow and deny; the other six of eight give default.
    a.own_keys = policy == 0 ? "allow" : policy == 1 ? "deny" : "default";
    const std::array<int64_t, 5> caps = {0, 0, -1, 25, 100};
    a.daily_search_cap = caps[size_t(w.below(caps.size()))];
    a.daily_qa_cap = caps[size_t(w.below(caps.size()))];
    a.daily_research_cap = caps[size_t(w.below(caps.size()))];
    // A positive daily cap gives a monthly cap twenty times larger, so 25 becomes 500; 0 and -1
    // are copied as they are.
    a.monthly_search_cap = a.daily_search_cap > 0 ? a.daily_search_cap * 20 : a.daily_search_cap;
    a.monthly_qa_cap = a.daily_qa_cap > 0 ? a.daily_qa_cap * 20 : a.daily_qa_cap;
    a.monthly_research_cap = a.daily_research_cap > 0 ? a.daily_research_cap * 20 : a.daily_research_cap;
    a.max_devices = std::array<int64_t, 5>{0, 1, 2, 3, -1}[size_t(w.below(5))];
    // A key is only given when the policy is not deny, and then for about 1 client in 6.
    if (a.own_keys != "deny" && w.below(6) == 0) {
      // Only whether a key is set shows anywhere; the value is a placeholder.
      a.own_key = fmt::format("demo-key-{:04}", i);
      a.own_key_enabled = w.below(2) == 0;
    }
    if (a.own_keys != "deny" && w.below(9) == 0) {
      a.dfs_login = fmt::format("demo{:03}@dataforseo.test", i);
      a.dfs_enabled = true;
    }
    // Client i is created 400 - i % 400 days ago, less up to a day more: i = 5 gives 395 days and
    // under 86400 seconds before now.
    a.created_at = utc_rfc3339(now - (400 - i % 400) * 86400 - w.below(86400));
    // Usage is rolled before the counters below are written over it.
    roll_usage(a);
    const bool used = w.below(5) != 0;
    if (used) {
      a.last_login_at = utc_rfc3339(now - w.below(30 * 86400));
      a.searches_today = w.below(40);
      a.qa_today = w.below(12);
      a.research_today = w.below(4);
      a.searches_month = a.searches_today + w.below(600);
      a.qa_month = a.qa_today + w.below(150);
      a.research_month = a.research_today + w.below(40);
      a.searches_30d = a.searches_month;
      a.qa_30d = a.qa_month;
      // Passed checks are the total less up to a fifth of it: 12 checks draw below(3), giving 10
      // to 12 passed.
      a.qa_passed_30d = a.qa_30d - w.below(a.qa_30d / 5 + 1);
      a.research_30d = a.research_month;
      a.app_version = w.below(4) == 0 ? "1.3.2" : "1.4.5";
      a.app_seen_at = utc_rfc3339(now - w.below(7 * 86400));
    }

    // Computers: each a session whose token nobody is given.
    const int64_t computers = used ? w.below(4) : 0;
    for (int64_t c = 0; c < computers; ++c) {
      Session s;
      s.token = new_token();
      s.account_id = a.id;
      s.device = st.next_device++;
      s.device_id = fmt::format("vl-demo-{}-{}", i, c);
      s.device_name = kComputers[size_t(w.below(kComputers.size()))];
      // Only the first computer reports the account's app version; the others show 1.3.2.
      s.app_version = c == 0 ? a.app_version : "1.3.2";
      s.first_seen = utc_rfc3339(now - 40 * 86400 - w.below(200 * 86400));
      s.last_seen = utc_rfc3339(now - w.below(20 * 86400));
      st.sessions.add(std::move(s));
    }

    // A QA report or two for some, and a research run for fewer.
    if (used && i % 3 == 0) {
      for (int64_t k = 0, n = 1 + w.below(2); k < n; ++k) {
        const std::string query = kQueries[size_t(w.below(kQueries.size()))];
        // Ranks run from 1 to 30, and the video id is made from the zero-based position rank - 1.
        const int64_t rank = 1 + w.below(30);
        Json order = {{"video_id", fake_video_id(query, int(rank - 1))},
                      {"query", query},
                      {"rank", rank},
                      {"click_through", true},
                      {"search_url", "https://www.youtube.com/results?search_query=" + query},
                      {"source", "youtube"}};
        const int64_t id = st.next_qa_report++;
        Json report = fake_qa_report_without_picture(order, id, a.email);
        report["created_at"] = utc_rfc3339(now - w.below(10 * 86400));
        if (w.below(5) == 0) {
          report["passed"] = false;
          // About one report in five fails, on its fourth check.
          report["checks"][3]["status"] = "fail";
          report["checks"][3]["detail"] = "The subscribe button did not show.";
        }
        qa_made.push_back({id, a.id, std::move(report)});
      }
    }
    if (used && i % 5 == 0) {
      // Odd i gives US and even i gives GB; with i % 5 == 0 this means 5, 15, 25 are US and 0, 10,
      // 20 are GB.
      ResearchOrder order{kQueries[size_t(w.below(kQueries.size()))], i % 2 ? "US" : "GB", 20, false, ""};
      Json report = fake_research_report(order);
      const int64_t id = st.next_research++;
      // The figures carry no id, time or user, so these three are added here.
      report["id"] = id;
      report["created_at"] = utc_rfc3339(now - w.below(20 * 86400));
      report["user_email"] = a.email;
      research_made.push_back({id, a.id, std::move(report)});
    }
    // The account is moved in last, after its id and email were used for sessions and reports.
    st.accounts[a.id] = std::move(a);
  }
  // Reports and runs are stored oldest first, as they would have arrived.
  auto by_time = [](const Made& x, const Made& y) {
    return x.report.value("created_at", std::string()) < y.report.value("created_at", std::string());
  };
  // A stable sort keeps reports with equal times in the order they were made.
  std::stable_sort(qa_made.begin(), qa_made.end(), by_time);
  std::stable_sort(research_made.begin(), research_made.end(), by_time);
  for (Made& m : qa_made)
    st.qa_reports.add(m.id, std::move(m.account_id), QaRecord{std::move(m.report), /*picture_on_fetch=*/true});
  // Runs are kept as JSON text, the form append_research sends them in.
  for (Made& m : research_made) st.research.add(m.id, std::move(m.account_id), json_text(m.report));
}

}  // namespace vm::server
