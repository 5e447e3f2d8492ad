#include "fake.h"

#include <openssl/evp.h>

#include <fmt/format.h>
#include <algorithm>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace vm::server {

namespace {

// 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied by the prime. Passing `h`
// continues an earlier hash instead of starting fresh; fake_video_id uses this to mix its own
// output back in.
uint64_t fnv1a(std::string_view s, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Returns -1 for a non-hex character, so callers check both digits before decoding a %XX escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// JSON inside a <script> element must not close it early.
std::string script_safe(const Json& v) {
  // The replace handler puts replacement characters in place of invalid UTF-8 instead of throwing.
  // "<\/" is still a valid JSON escape for "/", so the data parses back unchanged, while
  // "</script>" inside a string can no longer end the element.
  std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Escapes the query shown in the page's <title>.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// 20 suffixes; title_of cycles through them by result index.
constexpr const char* kSuffixes[] = {
    "explained",       "tutorial",        "for beginners",  "in 10 minutes",
    "full guide",      "tips and tricks", "review",         "step by step",
    "common mistakes", "deep dive",       "quick start",    "what nobody tells you",
    "live Q&A",        "compared",        "the easy way",   "masterclass",
    "crash course",    "myths busted",    "in practice",    "one year later"};
constexpr const char* kChannels[] = {"Northwind Media", "Blue Harbor", "Pixel Forge",
                                     "Cedar Lane Studio", "Quiet Owl", "Brightside Labs",
                                     "Atlas Learning"};

// Example: index 3 gives "q in 10 minutes"; index 23 picks the same suffix and adds " (part 2)",
// because 23 / 20 + 1 = 2. This keeps titles distinct past the first 20.
std::string title_of(std::string_view query, int i) {
  std::string q(query);
  return fmt::format("{} {}", q, kSuffixes[i % std::size(kSuffixes)]) +
         (i >= static_cast<int>(std::size(kSuffixes)) ? fmt::format(" (part {})", i / 20 + 1)
                                                      : "");
}

// The query's hash sets the starting channel, and consecutive indexes then step through the seven
// channels in turn.
std::string channel_of(std::string_view query, int i) {
  return kChannels[(fnv1a(query) + i) % std::size(kChannels)];
}

Json text_runs(const std::string& s) { return Json{{"runs", Json::array({Json{{"text", s}}})}}; }

// Views, age and length all come from the hash of the id, so a given query and index always show
// the same figures. The length runs from 2:00 to 21:59, and every third result (index 0, 3, 6, …)
// carries a verified badge.
Json video_renderer(std::string_view query, int i) {
  std::string id = fake_video_id(query, i);
  std::string channel = channel_of(query, i);
  uint64_t h = fnv1a(id);
  Json r = {
      {"videoId", id},
      {"title", text_runs(title_of(query, i))},
      {"ownerText",
       {{"runs", Json::array({{{"text", channel},
                               {"navigationEndpoint",
                                {{"browseEndpoint",
                                  {{"browseId", fmt::format("UC{:022x}", h % 0xffffffffffffull)}}}}}}})}}},
      {"viewCountText", {{"simpleText", fmt::format("{} views", 1000 + h % 900000)}}},
      {"publishedTimeText", {{"simpleText", fmt::format("{} days ago", 1 + h % 300)}}},
      {"lengthText", {{"simpleText", fmt::format("{}:{:02}", 2 + h % 20, h % 60)}}},
      {"detailedMetadataSnippets",
       Json::array({{{"snippetText", text_runs("All about " + std::string(query) + ".")}}})},
      {"navigationEndpoint",
       {{"commandMetadata", {{"webCommandMetadata", {{"url", "/watch?v=" + id}}}}}}},
      {"ownerBadges", i % 3 == 0 ? Json::array({{{"metadataBadgeRenderer", {{"style", "BADGE_STYLE_TYPE_VERIFIED"}}}}})
                                 : Json::array()},
  };
  return Json{{"videoRenderer", r}};
}

}  // namespace

// Only the first search_query= pair after the '?' is used. '+' becomes a space and a valid %XX
// becomes its byte, while a malformed escape is kept as typed. Example: "?a=1&search_query=a+b%2B"
// gives "a b+". With no '?' or no such pair, the result is nothing.
std::optional<std::string> query_of_results_url(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    constexpr std::string_view kKey = "search_query=";
    if (pair.substr(0, kKey.size()) != kKey) continue;
    std::string out;
    std::string_view v = pair.substr(kKey.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '+') {
        out += ' ';
      } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 &&
                 hex_value(v[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
        i += 2;
      } else {
        out += v[i];
      }
    }
    return out;
  }
  return std::nullopt;
}

// Builds 11 characters: ten take 6 bits each from the hash, which is rotated right by 6 after each
// one. After the fifth, the hash is mixed again with the characters so far, and the last character
// takes 4 bits from the 16-character set.
std::string fake_video_id(std::string_view query, int index) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  static const char* kLast = "AEIMQUYcgkosw048";  // YouTube IDs end in one of these
  uint64_t h = fnv1a(fmt::format("{}#{}", query, index));
  std::string id;
  for (int k = 0; k < 10; ++k) {
    id += kAlphabet[h & 63];
    h = (h >> 6) | (h << 58);
    if (k == 4) h = fnv1a(id, h);
  }
  id += kLast[h & 15];
  return id;
}

// The held query, not whole_query, feeds the title, the renderers and the browser list alike.
std::string fake_results_page(std::string_view whole_query, bool browser, int scrolls) {
  constexpr int kFirstPage = 20;
  // Each result repeats the query: a long one would make a page many times its size.
  const std::string held = held_to(whole_query, kYouTubeSearchText.max_chars);
  const std::string_view query = held;
  Json items = Json::array();
  for (int i = 0; i < kFirstPage; ++i) items.push_back(video_renderer(query, i));
  Json data = {
      {"contents",
       {{"twoColumnSearchResultsRenderer",
         {{"primaryContents",
           {{"sectionListRenderer",
             {{"contents", Json::array({{{"itemSectionRenderer", {{"contents", items}}}}})}}}}}}}}},
      {"estimatedResults", "1000000"},
  };
  std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                     html_escape(query) + " - YouTube</title></head><body>\n<script>var ytInitialData = " +
                     script_safe(data) + ";</script>\n";
  if (browser) {
    // The cloud browser lists everything it saw, the first page included.
    Json list = Json::array();
    // A negative scroll count counts as none. Example: scrolls 2 gives 32 entries, and of the
    // extras (index 20 and up) indexes 24 and 31 are marked short (i % 7 == 3).
    int total = kFirstPage + 6 * std::max(0, scrolls);
    for (int i = 0; i < total; ++i) {
      bool is_short = i >= kFirstPage && i % 7 == 3;
      list.push_back(Json{{"id", fake_video_id(query, i)},
                          {"t", title_of(query, i)},
                          {"c", channel_of(query, i)},
                          {"s", is_short}});
    }
    // The list goes through script_safe too, since a title can hold "</".
    page += "<script id=\"vl-results\" type=\"application/json\">" + script_safe(list) +
            "</script>\n";
  }
  page += "</body></html>\n";
  return page;
}

std::string fake_screenshot_base64(std::string_view video_id) {
  // A 640 x 360 picture of a watch page: the player with its play button, the title lines,
  // the channel's subscribe button and the like button. Colours follow the video id.
  constexpr int w = 640, h = 360;
  uint64_t c = fnv1a(video_id);
  // RGB, 3 bytes per pixel, row by row.
  std::vector<unsigned char> px(w * h * 3);
  // Fills the half-open rectangle [x0, x1) × [y0, y1), clipped to the picture.
  auto fill = [&](int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char b) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        unsigned char* p = &px[(y * w + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
  };
  fill(0, 0, w, h, 249, 249, 249);                                   // the page
  fill(0, 0, w, 28, 255, 255, 255);                                  // the top bar
  fill(12, 9, 40, 19, 230, 33, 23);                                  // the logo
  fill(200, 7, 440, 21, 236, 236, 236);                              // the search box
  fill(16, 40, 464, 292, 15, 15, 15);                                // the player
  // The player is repainted in a dark tint from the hash: red and green 15–46, blue 20–51.
  fill(16, 40, 464, 292, 15 + (c & 31), 15 + (c >> 8 & 31), 20 + (c >> 16 & 31));
  fill(212, 148, 268, 186, 230, 33, 23);                             // the play button
  // The play triangle is drawn as 16 one-pixel columns, each moving right and shrinking top and
  // bottom by i / 2. Column 0 spans y 156–178 and column 15 spans y 163–171.
  for (int i = 0; i < 16; ++i) fill(233 + i / 2, 156 + i / 2, 234 + i / 2, 178 - i / 2, 255, 255, 255);
  // The progress bar fills 1/8 to 7/8 of the 448-pixel player, that is 56 to 392 pixels.
  fill(16, 284, 16 + 448 * int(c % 7 + 1) / 8, 287, 230, 33, 23);   // progress
  fill(16, 302, 380, 314, 40, 40, 40);                               // the title
  fill(16, 320, 260, 330, 120, 120, 120);
  fill(16, 338, 40, 356, 180 + (c >> 24 & 63), 120, 90);             // the channel
  fill(48, 340, 150, 350, 90, 90, 90);
  fill(160, 336, 236, 358, 15, 15, 15);                              // subscribe
  fill(330, 336, 420, 358, 236, 236, 236);                           // like
  for (int i = 0; i < 5; ++i) fill(480, 40 + i * 52, 560, 84 + i * 52, 210, 210, 210);  // up next
  for (int i = 0; i < 5; ++i) fill(568, 44 + i * 52, 630, 52 + i * 52, 150, 150, 150);
  int len = 0;
  // Returns null on failure, and the screenshot is then an empty string.
  unsigned char* png = stbi_write_png_to_mem(px.data(), w * 3, w, h, 3, &len);
  if (!png) return {};
  // Base64 takes 4 characters per 3 bytes, padded, so a 100-byte PNG needs 136 characters. The
  // resize below keeps only what EVP_EncodeBlock reports it wrote.
  std::string out(4 * ((len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), png, len);
  // The buffer came from stb's writer, so it is freed with its own free.
  STBIW_FREE(png);
  out.resize(n);
  return out;
}

// A Google source takes the first stage even when click_through is set. Example: {"watch": true}
// alone gives four stages, opening, checking, watching and the screenshot.
std::vector<std::string> fake_qa_stages(const Json& order) {
  std::vector<std::string> stages;
  bool from_search = order.value("click_through", false) &&
                     !str_member(order, "search_url").empty();
  if (str_member(order, "source") == "google")
    stages.push_back("Searching Google's short videos");
  else if (from_search)
    stages.push_back("Opening the YouTube results page");
  stages.push_back("Opening the video");
  stages.push_back("Checking the player and buttons");
  if (order.value("watch", false)) stages.push_back("Watching the video");
  stages.push_back("Taking the screenshot");
  return stages;
}

// The picture is a separate step: add_fake_screenshot reads video_id back from the finished
// report.
Json fake_qa_report(const Json& order, int64_t id, const std::string& user_email) {
  Json report = fake_qa_report_without_picture(order, id, user_email);
  add_fake_screenshot(report);
  return report;
}

void add_fake_screenshot(Json& report) { report["screenshot"] = fake_screenshot_base64(str_member(report, "video_id")); }

// Example: if the hash gives a 300-second duration and watch_seconds is 500, watch_requested is
// 500, watched is 300, and elapsed_ms is 8000–11999 plus 300000. A zero or missing watch_seconds
// asks for the whole duration.
Json fake_qa_report_without_picture(const Json& order, int64_t id, const std::string& user_email) {
  std::string video_id = str_member(order, "video_id");
  uint64_t h = fnv1a(video_id);
  bool from_search = order.value("click_through", false) &&
                     !str_member(order, "search_url").empty();
  bool watch = order.value("watch", false);
  int64_t duration = 120 + static_cast<int64_t>(h % 600);
  int64_t want = 0;
  if (order.contains("watch_seconds")) want = int64_of(order["watch_seconds"]).value_or(0);
  int64_t watch_requested = watch ? (want > 0 ? want : duration) : 0;
  int64_t watched = watch ? std::min(watch_requested, duration) : 0;
  bool like_shows = h % 5 != 0;  // some videos hide the like button
  std::string source = str_member(order, "source", "youtube");
  Json checks = Json::array({
      {{"key", "video"}, {"label", "Video player"}, {"status", "pass"}, {"detail", "The player loaded."}},
      {{"key", "play"}, {"label", "Play button"}, {"status", "pass"}, {"detail", "The play button shows."}},
      {{"key", "playable"}, {"label", "Video plays"}, {"status", "pass"}, {"detail", "Playback started."}},
      {{"key", "subscribe"}, {"label", "Subscribe button"}, {"status", "pass"}, {"detail", "The subscribe button shows."}},
      {{"key", "like"}, {"label", "Like button"}, {"status", like_shows ? "pass" : "warn"},
       {"detail", like_shows ? "The like button shows." : "The like button is hidden on this video."}},
  });
  std::string title = str_member(order, "title");
  int64_t rank = 0;
  // A rank that is not a number becomes 0.
  if (order.contains("rank")) rank = int64_of(order["rank"]).value_or(0);
  return Json{
      {"id", id},
      {"video_id", video_id},
      {"query", str_member(order, "query")},
      {"rank", rank},
      {"url", "https://www.youtube.com/watch?v=" + video_id},
      {"title", title.empty() ? "Video " + video_id : title},
      {"channel", kChannels[h % std::size(kChannels)]},
      {"subscribers", fmt::format("{}.{}K subscribers", 1 + h % 90, h % 10)},
      {"likes", fmt::format("{}", 10 + h % 5000)},
      {"views", fmt::format("{} views", 1000 + h % 900000)},
      {"shorts", false},
      {"opened_from", from_search ? "search" : "direct"},
      {"passed", true},
      {"checks", checks},
      {"has_screenshot", true},
      {"screenshot_error", ""},
      {"page_error", ""},
      {"elapsed_ms", static_cast<int64_t>(8000 + h % 4000 + watched * 1000)},
      {"created_at", now_rfc3339()},
      {"user_email", user_email},
      {"ad_seen", false},
      {"ad_skipped", false},
      {"ad_seconds", 0},
      {"duration_seconds", duration},
      {"watch_requested", watch_requested},
      {"watched_seconds", watched},
      {"live", false},
      {"source", source},
      {"google_rank", source == "google" ? static_cast<int64_t>(1 + h % 8) : 0},
  };
}

}  // namespace vm::server
