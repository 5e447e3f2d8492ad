// Research and the users' own API keys. Reports and keyword figures are made up from the
// query (and country), so the same query always gives the same figures.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

#include "fake.h"
#include "platform/utf8.h"
#include "routes_research.h"
#include "server.h"

namespace vm::server {

namespace {

// Xors each byte into the state and then multiplies by a fixed constant, so the same text gives
// the same 64-bit value on every platform, which keeps all made-up figures stable between runs.
uint64_t hash_text(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t s;
  // Each call advances s by a fixed step and mixes the result, so two Rng built from the same seed
  // give the same sequence; the order of draws in the callers decides every figure.
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Inclusive at both ends and taken by remainder: range(0, 100) has 101 possible values.
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % uint64_t(hi - lo + 1)); }
  // Keeps the top 53 bits of a draw and scales them to a fraction from 0 up to, but not including,
  // 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Only A to Z change; every other byte, including those of UTF-8 text, passes through.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Strips spaces, tabs, CR and LF at both ends only; an all-blank input gives an empty string.
std::string trim_ascii(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// An account setting of "allow" or "deny" wins; any other value falls back to the server's
// allow_own_keys.
bool own_keys_allowed(const ServerState& st, const Account& a) {
  return a.own_keys == "allow" || (a.own_keys != "deny" && st.allow_own_keys);
}

bool is_video_id(std::string_view id) {
  if (id.size() != 11) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

// Two ASCII letters, upper-cased; nothing otherwise.
std::optional<std::string> country_code(std::string_view c) {
  // For example "gb" and "Gb" both give "GB", while "g1" or "USA" give nothing.
  if (c.size() != 2) return std::nullopt;
  std::string out;
  for (char ch : c) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return std::nullopt;
    out += ch;
  }
  return out;
}

// Only a fixed set of codes has a name; any other code is returned as its own location, so "CH"
// reads "CH".
std::string location_of(const std::string& code) {
  static const std::map<std::string, std::string> kNames = {
      {"US", "United States"}, {"GB", "United Kingdom"}, {"CA", "Canada"},   {"AU", "Australia"},
      {"DE", "Germany"},       {"FR", "France"},         {"ES", "Spain"},    {"IT", "Italy"},
      {"NL", "Netherlands"},   {"IN", "India"},          {"BR", "Brazil"},   {"MX", "Mexico"},
      {"JP", "Japan"},         {"KR", "South Korea"},    {"SE", "Sweden"},   {"PL", "Poland"},
      {"IE", "Ireland"},       {"NZ", "New Zealand"},    {"ZA", "South Africa"}};
  auto it = kNames.find(code);
  return it != kNames.end() ? it->second : code;
}

// The (year, month) `back` months before the current one.
std::pair<int, int> month_before(const std::tm& now, int back) {
  // Counts months since 1900 so stepping back crosses years: March 2025 is tm_year 125 and tm_mon
  // 2, back 3 gives 1499, which is year 124 + 1900 = 2024 and month 11 + 1 = 12, December 2024.
  int m = now.tm_year * 12 + now.tm_mon - back;
  return {m / 12 + 1900, m % 12 + 1};
}

// Two significant digits, as volume figures usually come.
int64_t round2(double v) {
  // Values below 10 are just rounded; 12345 has floor(log10) 4, so mag is 1000 and the result is
  // 12 × 1000 = 12000, while 987 gives 990.
  if (v < 10) return static_cast<int64_t>(std::llround(v));
  double mag = std::pow(10.0, std::floor(std::log10(v)) - 1);
  return static_cast<int64_t>(std::llround(v / mag) * mag);
}

std::string count_text(int64_t n) {
  // One decimal with a suffix: 1234567 reads "1.2M", 1500 reads "1.5K" and 999 stays "999".
  if (n >= 1'000'000) return fmt::format("{:.1f}M", n / 1e6);
  if (n >= 1'000) return fmt::format("{:.1f}K", n / 1e3);
  return std::to_string(n);
}

std::string age_text(int64_t days) {
  auto unit = [](int64_t n, const char* one) {
    return fmt::format("{} {}{} ago", n, one, n == 1 ? "" : "s");
  };
  // Zero or fewer days still read "1 day ago"; 14 days read "2 weeks ago", 45 "1 month ago" and
  // 800 "2 years ago".
  if (days < 7) return unit(std::max<int64_t>(days, 1), "day");
  if (days < 30) return unit(days / 7, "week");
  if (days < 365) return unit(days / 30, "month");
  return unit(days / 365, "year");
}

std::string duration_text(int64_t sec) {
  // 3725 seconds read "1:02:05" and 125 read "2:05"; the leading field is not padded.
  if (sec >= 3600) return fmt::format("{}:{:02}:{:02}", sec / 3600, sec / 60 % 60, sec % 60);
  return fmt::format("{}:{:02}", sec / 60, sec % 60);
}

}  // namespace

// The same keyword in any letter case and the same country always give the same figures; only the
// month labels follow today's date.
Json fake_keyword_volume(std::string_view keyword, std::string_view country) {
  Rng rng{hash_text(lower_ascii(keyword) + "|" + std::string(country))};
  // exp(u × ln 250000) runs from 1 to just under 250000 on a log scale, so each tenfold band is
  // equally likely; u = 0.5 gives 500, plus 10 makes 510, which round2 keeps.
  int64_t volume = round2(std::exp(rng.unit() * std::log(250000.0)) + 10);
  // The order of rng draws here and below fixes every figure, so adding or moving a draw changes
  // the figures of every keyword.
  int64_t competition_index = rng.range(0, 100);
  static const char* kIntents[] = {"informational", "commercial", "navigational", "transactional"};
  std::tm now = utc_tm(std::time(nullptr));
  // Like the real data: one keyword in twenty has no figures at all (zeros, empty texts,
  // no months), a few are new (their first months at zero), a few have no price.
  const uint64_t shape = hash_text("shape|" + lower_ascii(keyword)) % 20;
  if (shape == 0) {
    return {{"keyword", std::string(keyword)}, {"search_volume", 0},     {"cpc", 0.0},
            {"competition", ""},               {"competition_index", 0}, {"difficulty", 0},
            {"intent", ""},                    {"monthly", nullptr}};
  }
  // shape 1 zeroes the five oldest of the twelve months.
  const int new_months = shape == 1 ? 5 : 0;
  Json monthly = Json::array();
  // Months run oldest first, from twelve months back to one, so the current month is not listed.
  for (int back = 12; back >= 1; --back) {
    auto [y, m] = month_before(now, back);
    // A zeroed month makes no draw, so the later draws of a shape-1 keyword differ from those of
    // other shapes; every other month is 0.75 to 1.25 times the volume, rounded to two digits.
    const int64_t v = 12 - back < new_months ? 0 : round2(volume * (0.75 + 0.5 * rng.unit()));
    monthly.push_back({{"year", y}, {"month", m}, {"volume", v}});
  }
  // A cost per click from 0.05 to 4.50 once divided by 100.
  const int64_t cpc_cents = rng.range(5, 450);
  const int64_t difficulty = rng.range(0, 100);
  const char* intent = kIntents[rng.next() % 4];
  return {{"keyword", std::string(keyword)},
          {"search_volume", volume},
          {"cpc", shape == 2 ? 0.0 : static_cast<double>(cpc_cents) / 100.0},
          {"competition", competition_index < 34 ? "LOW" : competition_index < 67 ? "MEDIUM" : "HIGH"},
          {"competition_index", competition_index},
          {"difficulty", shape == 3 ? 0 : difficulty},
          {"intent", shape == 3 ? "" : intent},
          {"monthly", monthly}};
}

// Builds a results page of order.depth entries, then figures over the first ten non-ad videos,
// scores, a twelve-month trend and advice, all seeded from the query and country so the same order
// gives the same report.
Json fake_research_report(const ResearchOrder& order) {
  static const char* kChannels[] = {"Northwind Media",   "Blue Harbor",     "Pixel Forge",
                                    "Cedar Lane Studio", "Quiet Owl",       "Brightside Labs",
                                    "Atlas Learning",    "Maple & Co",      "Signal Garden",
                                    "Low Tide Films",    "Copper Kettle",   "Open Field"};
  static const char* kTitles[] = {"{} explained",        "{}: the complete guide",
                                  "How I learned {} in 30 days", "Top 10 {} tips",
                                  "Why everyone gets this wrong", "{} for beginners",
                                  "My honest take after a year",  "{} full tutorial",
                                  "Stop doing this!",             "{} in under 5 minutes"};
  static const char* kCategories[] = {"Education", "Howto & Style", "Science & Technology",
                                      "Entertainment", "People & Blogs"};

  // Every video's title repeats the query.
  const std::string q = held_to(order.query, kResearchSearchText.max_chars);
  const std::string lq = lower_ascii(q);
  // Letter case of the query is ignored for the seed, while the report shows q as typed.
  const uint64_t seed = hash_text(lq + "|" + order.country);
  // About one seed in three gets a sponsored entry, placed at rank 3 and so only when depth
  // reaches 3.
  const bool with_ad = seed % 3 == 0;

  Json videos = Json::array();
  int organic = 0;
  int64_t target_rank = 0;
  for (int i = 0; i < order.depth; ++i) {
    // Each rank has its own generator built from the seed and its position, so the draws for a
    // rank are the same whatever the depth.
    Rng r{seed ^ (0x9E3779B97F4A7C15ull * uint64_t(i + 1))};
    Json v;
    v["rank"] = i + 1;
    if (with_ad && i == 2) {
      std::string id = fake_video_id(q + " sponsored", 0);
      v.update({{"type", "ad"},
                {"video_id", id},
                {"title", fmt::format("Sponsored: {} made simple", q)},
                {"url", "https://www.youtube.com/watch?v=" + id},
                {"channel", "Advertiser"},
                {"channel_url", ""},
                {"views", 0},
                {"published", ""},
                {"duration", ""},
                {"duration_sec", 0},
                {"shorts", false},
                {"live", false},
                {"age_days", 0},
                {"views_per_day", 0.0},
                {"title_has_query", true},
                {"likes", 0},
                {"comments", 0},
                {"subscribers", 0},
                {"subscribers_text", ""},
                {"tags", Json::array()},
                {"category", ""},
                {"is_target", false}});
      videos.push_back(std::move(v));
      continue;
    }
    // organic counts only real videos, so video numbering has no gap where an ad sits.
    std::string id = fake_video_id(q, organic++);
    std::string channel = kChannels[(seed + r.next()) % std::size(kChannels)];
    // Templates are chosen at run time and filled with q.
    std::string title = fmt::format(fmt::runtime(kTitles[r.next() % std::size(kTitles)]), q);
    bool shorts = r.next() % 6 == 0;
    // The live draw happens only for non-Shorts, so a Short uses one draw fewer from here on.
    bool live = !shorts && r.next() % 25 == 0;
    int64_t duration = shorts ? r.range(15, 59) : r.range(120, 3600);
    int64_t age = r.range(1, 2400);
    double rank_factor = 1.0 / (1.0 + 0.15 * i);
    // Between 10^3 and 10^7 views, scaled down by rank and raised by 50: rank 1 keeps all, rank 11
    // keeps 1 / (1 + 1.5) = 0.4.
    int64_t views = static_cast<int64_t>(std::pow(10.0, 3.0 + 4.0 * r.unit()) * rank_factor) + 50;
    std::string slug;
    // The slug keeps only lowercase letters and digits, so "Maple & Co" becomes "mapleco".
    for (char c : lower_ascii(channel))
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    v.update({{"type", "video"},
              {"video_id", id},
              {"title", title},
              {"url", shorts ? "https://www.youtube.com/shorts/" + id
                             : "https://www.youtube.com/watch?v=" + id},
              {"channel", channel},
              {"channel_url", "https://www.youtube.com/@" + slug},
              {"views", views},
              {"published", age_text(age)},
              {"duration", duration_text(duration)},
              {"duration_sec", duration},
              {"shorts", shorts},
              {"live", live},
              {"age_days", age},
              {"views_per_day", std::round(10.0 * views / static_cast<double>(age)) / 10.0},
              {"title_has_query", lower_ascii(title).find(lq) != std::string::npos},
              {"category", kCategories[r.next() % std::size(kCategories)]},
              {"is_target", !order.target.empty() && id == order.target}});
    // Deep reports add likes at 1 to 6 % of views, comments at 2 to 10 % of likes, subscribers and
    // four tags whose last one is a single category per report chosen by the seed; other reports
    // get zeros and empty lists so every video has the same members.
    if (order.deep) {
      int64_t likes = views * r.range(1, 6) / 100;
      int64_t subs = static_cast<int64_t>(std::pow(10.0, 3.0 + 3.5 * r.unit()));
      v.update({{"likes", likes},
                {"comments", likes * r.range(2, 10) / 100},
                {"subscribers", subs},
                {"subscribers_text", count_text(subs) + " subscribers"},
                {"tags", Json::array({lq, lower_ascii(channel), shorts ? "shorts" : "tutorial",
                                      lower_ascii(std::string(kCategories[seed % 5]))})}});
    } else {
      v.update({{"likes", 0}, {"comments", 0}, {"subscribers", 0}, {"subscribers_text", ""},
                {"tags", Json::array()}});
    }
    // target_rank stays 0 when no video matches the target.
    if (v["is_target"].get<bool>()) target_rank = i + 1;
    videos.push_back(std::move(v));
  }

  // Figures over the results and their first ten videos.
  std::vector<const Json*> top;
  int64_t ads = 0, shorts_all = 0, top_views = 0;
  std::set<std::string> channels;
  std::map<std::string, Json> by_channel;
  std::vector<std::string> channel_order;
  // Walks in rank order, so ads are only counted and top takes the first ten videos; the pointers
  // stay valid because videos is not changed after this.
  for (auto& v : videos) {
    if (v["type"] == "ad") {
      ++ads;
      continue;
    }
    if (top.size() < 10) top.push_back(&v);
    if (v["shorts"].get<bool>()) ++shorts_all;
    top_views = std::max<int64_t>(top_views, v["views"]);
    std::string ch = v["channel"];
    channels.insert(ch);
    // best_rank is the rank of a channel's first video, its best one since ranks rise along the
    // loop; later videos only add to its counts and views.
    auto [it, fresh] = by_channel.try_emplace(
        ch, Json{{"channel", ch}, {"url", v["channel_url"]}, {"videos", 0}, {"views", 0},
                 {"best_rank", v["rank"]}});
    if (fresh) channel_order.push_back(ch);
    it->second["videos"] = it->second["videos"].get<int64_t>() + 1;
    it->second["views"] = it->second["views"].get<int64_t>() + v["views"].get<int64_t>();
  }
  auto n = static_cast<int64_t>(top.size());
  auto sum = [&](const char* k) {
    int64_t s = 0;
    for (auto* v : top) s += (*v)[k].get<int64_t>();
    return s;
  };
  // An even count takes the integer mean of the two middle values: 10, 20, 30, 40 gives 25.
  auto median = [&](const char* k) -> int64_t {
    if (top.empty()) return 0;
    std::vector<int64_t> xs;
    for (auto* v : top) xs.push_back((*v)[k]);
    std::sort(xs.begin(), xs.end());
    return xs.size() % 2 ? xs[xs.size() / 2] : (xs[xs.size() / 2 - 1] + xs[xs.size() / 2]) / 2;
  };
  // Averages use integer division and give 0 when there are no videos.
  auto avg = [&](const char* k) -> int64_t { return n ? sum(k) / n : 0; };
  int64_t shorts_top = 0, fresh_top = 0, exact_top = 0;
  double vpd = 0;
  for (auto* v : top) {
    shorts_top += (*v)["shorts"].get<bool>();
    fresh_top += (*v)["age_days"].get<int64_t>() < 90;
    exact_top += (*v)["title_has_query"].get<bool>();
    vpd += (*v)["views_per_day"].get<double>();
  }
  Json top_channels = Json::array();
  // Sorts by video count while keeping first-appearance order among ties; the first five become
  // top_channels.
  std::stable_sort(channel_order.begin(), channel_order.end(), [&](const std::string& a, const std::string& b) {
    return by_channel[a]["videos"].get<int64_t>() > by_channel[b]["videos"].get<int64_t>();
  });
  for (size_t k = 0; k < channel_order.size() && k < 5; ++k)
    top_channels.push_back(by_channel[channel_order[k]]);

  std::optional<Json> volume;
  // About one seed in eleven has no keyword volume: volume is then null in the report and
  // search_volume counts as 0.
  if (seed % 11 != 0) volume = fake_keyword_volume(q, order.country);
  int64_t search_volume = volume ? (*volume)["search_volume"].get<int64_t>() : 0;
  int64_t median_views = median("views");
  int64_t exact_pct = n ? exact_top * 100 / n : 0;
  auto clamp100 = [](double x) { return static_cast<int64_t>(std::clamp(std::round(x), 0.0, 100.0)); };
  // Scores are clamped to 0..100: median views of 100000 give about 60 and 50 % exact titles add
  // 10, so difficulty 70; a volume of 10000 gives about 48 and an average of 99 views a day adds
  // 20, so demand 68; opportunity is 68 − 35 + 30 = 63.
  int64_t difficulty = clamp100(std::log10(median_views + 1.0) * 12 + exact_pct * 0.2);
  int64_t demand = clamp100(std::log10(search_volume + 1.0) * 12 + std::log10(vpd / std::max<int64_t>(n, 1) + 1) * 10);
  int64_t opportunity = clamp100(demand - difficulty / 2.0 + 30);
  // 60 and up is strong, 35 to 59 worth a try, anything lower tough.
  std::string verdict = opportunity >= 60 ? "Strong opportunity"
                        : opportunity >= 35 ? "Worth a try"
                                            : "Tough competition";

  Json stats = {{"results", static_cast<int64_t>(videos.size())},
                {"ads", ads},
                {"shorts", shorts_all},
                {"shorts_top10", shorts_top},
                {"avg_views_top10", avg("views")},
                {"median_views_top10", median_views},
                {"top_views", top_views},
                {"avg_views_per_day_top10", n ? std::round(10.0 * vpd / n) / 10.0 : 0.0},
                {"median_age_days_top10", median("age_days")},
                {"new_top10_90d", fresh_top},
                {"avg_duration_sec_top10", avg("duration_sec")},
                {"exact_title_pct_top10", exact_pct},
                {"unique_channels", static_cast<int64_t>(channels.size())},
                {"top_channels", top_channels},
                {"avg_likes_top10", avg("likes")},
                {"avg_comments_top10", avg("comments")},
                {"avg_subscribers_top10", avg("subscribers")},
                {"engagement_pct_top10", 0.0},
                {"common_tags", Json::array()},
                {"difficulty", difficulty},
                {"demand", demand},
                {"opportunity", opportunity},
                {"verdict", verdict}};
  // Engagement is likes plus comments per view as a percentage with two decimals, so 300 likes and
  // 30 comments on 10000 views give 3.3; common tags are those on at least three top videos,
  // listed alphabetically by the map.
  if (order.deep) {
    int64_t views = sum("views");
    stats["engagement_pct_top10"] =
        views ? std::round(10000.0 * (sum("likes") + sum("comments")) / views) / 100.0 : 0.0;
    std::map<std::string, int> tag_count;
    for (auto* v : top)
      for (auto& t : (*v)["tags"]) ++tag_count[t.get<std::string>()];
    for (auto& [t, c] : tag_count)
      if (c >= 3) stats["common_tags"].push_back(t);
  }

  // YouTube search interest over twelve months, and its change over the last three.
  Rng tr{seed ^ 0x5EEDull};
  // The trend has its own generator, so its values do not depend on how many draws the videos
  // took.
  std::tm now = utc_tm(std::time(nullptr));
  Json trend = Json::array();
  std::vector<int64_t> values;
  // back 11 to 0 gives twelve months ending with the current one, each valued 20 to 100.
  for (int back = 11; back >= 0; --back) {
    auto [y, m] = month_before(now, back);
    values.push_back(tr.range(20, 100));
    trend.push_back({{"date", fmt::format("{:04}-{:02}-01", y, m)}, {"value", values.back()}});
  }
  // The last three months are set against the three before: 240 against 200 gives a change of 20,
  // in whole percent.
  int64_t last3 = values[9] + values[10] + values[11], prev3 = values[6] + values[7] + values[8];

  Json insights = Json::array();
  if (shorts_top >= 3)
    insights.push_back(fmt::format("Shorts hold {} of the top 10: a Short can rank here.", shorts_top));
  insights.push_back(exact_pct >= 50
                         ? "Most top videos use the exact phrase in the title; do the same."
                         : "Few top videos use the exact phrase in the title; using it can set yours apart.");
  insights.push_back(fresh_top >= 2
                         ? fmt::format("{} of the top 10 are less than 90 days old: new videos get in.", fresh_top)
                         : std::string("The top 10 are established videos; expect a slow climb."));
  // At least 1 minute even when the average length is under 60 seconds.
  insights.push_back(fmt::format("Aim for about {} minutes, the average length of the top 10.",
                                 std::max<int64_t>(1, avg("duration_sec") / 60)));
  Json warnings = Json::array();
  // Only when a target was given and none of the ranked videos matched it.
  if (!order.target.empty() && target_rank == 0)
    warnings.push_back(fmt::format("Your video is not in the top {} for this search.", order.depth));

  // elapsed_ms is made up from the seed: 1500 to 7499, with 4000 more for a deep report.
  return {{"query", q},
          {"country", order.country},
          {"language", "English"},
          {"location", location_of(order.country)},
          {"depth", order.depth},
          {"deep", order.deep},
          {"volume", volume ? *volume : Json(nullptr)},
          {"youtube_trend", trend},
          {"trend_change_pct", prev3 ? Json((last3 - prev3) * 100 / prev3) : Json(nullptr)},
          {"videos", videos},
          {"stats", stats},
          {"insights", insights},
          {"target_video_id", order.target},
          {"target_rank", target_rank},
          {"warnings", warnings},
          {"elapsed_ms", static_cast<int64_t>(1500 + seed % 6000 + (order.deep ? 4000 : 0))}};
}

// Gives a volume entry for each listed keyword and, when a seed is given, up to limit ideas built
// from it, highest volume first.
Json fake_keywords_result(const std::vector<std::string>& keywords, std::string_view seed,
                          std::string_view country, int64_t limit) {
  static const char* kIdeas[] = {
      "how to {}",      "{} for beginners", "best {}",        "{} tutorial",   "{} tips",
      "{} ideas",       "{} explained",     "{} step by step", "free {}",      "{} course",
      "{} mistakes",    "{} at home",       "easy {}",         "{} guide",     "{} for kids",
      "{} review",      "{} vs",            "{} tools",        "{} examples",  "learn {}",
      "{} in 10 minutes", "{} checklist",   "{} hacks",        "{} near me",   "cheap {}",
      "{} for adults",  "{} basics",        "advanced {}",     "{} 101",       "{} challenge"};
  // Ideas grow in rings: the seed in each template, then each template with a modifier.
  static const char* kModifiers[] = {"", " 2026", " for small spaces", " on a budget"};
  std::string code(country);
  Json volumes = Json::array();
  // Each keyword is looked up with the same country code, so duplicates in the list give identical
  // entries.
  for (auto& k : keywords) volumes.push_back(fake_keyword_volume(k, code));
  Json ideas = Json::array();
  if (!seed.empty()) {
    // Every idea repeats the seed.
    const std::string s = held_to(seed, kSeedText.max_chars);
    // Modifiers form the outer loop, so every template with the plain seed comes before any
    // modified one; at most 30 × 4 = 120 ideas exist, so a larger limit still gives 120.
    for (auto* mod : kModifiers) {
      for (auto* t : kIdeas) {
        // break leaves only the inner loop; each later outer round stops at its first check.
        if (static_cast<int64_t>(ideas.size()) >= limit) break;
        ideas.push_back(fake_keyword_volume(fmt::format(fmt::runtime(t), s) + mod, code));
      }
    }
    // Stable, so ideas of equal volume keep the order they were built in.
    std::stable_sort(ideas.begin(), ideas.end(), [](const Json& a, const Json& b) {
      return a["search_volume"].get<int64_t>() > b["search_volume"].get<int64_t>();
    });
  }
  // warning starts null; the keywords route fills it when entries were skipped.
  return {{"volumes", volumes}, {"ideas", ideas}, {"location", location_of(code)}, {"warning", nullptr}};
}

namespace {

// ---- Research ----

std::optional<Caller> research_caller(ServerState& st, const Request& req,
                                      Response& res) {
  // Authenticates, then lets the call through when server research is set up or the account may
  // use its own keys and has an enabled DataForSEO login saved.
  auto c = authenticate(st, req, res);
  if (!c) return std::nullopt;
  std::lock_guard lk(st.mu);
  const Account* a = st.find_account(c->account.id);
  bool own = a && own_keys_allowed(st, *a) && a->dfs_enabled && !a->dfs_login.empty();
  if (!st.research_ready && !own) {
    reply_error(res, 503, "Velmora Research isn't set up on the server yet.");
    return std::nullopt;
  }
  return c;
}

// Validates the order, builds the report outside the lock, charges one "research" use and takes an
// ID under the lock, then stores the serialized text and replies with that same text.
void research(ServerState& st, const Request& req, Response& res) {
  auto c = research_caller(st, req, res);
  if (!c) return;
  auto body = json_body(req, res);
  if (!body) return;
  if (!check_member_types(*body,
                          {{"query", MemberType::Text, kResearchSearchText},
                           {"country", MemberType::Text},
                           {"target", MemberType::Text},
                           {"deep", MemberType::Bool},
                           {"depth", MemberType::Count}},
                          res))
    return;
  ResearchOrder order;
  // A query of blanks only is refused once trimmed.
  order.query = trim_ascii(str_member(*body, "query"));
  if (order.query.empty()) {
    reply_error(res, 400, "Enter a YouTube search to research.");
    return;
  }
  // The country defaults to "US" and is upper-cased, so "gb" is stored as "GB".
  auto country = country_code(str_member(*body, "country", "US"));
  if (!country) {
    reply_error(res, 400, "Choose a country by its two-letter code.");
    return;
  }
  order.country = *country;
  // Without a depth member the order keeps its own default depth.
  auto depth = body->find("depth");
  if (depth != body->end()) {
    // A value int64_of cannot read, or one outside 1..100, is refused.
    const auto n = int64_of(*depth);
    if (!n || *n < 1 || *n > 100) {
      reply_error(res, 400, "The depth is a number of results from 1 to 100.");
      return;
    }
    order.depth = static_cast<int>(*n);
  }
  // Only a literal true turns deep on.
  order.deep = body->value("deep", false) == true;
  order.target = str_member(*body, "target");
  if (!order.target.empty() && !is_video_id(order.target)) {
    reply_error(res, 400, "The target must be an 11-character video ID.");
    return;
  }
  // Built before the lock: the report depends only on the order and the clock, so other requests
  // are not held up meanwhile.
  Json report = fake_research_report(order);
  int64_t id = 0;
  std::string email;
  {
    std::lock_guard lk(st.mu);
    Account* a = st.find_account(c->account.id);
    // The use is charged before the ID is taken, so IDs are used only by charged runs.
    if (!a || !count_use(st, *a, "research", res)) return;
    id = st.next_research++;
    email = a->email;
  }
  report["id"] = id;
  report["created_at"] = now_rfc3339();
  report["user_email"] = email;
  // Written once, outside the lock: the history's replies share this text.
  auto text = std::make_shared<const std::string>(json_text(report));
  {
    std::lock_guard lk(st.mu);
    // An account deleted meanwhile takes its runs with it.
    if (st.find_account(c->account.id)) st.research.add(id, c->account.id, text);
  }
  reply_json_text(res, 200, "{\"report\":" + *text + "}");
}

// Checks and cleans the keyword list and seed, builds the result, then charges one "research" use
// just before replying, so a rejected request costs nothing.
void keywords(ServerState& st, const Request& req, Response& res) {
  auto c = research_caller(st, req, res);
  if (!c) return;
  auto body = json_body(req, res);
  if (!body) return;
  if (!check_member_types(*body,
                          {{"keywords", MemberType::TextList, {}, true},
                           {"seed", MemberType::Text, kSeedText},
                           {"country", MemberType::Text},
                           {"limit", MemberType::Count}},
                          res))
    return;
  std::vector<std::string> list;
  // A null keywords member counts as none; entries blank after trimming are dropped, so ["  ",
  // "a"] keeps one.
  if (auto it = body->find("keywords"); it != body->end() && !it->is_null()) {
    if (!it->is_array()) {
      reply_error(res, 400, "Keywords are a list of texts.");
      return;
    }
    for (auto& k : *it) {
      if (!k.is_string()) {
        reply_error(res, 400, "Keywords are a list of texts.");
        return;
      }
      std::string t = trim_ascii(k.get<std::string>());
      if (!t.empty()) list.push_back(t);
    }
  }
  // The 500 limit counts after blanks are dropped but before long keywords are skipped.
  if (list.size() > 500) {
    reply_error(res, 400, "Up to 500 keywords at a time.");
    return;
  }
  std::string seed = trim_ascii(str_member(*body, "seed"));
  // Either a keyword list or a seed is enough.
  if (list.empty() && seed.empty()) {
    reply_error(res, 400, "Enter keywords, or a seed keyword for ideas.");
    return;
  }
  auto country = country_code(str_member(*body, "country", "US"));
  if (!country) {
    reply_error(res, 400, "Choose a country by its two-letter code.");
    return;
  }
  int64_t limit = 100;
  // A non-integer limit such as 5.5 is ignored and 100 stays; integers are clamped to 1..1000.
  if (auto it = body->find("limit"); it != body->end() && it->is_number_integer())
    limit = std::clamp<int64_t>(int64_of(*it).value_or(1000), 1, 1000);  // beyond 64 bits: the most
  size_t too_long = 0;
  // The increment is never 0 once done, so each keyword over 80 UTF-8 characters is both counted
  // and removed.
  std::erase_if(list, [&](const std::string& k) { return utf8_char_count(k) > 80 && ++too_long; });
  Json result = fake_keywords_result(list, seed, *country, limit);
  // For example "2 keywords longer than 80 characters were skipped."
  if (too_long)
    result["warning"] = fmt::format("{} keyword{} longer than 80 characters {} skipped.", too_long,
                                    too_long == 1 ? "" : "s", too_long == 1 ? "was" : "were");
  std::lock_guard lk(st.mu);
  Account* a = st.find_account(c->account.id);
  // When the use is refused the result built above is simply dropped.
  if (!a || !count_use(st, *a, "research", res)) return;
  reply_json(res, 200, result);
}

// Admins may open any account's report; everyone else only their own.
void one_report(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  reply_owned_report(st, c->account.id, c->account.role == "admin", req, res, &ServerState::research,
                     "Research report not found.", append_research);
}

// Lists only the caller's runs, as many as the limit parameter asks, up to kClientListLimit.
void history(ServerState& st, const Request& req, Response& res) {
  auto c = authenticate(st, req, res);
  if (!c) return;
  reply_report_list(st, res, &ServerState::research, list_limit(req, kClientListLimit), &c->account.id,
                    append_research);
}

// ---- Own API keys ----

// The caller's account for a key change; refuses one that may not use own keys.
Account* key_owner(ServerState& st, const Caller& c, Response& res, bool need_policy) {
  // A caller whose account was deleted gets 401 as if signed out.
  Account* a = st.find_account(c.account.id);
  if (!a) {
    reply_error(res, 401, "Your session has ended. Please sign in again.");
    return nullptr;
  }
  // need_policy false lets removals through even after own keys stop being allowed.
  if (need_policy && !own_keys_allowed(st, *a)) {
    reply_error(res, 403, "Your account can't use its own API keys. Ask your administrator.");
    return nullptr;
  }
  return a;
}

bool printable_ascii(std::string_view s) {
  // Accepts '!' to '~' only, so spaces, control bytes and any non-ASCII byte fail whether char is
  // signed or not; an empty text passes.
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch > ' ' && ch < 127; });
}

// The services' own checks; the texts' limits are checked before.
bool key_looks_valid(std::string_view key) { return key.size() >= 12 && printable_ascii(key); }
// Same character rule as for keys, with a minimum of 4 characters instead of 12.
bool login_looks_valid(std::string_view login) { return login.size() >= 4 && printable_ascii(login); }

double fake_balance(std::string_view login) {
  // A made-up balance from 5.00 to 99.99, the same for a login in any letter case.
  return 5.0 + static_cast<double>(hash_text(lower_ascii(login)) % 9500) / 100.0;
}

// A DataForSEO reply with the login's balance in the form the tests asked for. Needs `mu`.
Json balance_reply(const ServerState& st, std::string_view login) {
  Json reply = {{"ok", true}};
  const double balance = fake_balance(login);
  // With a balance of 12.75, "integer" gives 12, "text" gives "12.75", "none" leaves balance out,
  // and any other form gives 12.75.
  if (st.dfs_balance_form == "integer") {
    reply["balance"] = static_cast<int64_t>(balance);
  } else if (st.dfs_balance_form == "text") {
    reply["balance"] = fmt::format("{:.2f}", balance);
  } else if (st.dfs_balance_form != "none") {
    reply["balance"] = balance;
  }
  return reply;
}

// The outside service refusing the credentials (test mode). Needs `mu`.
bool refused_by_service(const ServerState& st, Response& res) {
  // When set, its text is the error message the user sees.
  if (!st.refuse_own_keys) return false;
  reply_error(res, 400, *st.refuse_own_keys);
  return true;
}

void register_key_routes(HttpServer& svr, ServerState& st) {
  // Checks run as session, body types, then under the lock account and policy, empty key, key form
  // and service refusal; only after all pass is the key saved and turned on.
  svr.Put("/v1/me/key", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    auto body = json_body(req, res);
    if (!body || !check_member_types(*body, {{"key", MemberType::Text, kScrapelessKeyText}}, res)) return;
    std::string key = trim_ascii(str_member(*body, "key"));
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, true);
    if (!a) return;
    // The key was trimmed, so one of blanks counts as empty.
    if (key.empty()) return reply_error(res, 400, "Enter your Scrapeless API key.");
    if (!key_looks_valid(key)) return reply_error(res, 400, "Scrapeless did not accept this key.");
    if (refused_by_service(st, res)) return;
    a->own_key = key;
    a->own_key_enabled = true;
    reply_json(res, 200, Json{{"ok", true}});
  });
  // Toggling needs a saved key and leaves the key itself untouched.
  svr.Patch("/v1/me/key", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto enabled = body->find("enabled");
    if (enabled == body->end() || !enabled->is_boolean())
      return reply_error(res, 400, "enabled must be true or false.");
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, true);
    if (!a) return;
    if (a->own_key.empty()) return reply_error(res, 400, "Save a Scrapeless key first.");
    a->own_key_enabled = enabled->get<bool>();
    reply_json(res, 200, Json{{"ok", true}});
  });
  // The test only checks that a key is saved and that the service does not refuse it.
  svr.Post("/v1/me/key/test", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, true);
    if (!a) return;
    if (a->own_key.empty()) return reply_error(res, 400, "No Scrapeless key is saved.");
    if (refused_by_service(st, res)) return;
    reply_json(res, 200, Json{{"ok", true}});
  });
  // Clearing the key also turns it off.
  svr.Delete("/v1/me/key", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, false);  // removing a secret is always allowed
    if (!a) return;
    a->own_key.clear();
    a->own_key_enabled = false;
    reply_json(res, 200, Json{{"ok", true}});
  });

  // Login and password are both trimmed before the checks, and a password under 8 characters gets
  // the same message as a bad login.
  svr.Put("/v1/me/keys/dataforseo", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    auto body = json_body(req, res);
    if (!body || !check_member_types(*body,
                                     {{"login", MemberType::Text, kDataForSeoLoginText},
                                      {"password", MemberType::Text, kPasswordText}},
                                     res))
      return;
    std::string login = trim_ascii(str_member(*body, "login"));
    std::string password = trim_ascii(str_member(*body, "password"));
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, true);
    if (!a) return;
    if (login.empty() || password.empty())
      return reply_error(res, 400, "Enter your DataForSEO API login and password.");
    if (password.size() < 8 || !login_looks_valid(login))
      return reply_error(res, 400, "DataForSEO did not accept this login.");
    if (refused_by_service(st, res)) return;
    a->dfs_login = login;
    a->dfs_password = password;
    a->dfs_enabled = true;
    // The reply carries the made-up balance for the login just saved.
    reply_json(res, 200, balance_reply(st, login));
  });
  svr.Post("/v1/me/keys/dataforseo/test", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, true);
    if (!a) return;
    if (a->dfs_login.empty()) return reply_error(res, 400, "No DataForSEO login is saved.");
    if (refused_by_service(st, res)) return;
    reply_json(res, 200, balance_reply(st, a->dfs_login));
  });
  // With dfs_login cleared, research_caller no longer counts this account's own keys.
  svr.Delete("/v1/me/keys/dataforseo", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, false);
    if (!a) return;
    a->dfs_login.clear();
    a->dfs_password.clear();
    a->dfs_enabled = false;
    reply_json(res, 200, Json{{"ok", true}});
  });
  // Toggling needs a saved login; turning it off also stops research_caller from counting the
  // account's own keys.
  svr.Patch("/v1/me/keys/dataforseo", [&st](const Request& req, Response& res) {
    auto c = authenticate(st, req, res);
    if (!c) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto enabled = body->find("enabled");
    if (enabled == body->end() || !enabled->is_boolean())
      return reply_error(res, 400, "enabled must be true or false.");
    std::lock_guard lk(st.mu);
    Account* a = key_owner(st, *c, res, true);
    if (!a) return;
    if (a->dfs_login.empty()) return reply_error(res, 400, "Save a DataForSEO login first.");
    a->dfs_enabled = enabled->get<bool>();
    reply_json(res, 200, Json{{"ok", true}});
  });
}

}  // namespace

// Stored research entries are already complete JSON texts, so they are appended unchanged.
void append_research(std::string& out, const std::string& text) { out += text; }

// Reads the "limit" query parameter clamped to 1..most; a missing or empty value, or one not all
// digits, gives most.
size_t list_limit(const Request& req, size_t most) {
  if (!req.has_param("limit")) return most;
  const std::string v = req.get_param_value("limit");
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return most;
  // A number of more digits than any limit has is past it, however long.
  const std::string_view digits = std::string_view(v).substr(std::min(v.find_first_not_of('0'), v.size()));
  // With leading zeros dropped, more than nine digits is past any limit and nine or fewer fit
  // stoul; with most 50, "0007" gives 7, "0" gives 1, "120" gives 50 and "-3" gives 50.
  if (digits.size() > 9) return most;
  return std::clamp<size_t>(digits.empty() ? 0 : std::stoul(std::string(digits)), 1, most);
}

// Binds research, keyword, single-report and history routes, then the own-key routes.
void register_research_routes(HttpServer& svr, ServerState& st) {
  svr.Post("/v1/research", [&st](auto& req, auto& res) { research(st, req, res); });
  svr.Post("/v1/research/keywords", [&st](auto& req, auto& res) { keywords(st, req, res); });
  svr.Get("/v1/research/{n}", [&st](auto& req, auto& res) { one_report(st, req, res); });
  svr.Get("/v1/research", [&st](auto& req, auto& res) { history(st, req, res); });
  register_key_routes(svr, st);
}

}  // namespace vm::server
