/*
 * Runs one YouTube search, either straight from this machine or through the cloud server's
 * /v1/search endpoint, and turns the returned HTML into a SearchResponse with the videos and the
 * request's diagnostics. run_search trims the query, rejects an empty one, takes the start time
 * and picks the path by provider. Both paths hand the HTML to parse_results_html and apply the
 * same two refusals: a consent wall with no videos, and a page that is not a results page. Every
 * failure comes back through fail as text meant for the user.
 */
#include "search/search.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cloud/request.h"
#include "json/writer.h"
#include "platform/utf8.h"
#include "search/youtube_client.h"
#include "youtube/page.h"
#include "youtube/text.h"
#include "youtube/url.h"

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
// Sent as-is in the Cookie header of every direct request; the request payload shown to the user
// leaves it out.
constexpr std::string_view kConsentCookie =
    "SOCS=CAISHAgBEhJnd3NfMjAyMzA4MTAtMF9SQzIaAmVuIAEaBgiAo_CmBg; CONSENT=PENDING+987; PREF=hl=en&gl=US";
// The cloud path always waits up to this fixed time, while the direct path takes its timeout from
// SearchEndpoints.
constexpr uint32_t kCloudTimeoutSeconds = 180;

// Measured on the steady clock so wall-clock changes cannot make it negative; sub-millisecond
// parts are cut off.
uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A payload that cannot be dumped becomes empty text instead of failing a search that otherwise
// worked.
std::string pretty_or_empty(const nlohmann::json& v) {
  try {
    return json::dump_pretty(v);
  } catch (...) {
    return {};
  }
}

// The address with YouTube's origin swapped for the one given (the same unless a
// test points the search elsewhere).
std::string results_address(const SearchRequest& req, const SearchEndpoints& ep) {
  std::string url = build_search_url(req.query, req.sort, req.upload_filter);
  const std::string origin = fmt::format("https://{}", kYoutubeWebHost);
  if (ep.youtube_origin != origin && url.starts_with(origin)) url = ep.youtube_origin + url.substr(origin.size());
  return url;
}

// A page that is neither a results page nor gave a video from any source must not
// pass for a search with no results.
bool not_a_results_page(const ParsedPage& page) { return page.videos.empty() && !page.initial_data_read; }

Result<SearchResponse> run_direct(const SearchRequest& req, const SearchEndpoints& ep, std::string query,
                                  Clock::time_point start) {
  const std::string url = results_address(req, ep);
  auto client = build_youtube_client(ep.direct_timeout_seconds);
  if (!client) return fail(client.error());
  const std::string headers[] = {
      fmt::format("Accept: {}", kAccept),
      fmt::format("Accept-Language: {}", kAcceptLanguage),
      fmt::format("Cookie: {}", kConsentCookie),
  };
  auto reply = client->get(url, headers);
  if (!reply) {
    const FetchError& e = reply.error();
    // Stage Read means a reply head had arrived and the body failed, so the user sees a reading
    // error instead of a request error.
    if (e.stage == FetchError::Stage::Read) return fail(fmt::format("Failed reading YouTube response: {}", e.message));
    return fail(fmt::format("Direct YouTube request failed: {}", e.message));
  }
  const std::string text = utf8_lossy(reply->body);
  // Any status from 400 up fails with no parse. Lower statuses go on, and only exactly 200 sets
  // verified further down.
  if (reply->status >= 400) {
    return fail(fmt::format(
        "YouTube returned HTTP {} in Direct mode. You can retry or switch to Velmora Cloud in Settings.",
        reply->status));
  }
  ParsedPage page = parse_results_html(text, req.include_shorts);
  const uint64_t ms = elapsed_ms(start);

  SearchResponse out;
  // Built before the checks but returned only on success; it names the Accept-Language header
  // only.
  out.request_payload = pretty_or_empty({{"headers", {{"Accept-Language", kAcceptLanguage}}},
                                         {"method", "GET"},
                                         {"mode", "Direct HTTPS (No API)"},
                                         {"url", url}});
  // A consent wall fails the search only when nothing was parsed. A page with both videos and a
  // wall succeeds, with consent_wall set.
  if (page.videos.empty() && page.consent_wall) {
    return fail(
        "YouTube returned a regional consent page on your local connection. Switch to Velmora Cloud (US proxy) "
        "in Settings.");
  }
  if (not_a_results_page(page)) {
    return fail(fmt::format(
        "YouTube did not send a search results page ({}). You can retry or switch to Velmora Cloud in Settings.",
        page.notes));
  }
  out.http_status = reply->status;
  out.provider_label = "Direct (No API)";
  out.target_url = url;
  out.final_url = std::move(reply->final_url);
  out.location_label = "Direct (Local IP)";
  out.route_label = "Local";
  out.parser_notes = std::move(page.notes);
  out.provider_elapsed_ms = ms;
  // Both figures get the same value because this path has no separate provider timing.
  out.total_elapsed_ms = ms;
  out.html_bytes = text.size();
  out.consent_wall = page.consent_wall;
  out.verified = reply->status == 200;
  out.query = std::move(query);
  out.videos = std::move(page.videos);
  out.videos_in_page = page.videos_named;
  return out;
}

// Unlike the direct path, the YouTube URL is sent unchanged, so SearchEndpoints does not apply
// here.
Result<SearchResponse> run_cloud(const SearchRequest& req, std::string query, Clock::time_point start) {
  const std::string url = build_search_url(req.query, req.sort, req.upload_filter);
  const std::string_view country = proxy_country_code(req.proxy_country);
  const bool browser = req.request_mode == RequestMode::Browser;
  // Scroll passes go to the server only in Browser mode; a Request-mode search always sends 0.
  const uint64_t scrolls = browser ? req.scroll_count : 0;
  const nlohmann::json body = {{"browser", browser}, {"country", country}, {"scrolls", scrolls}, {"url", url}};
  const CloudConn conn{req.api_url, req.auth_token};
  auto reply = cloud_request_typed<SearchHtml>(conn, HttpMethod::Post, "/v1/search", body, kCloudTimeoutSeconds);
  if (!reply) return fail(std::move(reply.error().message));
  // Checked before parsing, so an empty page gets its own message and never reaches the
  // results-page test.
  if (reply->html.empty()) return fail("The cloud browser returned an empty page. Try again.");
  ParsedPage page = parse_results_html(reply->html, req.include_shorts);

  SearchResponse out;
  out.request_payload = pretty_or_empty({{"mode", browser ? "Cloud \u00b7 Full Browser (JS)" : "Cloud \u00b7 Fast Request"},
                                         {"proxy_country", country},
                                         {"scroll_passes", scrolls},
                                         {"server", without_credentials(req.api_url)},
                                         {"url", url}});
  // For example "UnitedStates (US)", or "Foo (ANY)" for a setting the table does not know.
  out.location_label = fmt::format("{} ({})", req.proxy_country, country);
  // The total includes the whole round trip to the server; the provider time is the server's own
  // figure.
  out.total_elapsed_ms = elapsed_ms(start);
  out.provider_elapsed_ms = reply->elapsed_ms;
  if (page.videos.empty() && page.consent_wall) {
    return fail(
        "YouTube showed a regional consent wall. Try setting Proxy Country to United States or enabling Full "
        "Browser (JS) mode.");
  }
  if (not_a_results_page(page)) {
    return fail(fmt::format("The page from Velmora Cloud is not a YouTube search results page ({}). Try again.",
                            page.notes));
  }
  // The reply carries no YouTube status or redirect target, so the status is fixed at 200,
  // verified is set and final_url repeats the requested URL.
  out.http_status = 200;
  out.provider_label = "Velmora Cloud";
  out.target_url = url;
  out.final_url = url;
  out.route_label = "Residential proxy";
  out.parser_notes = std::move(page.notes);
  out.html_bytes = reply->html.size();
  out.consent_wall = page.consent_wall;
  out.verified = true;
  out.query = std::move(query);
  out.videos = std::move(page.videos);
  out.videos_in_page = page.videos_named;
  return out;
}

}  // namespace

// An exact, case-sensitive lookup: "UK" gives "GB", but "uk" or an empty setting falls through to
// "ANY".
std::string_view proxy_country_code(std::string_view setting) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"US", "US"}, {"UnitedStates", "US"}, {"GB", "GB"},      {"UK", "GB"},       {"UnitedKingdom", "GB"},
      {"CA", "CA"}, {"Canada", "CA"},       {"AU", "AU"},      {"Australia", "AU"}, {"DE", "DE"},
      {"Germany", "DE"}, {"FR", "FR"},      {"France", "FR"},  {"NL", "NL"},       {"Netherlands", "NL"},
      {"ES", "ES"}, {"Spain", "ES"},        {"IT", "IT"},      {"Italy", "IT"},    {"BR", "BR"},
      {"Brazil", "BR"}, {"JP", "JP"},       {"Japan", "JP"},   {"IN", "IN"},       {"India", "IN"},
      {"SG", "SG"}, {"Singapore", "SG"},
  };
  for (const auto& [name, code] : kCodes) {
    if (name == setting) return code;
  }
  return "ANY";
}

Result<SearchResponse> run_search(const SearchRequest& request, const SearchEndpoints& endpoints) {
  // A query of only spaces, Unicode ones included, is refused; the trimmed text is what the
  // response reports.
  std::string query(trim_unicode_space(request.query));
  if (query.empty()) return fail("Please enter a YouTube search query.");
  // Taken after validation, so both elapsed figures cover building the client, fetching and
  // parsing.
  const Clock::time_point start = Clock::now();
  if (request.provider == Provider::Cloud) return run_cloud(request, std::move(query), start);
  return run_direct(request, endpoints, std::move(query), start);
}

}  // namespace vm
