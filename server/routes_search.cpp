// Cloud search: the server fetches the results page "through a residential proxy" and
// returns its HTML. Here the page is made from the query.
#include <fmt/format.h>

#include "fake.h"
#include "server.h"

namespace vm::server {

namespace {

bool valid_country(const std::string& c) {
  if (c == "ANY") return true;
  return c.size() == 2 && c[0] >= 'A' && c[0] <= 'Z' && c[1] >= 'A' && c[1] <= 'Z';
}

void search(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  auto body = json_body(req, res);
  if (!body) return;
  if (!check_member_types(*body,
                          {{"browser", MemberType::Bool},
                           {"scrolls", MemberType::Count},
                           {"url", MemberType::Text, kResultsAddressText},
                           {"country", MemberType::Text}},
                          res))
    return;
  std::string url = str_member(*body, "url");
  std::string country = str_member(*body, "country", "ANY");
  bool browser = body->value("browser", false);
  int scrolls = 0;
  if (body->contains("scrolls") && (*body)["scrolls"].is_number_unsigned())
    scrolls = static_cast<int>(std::min<uint64_t>((*body)["scrolls"].get<uint64_t>(), 20));
  auto query = query_of_results_url(url);
  if (url.rfind("https://", 0) != 0 || !query) {
    reply_error(res, 400, "The url must be a YouTube results address.");
    return;
  }
  // The page repeats the query in every result it lists.
  if (!text_within(*query, kYouTubeSearchText, res)) return;
  if (!valid_country(country)) {
    reply_error(res, 400, "Unknown proxy country.");
    return;
  }
  {
    std::lock_guard lk(st.mu);
    if (!st.cloud_ready) {
      reply_error(res, 503, "Velmora Cloud is not set up on the server yet.");
      return;
    }
    Account* a = st.find_account(c->account.id);
    if (!a || !count_use(st, *a, "search", res)) return;
  }
  if (st.test_mode && st.hold_search_ms > 0) {
    st.hold_ms(st.hold_search_ms);
    // A session that ended while the search ran (a password change, a sign-out) gets no
    // results: its token is checked again at the end.
    if (!authenticate(st, req, res)) return;
  }
  int64_t elapsed = browser ? 2400 + 900 * scrolls : 850;
  reply_json(res, 200,
             Json{{"html", fake_results_page(*query, browser, browser ? scrolls : 0)},
                  {"elapsed_ms", elapsed},
                  {"country", country}});
}

}  // namespace

void register_search_routes(HttpServer& svr, ServerState& st) {
  svr.Post("/v1/search", [&st](auto& req, auto& res) { search(st, req, res); });
}

}  // namespace vm::server
