// The page reader's output held against what it gave before its fast paths: every field
// of every video, the notes and the flags, on the real pages, pages built from them that
// take the reader's other paths, and our own pages. Each output is folded into a digest;
// the expected digests were produced by the straightforward reader (sorted walk of every
// object, one index of the whole page, a parser per thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "platform/threads.h"
#include "youtube/json_pool.h"
#include "youtube/page.h"
#include "youtube/walk.h"
#include "test_paths.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// FNV-1a over every field, each text with its length in front.
class Digest {
 public:
  // The length goes in before the bytes, so splitting one text differently between two fields
  // changes the digest: "ab" then "c" folds differently from "a" then "bc".
  void add(std::string_view text) {
    add(static_cast<uint64_t>(text.size()));
    for (unsigned char c : text) byte(c);
  }
  // The eight bytes go in lowest first, whatever the machine's byte order, so a digest is the same
  // on every platform; 1 folds as 01 followed by seven 00 bytes.
  void add(uint64_t n) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(n >> (8 * i)));
  }
  uint64_t value() const { return h_; }

 private:
  // This is one FNV-1a step: the byte is XORed in before the multiply by the 64-bit FNV prime, and
  // swapping the two steps would give different digests.
  void byte(unsigned char c) {
    h_ ^= c;
    h_ *= 0x100000001b3ULL;
  }
  // The 64-bit FNV offset basis, from which every digest starts.
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// Folds the video count, then each video's fields in a fixed order, then the notes and the page
// flags. Reordering or adding a field changes every digest in kExpected. page.videos_named is not
// folded in, so a change to it alone leaves the digests unchanged.
uint64_t digest_of(const ParsedPage& page) {
  Digest d;
  d.add(page.videos.size());
  for (const VideoResult& v : page.videos) {
    d.add(v.position);
    d.add(v.rank);
    // The ten text fields are visited through pointers, in this order, without copying the
    // strings.
    for (const std::string* s : {&v.video_id, &v.title, &v.channel, &v.channel_id, &v.views_text, &v.published_text,
                                 &v.duration_text, &v.description, &v.thumbnail_url, &v.url}) {
      d.add(*s);
    }
    // The three flags are packed into one number: bit 0 is short, bit 1 is live, bit 2 is
    // verified. A live, verified video that is not a short gives 2 | 4 = 6.
    d.add(uint64_t{v.is_short} | uint64_t{v.is_live} << 1 | uint64_t{v.is_verified} << 2);
  }
  d.add(page.notes);
  // Bit 0 is the consent wall and bit 1 is whether the initial data was read.
  d.add(uint64_t{page.consent_wall} | uint64_t{page.initial_data_read} << 1);
  return d.value();
}

std::string hex(uint64_t n) {
  char buf[17];
  // Writes sixteen lowercase hex digits, zero-padded, in the form the digest strings in kExpected
  // take; the buffer's seventeenth byte holds the terminating NUL.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(n));
  return buf;
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced, and the text is left as it is when `from` is absent.
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The initial data's object: from the brace behind the first marker to the script's end.
std::pair<size_t, size_t> json_span(const std::string& page) {
  // With no marker the span is {0, 0}, which variants treats as having no object, since end is not
  // greater than open.
  size_t at = page.find("var ytInitialData = ");
  if (at == std::string::npos) return {0, 0};
  size_t open = page.find('{', at);
  // With no "</script>" behind the brace, close is npos and the rfind below searches back from the
  // page's end.
  size_t close = page.find("</script>", open);
  size_t end = page.rfind('}', close);
  // The span is half-open: the second value is one past the closing brace.
  return {open, end + 1};
}

// Ways of writing a real page that send the reader down its other paths.
std::map<std::string, std::string> variants(const std::string& page) {
  // The map keeps variants sorted by name, so every caller walks them in the same alphabetical
  // order.
  std::map<std::string, std::string> out;
  out["as served"] = page;
  // Room behind the page, so the JSON is read in place.
  out["long tail"] = page + "<div>" + std::string(300, ' ') + "</div>";
  std::string window = page;
  // Only the first marker is rewritten; a page without the marker comes out unchanged.
  replace_first(window, "var ytInitialData = ", "window[\"ytInitialData\"] = ");
  out["window marker"] = window;
  auto [open, end] = json_span(page);
  // Only pages with a span get the JSON-based variants. Pages without one yield just "as served",
  // "long tail" and "window marker", which is why the first two pages in kExpected have six rows
  // each rather than sixteen.
  if (end > open) {
    std::string json = page.substr(open, end - open);
    // A JavaScript string literal holding the JSON.
    std::string quoted = "'";
    for (char c : json) {
      // Each backslash and single quote gets a backslash in front, so the JavaScript literal
      // decodes back to exactly the JSON; an escaped quote \" in the JSON is written \\" here.
      if (c == '\\' || c == '\'') quoted += '\\';
      quoted += c;
    }
    quoted += "'";
    // Only the object is swapped for the literal; the text before the brace and after the closing
    // one is kept.
    out["quoted"] = page.substr(0, open) + quoted + page.substr(end);
    // Text behind the object that is not JSON: the braces are matched instead.
    out["trailing code"] = page.substr(0, end) + "; var more = {\"a\": \"}\"}" + page.substr(end);
    // The JSON names the consent host and the other indexed texts inside its strings.
    std::string named = json;
    // The member is inserted just after the opening brace and ends with a comma, so the object
    // stays valid JSON while its strings hold the consent host, the rendered-title id and another
    // marker.
    named.insert(1, "\"note\":\"consent.youtube.com id=\\\"video-title\\\" ytInitialData = {\",");
    out["texts inside the JSON"] = page.substr(0, open) + named + page.substr(end);
    std::string google = json;
    // The same placement as above, with the consent host and heading text that a page-level check
    // could mistake for a wall.
    google.insert(1, "\"note\":\"https://consent.google.com/ Before you continue to YouTube\",");
    out["consent texts inside the JSON"] = page.substr(0, open) + google + page.substr(end);
    // Cut short: not JSON any more.
    out["cut short"] = page.substr(0, open + (end - open) / 2) + ";</script></body></html>";
  }
  return out;
}

// One row of the reference table, keyed by page file name, variant name and the Shorts flag.
struct Expected {
  const char* page;
  const char* variant;
  // The second argument passed to parse_results_html.
  bool include_shorts;
  // Sixteen hex digits, compared as text with hex(digest_of(...)).
  const char* digest;
};

// Produced by the reader before its fast paths.
const Expected kExpected[] = {
    {"consent_page.html", "as served", true, "0d6f8145c305bb55"},
    {"consent_page.html", "as served", false, "0d6f8145c305bb55"},
    {"consent_page.html", "long tail", true, "0d6f8145c305bb55"},
    {"consent_page.html", "long tail", false, "0d6f8145c305bb55"},
    {"consent_page.html", "window marker", true, "0d6f8145c305bb55"},
    {"consent_page.html", "window marker", false, "0d6f8145c305bb55"},
    {"no_data_page.html", "as served", true, "ee74ba3cb8167134"},
    {"no_data_page.html", "as served", false, "ee74ba3cb8167134"},
    {"no_data_page.html", "long tail", true, "ee74ba3cb8167134"},
    {"no_data_page.html", "long tail", false, "ee74ba3cb8167134"},
    {"no_data_page.html", "window marker", true, "ee74ba3cb8167134"},
    {"no_data_page.html", "window marker", false, "ee74ba3cb8167134"},
    {"results_page.html", "as served", true, "42c20f7d88c76837"},
    {"results_page.html", "as served", false, "136143b032344c7b"},
    {"results_page.html", "consent texts inside the JSON", true, "23c748747dd81e16"},
    {"results_page.html", "consent texts inside the JSON", false, "f4667ca72745025a"},
    {"results_page.html", "cut short", true, "ee74ba3cb8167134"},
    {"results_page.html", "cut short", false, "ee74ba3cb8167134"},
    {"results_page.html", "long tail", true, "42c20f7d88c76837"},
    {"results_page.html", "long tail", false, "136143b032344c7b"},
    {"results_page.html", "quoted", true, "42c20f7d88c76837"},
    {"results_page.html", "quoted", false, "136143b032344c7b"},
    {"results_page.html", "texts inside the JSON", true, "23c748747dd81e16"},
    {"results_page.html", "texts inside the JSON", false, "f4667ca72745025a"},
    {"results_page.html", "trailing code", true, "42c20f7d88c76837"},
    {"results_page.html", "trailing code", false, "136143b032344c7b"},
    {"results_page.html", "window marker", true, "42c20f7d88c76837"},
    {"results_page.html", "window marker", false, "136143b032344c7b"},
    {"2020-12-02_test_enUS.html", "as served", true, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "as served", false, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "consent texts inside the JSON", true, "5ffcc9cce13a194a"},
    {"2020-12-02_test_enUS.html", "consent texts inside the JSON", false, "5ffcc9cce13a194a"},
    {"2020-12-02_test_enUS.html", "cut short", true, "ee74ba3cb8167134"},
    {"2020-12-02_test_enUS.html", "cut short", false, "ee74ba3cb8167134"},
    {"2020-12-02_test_enUS.html", "long tail", true, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "long tail", false, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "quoted", true, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "quoted", false, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "texts inside the JSON", true, "5ffcc9cce13a194a"},
    {"2020-12-02_test_enUS.html", "texts inside the JSON", false, "5ffcc9cce13a194a"},
    {"2020-12-02_test_enUS.html", "trailing code", true, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "trailing code", false, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "window marker", true, "7ef790d5ec29636b"},
    {"2020-12-02_test_enUS.html", "window marker", false, "7ef790d5ec29636b"},
    {"2020-12-11_test_continuation.html", "as served", true, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "as served", false, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "consent texts inside the JSON", true, "9d1ef845c939efb5"},
    {"2020-12-11_test_continuation.html", "consent texts inside the JSON", false, "9d1ef845c939efb5"},
    {"2020-12-11_test_continuation.html", "cut short", true, "ee74ba3cb8167134"},
    {"2020-12-11_test_continuation.html", "cut short", false, "ee74ba3cb8167134"},
    {"2020-12-11_test_continuation.html", "long tail", true, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "long tail", false, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "quoted", true, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "quoted", false, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "texts inside the JSON", true, "9d1ef845c939efb5"},
    {"2020-12-11_test_continuation.html", "texts inside the JSON", false, "9d1ef845c939efb5"},
    {"2020-12-11_test_continuation.html", "trailing code", true, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "trailing code", false, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "window marker", true, "7e24313cbe4aa594"},
    {"2020-12-11_test_continuation.html", "window marker", false, "7e24313cbe4aa594"},
    {"2021-07-03_test_enGB_live.html", "as served", true, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "as served", false, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "consent texts inside the JSON", true, "7416f7b88ac050fa"},
    {"2021-07-03_test_enGB_live.html", "consent texts inside the JSON", false, "7416f7b88ac050fa"},
    {"2021-07-03_test_enGB_live.html", "cut short", true, "ee74ba3cb8167134"},
    {"2021-07-03_test_enGB_live.html", "cut short", false, "ee74ba3cb8167134"},
    {"2021-07-03_test_enGB_live.html", "long tail", true, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "long tail", false, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "quoted", true, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "quoted", false, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "texts inside the JSON", true, "7416f7b88ac050fa"},
    {"2021-07-03_test_enGB_live.html", "texts inside the JSON", false, "7416f7b88ac050fa"},
    {"2021-07-03_test_enGB_live.html", "trailing code", true, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "trailing code", false, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "window marker", true, "9311bec195af9b1b"},
    {"2021-07-03_test_enGB_live.html", "window marker", false, "9311bec195af9b1b"},
    {"2023-12-08_test_enGB_reels_ads.html", "as served", true, "014422e225ef4b64"},
    {"2023-12-08_test_enGB_reels_ads.html", "as served", false, "df40eb0b5b0647f8"},
    {"2023-12-08_test_enGB_reels_ads.html", "consent texts inside the JSON", true, "203ee9eb30de9585"},
    {"2023-12-08_test_enGB_reels_ads.html", "consent texts inside the JSON", false, "fe3bb21465f59219"},
    {"2023-12-08_test_enGB_reels_ads.html", "cut short", true, "ee74ba3cb8167134"},
    {"2023-12-08_test_enGB_reels_ads.html", "cut short", false, "ee74ba3cb8167134"},
    {"2023-12-08_test_enGB_reels_ads.html", "long tail", true, "014422e225ef4b64"},
    {"2023-12-08_test_enGB_reels_ads.html", "long tail", false, "df40eb0b5b0647f8"},
    {"2023-12-08_test_enGB_reels_ads.html", "quoted", true, "014422e225ef4b64"},
    {"2023-12-08_test_enGB_reels_ads.html", "quoted", false, "df40eb0b5b0647f8"},
    {"2023-12-08_test_enGB_reels_ads.html", "texts inside the JSON", true, "203ee9eb30de9585"},
    {"2023-12-08_test_enGB_reels_ads.html", "texts inside the JSON", false, "fe3bb21465f59219"},
    {"2023-12-08_test_enGB_reels_ads.html", "trailing code", true, "014422e225ef4b64"},
    {"2023-12-08_test_enGB_reels_ads.html", "trailing code", false, "df40eb0b5b0647f8"},
    {"2023-12-08_test_enGB_reels_ads.html", "window marker", true, "014422e225ef4b64"},
    {"2023-12-08_test_enGB_reels_ads.html", "window marker", false, "df40eb0b5b0647f8"},
    {"2026-01-26_emptyquery_noresults.html", "as served", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "as served", false, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "consent texts inside the JSON", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "consent texts inside the JSON", false, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "cut short", true, "0d6f8145c305bb55"},
    {"2026-01-26_emptyquery_noresults.html", "cut short", false, "0d6f8145c305bb55"},
    {"2026-01-26_emptyquery_noresults.html", "long tail", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "long tail", false, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "quoted", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "quoted", false, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "texts inside the JSON", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "texts inside the JSON", false, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "trailing code", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "trailing code", false, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "window marker", true, "c25392521d0a644f"},
    {"2026-01-26_emptyquery_noresults.html", "window marker", false, "c25392521d0a644f"},
};

// Collects the .html files of both fixture directories, named by file name only. The error code
// makes a missing directory yield no files instead of throwing, and a file that cannot be read is
// skipped.
std::vector<std::pair<std::string, std::string>> all_pages() {
  std::vector<std::pair<std::string, std::string>> pages;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(vm::test_paths::youtube_fixtures(), ec)) {
    if (entry.path().extension() == ".html") files.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(fs::path(vm::test_paths::test_data()) / "youtube", ec)) {
    if (entry.path().extension() == ".html") files.push_back(entry.path());
  }
  // Sorting on the full path gives the pages a fixed order whatever order the directory listing
  // returns.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (auto text = read_file(file)) pages.emplace_back(file.filename().string(), *text);
  }
  return pages;
}

// Reads every page in every variant, with and without Shorts, and holds each digest
// against the expected one; how many were compared. When none was, the table the pages
// give is printed, to be checked and pasted into kExpected.
size_t expect_digests_as_before(const std::vector<std::pair<std::string, std::string>>& pages) {
  // The lookup key is "page|variant|1" or "page|variant|0", the same form built for each reading
  // below.
  std::map<std::string, const Expected*> expected;
  for (const auto& e : kExpected) {
    expected[std::string(e.page) + "|" + e.variant + "|" + (e.include_shorts ? "1" : "0")] = &e;
  }
  size_t compared = 0;
  std::string produced;
  for (const auto& [name, page] : pages) {
    for (const auto& [variant, text] : variants(page)) {
      for (bool include_shorts : {true, false}) {
        std::string got = hex(digest_of(parse_results_html(text, include_shorts)));
        // Every reading adds a row in kExpected's own layout, including readings that have no row
        // yet.
        produced += "    {\"" + name + "\", \"" + variant + "\", " + (include_shorts ? "true" : "false") + ", \"" +
                    got + "\"},\n";
        auto it = expected.find(name + "|" + variant + "|" + (include_shorts ? "1" : "0"));
        // A page or variant missing from the table is not a failure; it is simply not compared.
        if (it == expected.end()) continue;
        ++compared;
        EXPECT_EQ(got, it->second->digest) << name << ", " << variant << (include_shorts ? ", with Shorts" : "");
      }
    }
  }
  // The table is printed only when nothing matched, so it can be pasted in after being checked.
  if (compared == 0) std::printf("%s", produced.c_str());
  return compared;
}

TEST(PageReference, SameOutputAsBefore) {
  auto pages = all_pages();
  size_t compared = expect_digests_as_before(pages);
  // The comparisons on the pages present have already run. When there are three pages or fewer,
  // only the own test pages are present, so the count below could not be met.
  if (pages.size() <= 3) GTEST_SKIP() << "real pages not present";
  // When all pages are present, each row of kExpected must have been met.
  EXPECT_EQ(compared, std::size(kExpected));
}

// The start warm-up, run as the program runs it, leaves a kept parser large enough for
// every real page: reading them all afterwards takes that parser each time without
// growing it, and gives exactly what the reader gave before.
TEST(PageReaderWarmUp, LeavesAParserForRealPagesAndChangesNoOutput) {
  // Waiting first keeps earlier background threads from giving a parser back after the warm-up's.
  // Waiting again ensures the warm-up has given its parser back before the lease is taken.
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::seconds(30)));
  start_page_reader_warm_up();
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::seconds(30)));
  ASSERT_GE(idle_json_parsers(), 1u);
  const simdjson::dom::parser* warmed = nullptr;
  size_t capacity = 0;
  {
    JsonParserLease lease;  // the one given back last: the warm-up's
    warmed = &lease.parser();
    capacity = lease.parser().capacity();
  }
  // The warm-up must have grown the parser at least to kWarmPageBytes.
  EXPECT_GE(capacity, kWarmPageBytes);

  auto pages = all_pages();
  size_t largest = 0;
  for (const auto& [name, page] : pages) largest = std::max(largest, page.size());
  // Strictly smaller, so every whole page fits in the warmed parser.
  EXPECT_LT(largest, capacity);
  size_t compared = expect_digests_as_before(pages);

  // The readings above ran on this thread one at a time, so the parser given back last should
  // again be the warmed one.
  JsonParserLease lease;
  EXPECT_EQ(&lease.parser(), warmed);
  // An unchanged capacity shows that no reading had to grow it.
  EXPECT_EQ(lease.parser().capacity(), capacity) << "a page of real size made the warmed parser grow";
  if (pages.size() <= 3) GTEST_SKIP() << "real pages not present";
  EXPECT_EQ(compared, std::size(kExpected));
}

// Parsers lent at the same time are different ones, and given back they wait for the next
// reading, up to the number kept.
TEST(JsonParserPool, LendsEachParserToOneReadingAtATime) {
  std::vector<std::unique_ptr<JsonParserLease>> leases;
  std::unordered_set<simdjson::dom::parser*> parsers;
  // Two leases more than the pool keeps are held at once, so at least two parsers must come from
  // outside the idle set.
  for (size_t i = 0; i < kKeptJsonParsers + 2; ++i) {
    leases.push_back(std::make_unique<JsonParserLease>());
    parsers.insert(&leases.back()->parser());
  }
  // Distinct addresses for every lease show that no parser was lent to two holders at once.
  EXPECT_EQ(parsers.size(), leases.size());
  EXPECT_EQ(idle_json_parsers(), 0u);
  // Giving all leases back leaves exactly kKeptJsonParsers idle; the two extra parsers are not
  // kept.
  leases.clear();
  EXPECT_EQ(idle_json_parsers(), kKeptJsonParsers);
  JsonParserLease again;
  // A new lease takes one of the parsers that was already lent, not a new one.
  EXPECT_TRUE(parsers.count(&again.parser()));
  EXPECT_EQ(idle_json_parsers(), kKeptJsonParsers - 1);
}

// Several searches at once, each on its own thread as the program runs them, more of
// them than parsers are kept: every reading gives what one reading alone gives.
TEST(JsonParserPool, ReadingsOnManyThreadsAtOnce) {
  auto pages = all_pages();
  // At least the own test pages must be present, or there is nothing to read.
  ASSERT_FALSE(pages.empty());
  std::vector<std::string> texts;
  std::vector<uint64_t> alone;
  for (const auto& [name, page] : pages) {
    for (const auto& [variant, text] : variants(page)) {
      texts.push_back(text);
      // The reference digest for each text comes from a single reading on this thread, before any
      // other thread runs.
      alone.push_back(digest_of(parse_results_html(text, true)));
    }
  }
  // Three more threads than parsers kept, so at some moments more readings run than there are idle
  // parsers.
  constexpr size_t kThreads = kKeptJsonParsers + 3;
  // Each thread writes only its own counter, so no lock is needed; the counters are read only
  // after the join.
  std::vector<size_t> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread keeps its own index; texts and alone are shared but
    // only read.
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          // With 10 texts, thread 2 in round 1 starts at (0 + 14 + 1) % 10 = 5, so the threads
          // read different texts at the same moment.
          size_t at = (i + t * 7 + round) % texts.size();  // each thread in its own order
          if (digest_of(parse_results_html(texts[at], true)) != alone[at]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
  // Once all threads are done, every parser is back, and the pool holds at least one and at most
  // the number it keeps.
  EXPECT_GE(idle_json_parsers(), 1u);
  EXPECT_LE(idle_json_parsers(), kKeptJsonParsers);
}

}  // namespace
}  // namespace vm
