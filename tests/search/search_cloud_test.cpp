#include <gtest/gtest.h>

#include <string>

#include "cloud/admin.h"
#include "cloud/api.h"
#include "search/search.h"
#include "youtube/page.h"
#include "search_test_util.h"

#ifdef VELMORA_HAVE_STAND_IN
#include <nlohmann/json.hpp>

#include "server.h"
#include "../server/test_options.h"
#ifdef VELMORA_WINE_TESTS
#include "../server/host/remote_stand_in.h"
#endif
#endif

namespace vm {
namespace {

// Only exact, case-sensitive names and codes map to a country, and "UK" also gives GB; lowercase,
// a leading space, an empty setting, "Auto" or an unlisted country all fall back to "ANY".
TEST(ProxyCountryCode, ExactNamesAndCodesElseAny) {
  struct Case {
    const char* setting;
    const char* code;
  } cases[] = {
      {"US", "US"},          {"UnitedStates", "US"}, {"GB", "GB"},       {"UK", "GB"},
      {"UnitedKingdom", "GB"}, {"Canada", "CA"},     {"AU", "AU"},       {"Germany", "DE"},
      {"FR", "FR"},          {"Netherlands", "NL"},  {"Spain", "ES"},    {"IT", "IT"},
      {"Brazil", "BR"},      {"JP", "JP"},           {"India", "IN"},    {"Singapore", "SG"},
      {"Auto", "ANY"},       {"unitedstates", "ANY"}, {"us", "ANY"},     {" US", "ANY"},
      {"", "ANY"},           {"Mexico", "ANY"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_country_code(c.setting), c.code) << c.setting;
}

#ifdef VELMORA_HAVE_STAND_IN

// These are the shared test options with test_faults switched on, because fault() below pushes
// canned replies onto this server.
server::ServerOptions cloud_search_options() {
  server::ServerOptions o = server::test::test_options();
  o.test_faults = true;
  return o;
}

#ifdef VELMORA_WINE_TESTS
using StandIn = testing::RemoteStandIn;
#else
using StandIn = server::StandInServer;
#endif

class CloudSearch : public ::testing::Test {
 protected:
  CloudSearch() : server_(options_) {}

  void SetUp() override {
    ASSERT_TRUE(server_.start());
#ifdef VELMORA_WINE_TESTS
    token_ = server_.new_session(options_.client_email);
    ASSERT_FALSE(token_.empty());
#else
    token_ = server::new_token();
    auto& st = server_.state();
    std::lock_guard lk(st.mu);
    server::Session s;
    s.token = token_;
    // This dereferences the lookup without checking it, so the test options must hold an account
    // with client_email.
    s.account_id = st.find_by_email(options_.client_email)->id;
    st.sessions.add(s);
#endif
  }

  // "UnitedStates" maps to "US", so every request from this helper targets US unless a test
  // changes proxy_country.
  SearchRequest request(std::string query = "lofi beats") {
    SearchRequest r;
    r.provider = Provider::Cloud;
    r.api_url = server_.base_url();
    r.auth_token = token_;
    r.query = std::move(query);
    r.proxy_country = "UnitedStates";
    return r;
  }
  // Each fault answers /v1/search with the given status and raw body. RepliesThatGiveNoUsablePage
  // pushes one before each search it runs.
  void fault(int status, std::string body) {
    server::Fault f;
    f.path = "/v1/search";
    f.status = status;
    f.body = std::move(body);
    server_.push_fault(std::move(f));
  }
  // This expects exactly one recorded request, a POST to /v1/search. If nothing was recorded, it
  // returns an empty JSON value so the calling test reports failures instead of crashing.
  nlohmann::json sent_body() {
    auto rec = server_.recorded();
    EXPECT_EQ(rec.size(), 1u);
    if (rec.empty()) return {};
    EXPECT_EQ(rec[0].method, "POST");
    EXPECT_EQ(rec[0].path, "/v1/search");
    return nlohmann::json::parse(rec[0].body);
  }

  // options_ is declared before server_ so that it is initialised first, because the constructor
  // passes it to server_.
  const server::ServerOptions options_ = cloud_search_options();
  StandIn server_;
  std::string token_;
};

// This is the address the query "lofi beats" should produce: the space is encoded as %20, with
// hl=en and gl=US for the US proxy country.
const std::string kAddress = "https://www.youtube.com/results?search_query=lofi%20beats&hl=en&gl=US";

// The query and server address are padded with spaces, and the address also has a trailing slash.
// The search must still trim the query and reach the server. A scroll count of 7 is sent as 0
// because Fast Request mode does not scroll.
TEST_F(CloudSearch, FastRequestSendsItsBodyAndReportsTheDiagnostics) {
  SearchRequest req = request("  lofi beats ");
  req.api_url = " " + server_.base_url() + "/ ";
  req.scroll_count = 7;  // no scrolling without the browser
  auto got = run_search(req);
  ASSERT_TRUE(got.ok()) << got.error();

  auto rec = server_.recorded();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].body, R"({"browser":false,"country":"US","scrolls":0,"url":")" + kAddress + R"("})");
  EXPECT_EQ(rec[0].headers.find("Authorization")->second, "Bearer " + token_);

  const SearchResponse& r = *got;
  EXPECT_EQ(r.http_status, std::optional<uint16_t>(200));
  EXPECT_EQ(r.provider_label, "Velmora Cloud");
  EXPECT_EQ(r.target_url, kAddress);
  EXPECT_EQ(r.final_url, kAddress);
  EXPECT_EQ(r.location_label, "UnitedStates (US)");
  EXPECT_EQ(r.route_label, "Residential proxy");
  EXPECT_EQ(r.provider_elapsed_ms, 850u);  // the server's own figure
  EXPECT_TRUE(r.verified);
  EXPECT_FALSE(r.consent_wall);
  EXPECT_EQ(r.query, "lofi beats");
  EXPECT_EQ(r.videos.size(), 20u);
  EXPECT_EQ(r.parser_notes, "ytInitialData parsed 20 videos");
  EXPECT_GT(r.html_bytes, 0u);
  // The diagnostic payload shows the server address as typed, spaces and slash included. The mode
  // label joins its parts with a middle dot, written here as the UTF-8 bytes C2 B7.
  EXPECT_EQ(r.request_payload,
            "{\n"
            "  \"mode\": \"Cloud \xC2\xB7 Fast Request\",\n"
            "  \"proxy_country\": \"US\",\n"
            "  \"scroll_passes\": 0,\n"
            "  \"server\": \" " +
                server_.base_url() +
                "/ \",\n"
                "  \"url\": \"" +
                kAddress + "\"\n}");
  EXPECT_EQ(r.request_payload.find(token_), std::string::npos);
}

TEST_F(CloudSearch, FullBrowserSendsTheScrollPasses) {
  SearchRequest req = request();
  req.request_mode = RequestMode::Browser;
  req.scroll_count = 4;
  auto got = run_search(req);
  ASSERT_TRUE(got.ok()) << got.error();
  nlohmann::json body = sent_body();
  EXPECT_EQ(body["browser"], true);
  EXPECT_EQ(body["scrolls"], 4);
  EXPECT_NE(got->request_payload.find("\"mode\": \"Cloud \xC2\xB7 Full Browser (JS)\""), std::string::npos);
  EXPECT_NE(got->request_payload.find("\"scroll_passes\": 4,"), std::string::npos);
  EXPECT_EQ(got->provider_elapsed_ms, 2400u + 900u * 4);
  EXPECT_EQ(got->videos.size(), 20u + 6u * 4);
}

TEST_F(CloudSearch, AutoCountryIsAny) {
  SearchRequest req = request();
  req.proxy_country = "Auto";
  auto got = run_search(req);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(sent_body()["country"], "ANY");
  EXPECT_EQ(got->location_label, "Auto (ANY)");
}

TEST_F(CloudSearch, RepliesThatGiveNoUsablePage) {
  const std::string wall = nlohmann::json{{"html", "<html>https://consent.youtube.com/ Before you continue to YouTube</html>"}}.dump();
  const std::string plain = nlohmann::json{{"html", "<html><body>Proxy error page</body></html>"}}.dump();
  struct Case {
    int status;
    std::string body;
    std::string want;  // the whole text, or its beginning when it ends in "…"
  } cases[] = {
      {200, "{}", "The cloud browser returned an empty page. Try again."},
      {200, R"({"elapsed_ms": 5, "html": ""})", "The cloud browser returned an empty page. Try again."},
      {200, R"("<html></html>")", "Unexpected server response: invalid type: string \"<html></html>\", expected struct SearchHtml…"},
      {200, "", "Unexpected server response: …"},
      {200, R"({"html": "a", "html": "b"})", "Unexpected server response: duplicate field `html`…"},
      {200, wall,
       "YouTube showed a regional consent wall. Try setting Proxy Country to United States or enabling Full Browser "
       "(JS) mode."},
      {200, plain,
       "The page from Velmora Cloud is not a YouTube search results page (No YouTube video items found in HTML). Try "
       "again."},
      {500, R"({"error": "The proxy provider failed."})", "The proxy provider failed."},
      {429, R"({"error": "Daily search limit reached."})", "Daily search limit reached."},
  };
  for (const auto& c : cases) {
    fault(c.status, c.body);
    auto got = run_search(request());
    ASSERT_FALSE(got.ok()) << c.body;
    // The ellipsis is three UTF-8 bytes (E2 80 A6), so dropping the last 3 bytes leaves the prefix
    // the error must start with.
    if (c.want.ends_with("\xE2\x80\xA6")) {
      std::string prefix = c.want.substr(0, c.want.size() - 3);
      EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.want) << c.body;
    }
  }
}

// A reply with only an html field gives an elapsed time of 0. html_bytes is the length of the page
// string itself.
TEST_F(CloudSearch, ReplyWithoutElapsedTimeCountsZero) {
  fault(200, nlohmann::json{{"html", vm::testing::three_video_page()}}.dump());
  auto got = run_search(request());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->provider_elapsed_ms, 0u);
  EXPECT_EQ(got->videos.size(), 3u);
  EXPECT_EQ(got->html_bytes, vm::testing::three_video_page().size());
}

// A reply naming more videos than a search lists is cut to the first ones, and says so.
TEST_F(CloudSearch, AReplyNamingMoreVideosThanAreListedIsCut) {
  // With 1500 videos on the page, the list is cut to kMaxListedVideos, keeping the first ones in
  // page order. videos_in_page still reports 1500, and the note states both counts.
  fault(200, nlohmann::json{{"html", vm::testing::page_of_many(1500)}}.dump());
  auto got = run_search(request());
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->videos.size(), kMaxListedVideos);
  EXPECT_EQ(got->videos.front().video_id, "many0000000");
  EXPECT_EQ(got->videos_in_page, 1500u);
  EXPECT_TRUE(got->parser_notes.ends_with("The results page held 1,500 videos; the first 1,000 are listed."))
      << got->parser_notes;
}

TEST_F(CloudSearch, ServerRefusalsReachTheCallerAsTheirText) {
  SearchRequest req = request();
  // With an empty token, no Authorization header is sent at all, and the server's refusal comes
  // back as its own sign-in text.
  req.auth_token.clear();
  auto got = run_search(req);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Your session has ended. Please sign in again.");
  auto rec = server_.recorded();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].headers.count("Authorization"), 0u);

  // The admin suspends the client, as the admin panel would.
  auto admin = api_sign_in(CloudConn{server_.base_url(), ""}, options_.admin_email, options_.admin_password);
  ASSERT_TRUE(admin.ok() && admin->token) << (admin.ok() ? "no token" : admin.error().message);
  ASSERT_TRUE(admin_update_user(CloudConn{server_.base_url(), *admin->token}, "u2",
                                nlohmann::json{{"status", "suspended"}})
                  .ok());
  got = run_search(request());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Your account is suspended. Contact your administrator.");
}

TEST_F(CloudSearch, BlankServerAddressSendsNothing) {
  SearchRequest req = request();
  // Spaces and slashes alone count as no address, so the search fails before any request reaches
  // the server.
  req.api_url = "  ///";
  auto got = run_search(req);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Set the Velmora server address first.");
  EXPECT_TRUE(server_.recorded().empty());
}

TEST(CloudSearchOffline, UnreachableServerIsANetworkFailure) {
  SearchRequest req;
  req.provider = Provider::Cloud;
  // Port 1 on the loopback address refuses connections. The test checks only that some error text
  // comes back, and no token is set.
  req.api_url = "http://127.0.0.1:1";
  req.query = "q";
  auto got = run_search(req);
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().empty());
}

#endif

}  // namespace
}  // namespace vm
