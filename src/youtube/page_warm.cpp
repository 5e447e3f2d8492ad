/*
 * Builds a results page of about kWarmPageBytes and reads it once, so that what a reading sets up
 * is in place before a real search. warm_up_page lays the page out in source order: an
 * initial-data script of video rows, with a Shorts shelf every twenty rows and an ad slot, then a
 * scrolled-results list, then rendered title links. Each row draws its ID from a single running
 * counter, so no two entries share a video. warm_page_reader parses the page and drops the result,
 * and start_page_reader_warm_up runs that on its own thread.
 */
#include <cstddef>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "platform/threads.h"
#include "youtube/page.h"

namespace vm {
namespace {

// An eleven-character video ID of its own for row `n`.
std::string row_id(size_t n) {
  // Base-64 digits of n, lowest first; after the four-byte prefix, seven digits make eleven
  // characters. For example, n = 65 gives "B", then "B", then five "A", which is "wArmBBAAAAA".
  // IDs stay distinct for n below 64^7.
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id = "wArm";
  for (int i = 0; i < 7; ++i) {
    id += kDigits[n % 64];
    n /= 64;
  }
  return id;
}

// A video renderer shaped as results pages carry them: the members the reader takes, among
// tracking and endpoint data it passes over, about as dense in JSON values as real pages.
void append_video(std::string& out, size_t n) {
  const std::string id = row_id(n);
  // Passed as {5}, it fills the params, entity key and chapter label, so each row has bulk among
  // values the reader passes over.
  const std::string filler(600, 'Q');
  // Arguments: {0} ID, {1} tracking text, {2} n, {3} n % 97 as channel and hours, {4} n % 60 as
  // two-digit seconds, {5} filler. Doubled braces are literal braces. The title carries JSON
  // escapes, a surrogate pair and an HTML entity.
  fmt::format_to(
      std::back_inserter(out),
      R"({{"videoRenderer":{{"videoId":"{0}","thumbnail":{{"thumbnails":[{{"url":"https://i.ytimg.com/vi/{0}/hq720.jpg?sqp={1}","width":360,"height":202}},{{"url":"https://i.ytimg.com/vi/{0}/hq720.jpg?sqp={1}","width":720,"height":404}}]}},)"
      R"("title":{{"runs":[{{"text":"  Caf\u00e9 r\u00e9sum\u00e9 {2} &amp; more \u2014 \ud83c\udfb5 "}}],"accessibility":{{"accessibilityData":{{"label":"A video {2}"}}}}}},)"
      R"("longBylineText":{{"runs":[{{"text":"Channel {3}","navigationEndpoint":{{"clickTrackingParams":"{1}","commandMetadata":{{"webCommandMetadata":{{"url":"/@channel{3}","webPageType":"WEB_PAGE_TYPE_CHANNEL","rootVe":3611,"apiUrl":"/youtubei/v1/browse"}}}},"browseEndpoint":{{"browseId":"UC{0}{0}","canonicalBaseUrl":"/@channel{3}"}}}}}}]}},)"
      R"("publishedTimeText":{{"simpleText":"{3} hours ago"}},"lengthText":{{"accessibility":{{"accessibilityData":{{"label":"17 minutes, 13 seconds"}}}},"simpleText":"17:{4:02}"}},)"
      R"("viewCountText":{{"simpleText":"{2},322 views"}},"navigationEndpoint":{{"clickTrackingParams":"{1}","commandMetadata":{{"webCommandMetadata":{{"url":"/watch?v={0}","webPageType":"WEB_PAGE_TYPE_WATCH","rootVe":3832}}}},"watchEndpoint":{{"videoId":"{0}","params":"{5}","playerParams":"{1}"}}}},)"
      R"("badges":[{{"metadataBadgeRenderer":{{"style":"BADGE_STYLE_TYPE_SIMPLE","label":"New","trackingParams":"{1}"}}}}],)"
      R"("ownerBadges":[{{"metadataBadgeRenderer":{{"icon":{{"iconType":"CHECK_CIRCLE_THICK"}},"style":"BADGE_STYLE_TYPE_VERIFIED","tooltip":"Verified","trackingParams":"{1}"}}}}],)"
      R"("ownerText":{{"runs":[{{"text":"Channel {3}","navigationEndpoint":{{"clickTrackingParams":"{1}","browseEndpoint":{{"browseId":"UC{0}{0}"}}}}}}]}},)"
      R"("shortBylineText":{{"runs":[{{"text":"Channel {3}"}}]}},"trackingParams":"{1}","showActionMenu":false,"shortViewCountText":{{"accessibility":{{"accessibilityData":{{"label":"318K views"}}}},"simpleText":"318K views"}},)"
      R"("menu":{{"menuRenderer":{{"items":[{{"menuServiceItemRenderer":{{"text":{{"runs":[{{"text":"Add to queue"}}]}},"icon":{{"iconType":"ADD_TO_QUEUE_TAIL"}},"trackingParams":"{1}"}}}},{{"menuServiceItemRenderer":{{"text":{{"runs":[{{"text":"Share"}}]}},"icon":{{"iconType":"SHARE"}},"trackingParams":"{1}","hasSeparator":true}}}}],"trackingParams":"{1}","accessibility":{{"accessibilityData":{{"label":"Action menu"}}}}}}}},)"
      R"("detailedMetadataSnippets":[{{"snippetText":{{"runs":[{{"text":"A description "}},{{"text":"of row {2}","bold":true}}]}},"snippetHoverText":{{"runs":[{{"text":"From the video description"}}]}},"maxOneLine":false}}],)"
      R"("searchVideoResultEntityKey":"{1}{5}","expandableMetadata":{{"expandableMetadataRenderer":{{"header":{{"collapsedTitle":{{"simpleText":"Chapters"}},"collapsedLabel":{{"simpleText":"{5}"}}}},"trackingParams":"{1}"}}}}}}}})",
      id, "CPMDENwwGAEiEwjE3svmy4CDAxXlQU8EHV9NCig=", n, n % 97, n % 60, filler);
}

// A Short in both forms results pages give them.
void append_shorts(std::string& out, size_t n) {
  // The two forms take IDs n and n + 1, which is why the caller steps n by two.
  fmt::format_to(
      std::back_inserter(out),
      R"({{"reelShelfRenderer":{{"title":{{"simpleText":"Shorts"}},"items":[)"
      R"({{"reelItemRenderer":{{"videoId":"{0}","headline":{{"simpleText":"Short {2}"}},"viewCountText":{{"simpleText":"12K views"}},"trackingParams":"{3}"}}}},)"
      R"({{"shortsLockupViewModel":{{"entityId":"shorts-{1}","accessibilityText":"Short {2}, 3K views","onTap":{{"innertubeCommand":{{"reelWatchEndpoint":{{"videoId":"{1}"}}}}}},"overlayMetadata":{{"primaryText":{{"content":"Short {2} \u00e9"}},"secondaryText":{{"content":"3K views"}}}}}}}}]}}}})",
      row_id(n), row_id(n + 1), n, "CPMDENwwGAEiEwjE3svmy4CDAxXlQU8EHV9NCig=");
}

// A results page of about `bytes` bytes: initial data holding video rows, Shorts and an
// ad slot, then a scrolled-results list and rendered title links, so every source the
// reader reads is read once.
std::string warm_up_page(size_t bytes) {
  std::string page;
  // The loop stops only after passing `bytes`, and the tail follows, so the slack keeps the string
  // from reallocating.
  page.reserve(bytes + 64 * 1024);
  page += "<!DOCTYPE html><html lang=\"en\"><head><title>warm - YouTube</title></head><body>";
  page += "<script nonce=\"x\">var ytInitialData = ";
  page += R"({"responseContext":{"visitorData":"CgtXYXJtVXA","serviceTrackingParams":[{"service":"GFEEDBACK","params":[{"key":"logged_in","value":"0"}]}]},)"
          R"("estimatedResults":"123456","contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{"sectionListRenderer":{"contents":[{"itemSectionRenderer":{"contents":[)";
  page += R"({"adSlotRenderer":{"trackingParams":"x","enablePacfLoggingWeb":false}},)";
  size_t n = 0;
  while (page.size() < bytes) {
    // When n = 10, the shelf uses IDs 10 and 11, and n moves to 12. Single videos follow until n =
    // 30.
    if (n % 20 == 10) {
      append_shorts(page, n);
      n += 2;
    } else {
      append_video(page, n++);
    }
    page += ',';
  }
  // Drops the comma after the last row, so the array stays valid JSON.
  page.pop_back();
  // Closes each object opened above, then ends the script.
  page += R"(],"trackingParams":"x"}}],"trackingParams":"x"}}}},"trackingParams":"x","topbar":{"desktopTopbarRenderer":{}}};</script>)";
  // The counter goes on from the rows, so these IDs are new. The entries alternate between not a
  // Short and a Short.
  page += "<div id=\"vl-results\">[";
  for (int i = 0; i < 4; ++i) {
    fmt::format_to(std::back_inserter(page), R"({}{{"id":"{}","t":" List &#39;{}&#39; ","c":"Channel","s":{}}})",
                   i ? "," : "", row_id(n++), i, i % 2 ? "true" : "false");
  }
  page += "]</script>";
  // Even links are watch links with an escaped query. Odd links are Shorts links. Only one branch
  // runs, so each link takes one ID.
  for (int i = 0; i < 4; ++i) {
    fmt::format_to(std::back_inserter(page),
                   "<a id=\"video-title\" class=\"yt\" title=\"Rendered &quot;{}&quot; \u00e9 \" href=\"{}\"></a>", i,
                   i % 2 ? "/shorts/" + row_id(n++) : "/watch?v=" + row_id(n++) + "&amp;pp=x");
  }
  page += "</body></html>";
  return page;
}

}  // namespace

void warm_page_reader() {
  const std::string page = warm_up_page(kWarmPageBytes);
  // Shorts are included, so the shelves are read as well. Only what the reading leaves behind
  // matters, not its result.
  ParsedPage parsed = parse_results_html(page, true);
  (void)parsed;
}

void start_page_reader_warm_up() {
  // Detached, so the caller never waits for the warm-up.
  start_detached_thread([] { warm_page_reader(); });
}

}  // namespace vm
