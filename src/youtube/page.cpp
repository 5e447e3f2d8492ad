#include "youtube/page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/utf8.h"
#include "youtube/html.h"
#include "youtube/json_pool.h"
#include "youtube/page_index.h"
#include "youtube/text.h"
#include "youtube/url.h"
#include "youtube/walk.h"

namespace vm {
namespace {

constexpr std::string_view kYoutubeConsentHost = "consent.youtube.com";
constexpr std::string_view kGoogleConsentHost = "consent.google.com";
static_assert(kYoutubeConsentHost.starts_with("consent.") && kGoogleConsentHost.starts_with("consent."));

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The first occurrence of `text` at or after `from`, among the occurrences of the
// indexed needle that `text` begins with.
size_t find_indexed(std::string_view page, const PageIndex& index, PageIndex::Needle needle, std::string_view text,
                    size_t from = 0) {
  const auto& hits = index.all(needle);
  for (auto it = std::lower_bound(hits.begin(), hits.end(), from); it != hits.end(); ++it) {
    if (page.substr(*it).starts_with(text)) return *it;
  }
  return std::string_view::npos;
}

bool consent_wall(std::string_view page, const PageIndex& index) {
  bool google_host = false;
  for (size_t at : index.all(PageIndex::kConsent)) {
    std::string_view here = page.substr(at);
    if (here.starts_with(kYoutubeConsentHost)) return true;
    google_host = google_host || here.starts_with(kGoogleConsentHost);
  }
  return !index.all(PageIndex::kBeforeYouContinue).empty() ||
         (google_host && index.all(PageIndex::kInitialData).empty());
}

// Bytes that may be read behind the page's text ending at `end`: the rest of the page,
// and the rest of the memory page holding the page's last byte, since memory is mapped
// and protected in whole pages of at least 4 KiB. The reader's look-ahead then needs no
// copy of the text even when the page ends right behind it. Memory checkers would see
// those reads past the page's own bytes, so they are given the plain count.
size_t readable_behind(std::string_view page, size_t end) {
  size_t rest = page.size() - end;
#if defined(__SANITIZE_ADDRESS__)
  return rest;
#else
  if (page.empty()) return rest;
  constexpr uintptr_t kMemoryPage = 4096;
  const auto last = reinterpret_cast<uintptr_t>(page.data() + page.size() - 1);
  return rest + (kMemoryPage - 1 - last % kMemoryPage);
#endif
}

// The JSON text cut out behind a marker: either a slice of the page or an unescaped copy.
struct Candidate {
  std::string owned;      // unescaped text followed by the reader's padding, or empty
  std::string_view slice; // the page's own text when nothing had to be unescaped
  size_t readable_after = 0;  // bytes that may be read past the end of the text

  std::string_view text() const {
    if (slice.data() != nullptr) return slice;
    return std::string_view(owned.data(), owned.size() - simdjson::SIMDJSON_PADDING);
  }
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A JavaScript string literal unescaped into JSON text; nothing when a cut-off escape
// ends the page or the text is not an object.
std::optional<Candidate> quoted_candidate(std::string_view rest) {
  const char quote = rest[0];
  Candidate c;
  std::string& out = c.owned;
  out.reserve(rest.size() < (1u << 20) ? rest.size() : (1u << 20));
  size_t i = 1;
  // The next quote and backslash are remembered so that each is searched for once.
  auto next_of = [&](char ch, size_t from) {
    const void* hit = std::memchr(rest.data() + from, ch, rest.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - rest.data()) : rest.size();
  };
  size_t next_quote = next_of(quote, i), next_backslash = next_of('\\', i);
  while (i < rest.size()) {
    if (next_quote < i) next_quote = next_of(quote, i);
    if (next_backslash < i) next_backslash = next_of('\\', i);
    size_t stop = std::min(next_quote, next_backslash);
    out.append(rest.data() + i, stop - i);
    i = stop;
    if (i >= rest.size() || rest[i] == quote) break;
    // A backslash.
    if (i + 1 >= rest.size()) return std::nullopt;
    char e = rest[i + 1];
    switch (e) {
      case '"': case '\'': case '\\': out += e; i += 2; continue;
      case 'n': out += '\n'; i += 2; continue;
      case 'r': out += '\r'; i += 2; continue;
      case 't': out += '\t'; i += 2; continue;
      case 'x': {
        size_t first = i + 2;
        if (first >= rest.size()) return std::nullopt;
        size_t second = first + utf8_char_length(rest, first);
        if (second >= rest.size()) return std::nullopt;
        size_t after = second + utf8_char_length(rest, second);
        if (is_hex(rest[first]) && is_hex(rest[second])) {
          unsigned code = static_cast<unsigned>(hex_value(rest[first]) * 16 + hex_value(rest[second]));
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
        }
        i = after;
        continue;
      }
      default: {
        size_t len = utf8_char_length(rest, i + 1);
        out.append(rest.data() + i, 1 + len);
        i += 1 + len;
        continue;
      }
    }
  }
  if (!trim_unicode_space_start(out).starts_with('{')) return std::nullopt;
  // Trailing blanks are JSON white space, so they double as the reader's padding.
  out.append(simdjson::SIMDJSON_PADDING, ' ');
  c.readable_after = simdjson::SIMDJSON_PADDING;
  return c;
}

// The object from the opening brace to its matching brace, strings respected.
std::optional<Candidate> object_candidate(std::string_view page, size_t open) {
  const char* p = page.data();
  const size_t n = page.size();
  size_t depth = 0;
  size_t i = open;
  while (i < n) {
    char ch = p[i];
    if (ch == '"') {
      // Inside a string only a backslash and the closing quote matter.
      ++i;
      while (i < n) {
        char s = p[i];
        if (s == '\\') {
          i += 2;
        } else if (s == '"') {
          break;
        } else {
          ++i;
        }
      }
      if (i >= n) return std::nullopt;
    } else if (ch == '{') {
      ++depth;
    } else if (ch == '}') {
      if (--depth == 0) {
        Candidate c;
        c.slice = page.substr(open, i + 1 - open);
        c.readable_after = readable_behind(page, i + 1);
        return c;
      }
    }
    ++i;
  }
  return std::nullopt;
}

struct Marker {
  std::string_view text;
  size_t name_at;  // where "ytInitialData" stands in it
};
constexpr Marker kMarkers[] = {
    {"var ytInitialData = ", 4},
    {"window[\"ytInitialData\"] = ", 8},
    {"window['ytInitialData'] = ", 8},
    {"ytInitialData = ", 0},
};

// The first occurrence of a marker: the first indexed "ytInitialData" that stands in it.
size_t find_marker(std::string_view page, const PageIndex& index, const Marker& marker) {
  for (size_t at : index.all(PageIndex::kInitialData)) {
    if (at >= marker.name_at && page.substr(at - marker.name_at).starts_with(marker.text)) return at - marker.name_at;
  }
  return std::string_view::npos;
}

// Real pages end the object with "};</script>": when the text up to there reads as one
// JSON value, it is exactly what brace matching would cut out (in valid JSON the braces
// outside strings nest as the values do), so the byte-by-byte matching can be skipped.
// `script_end` is the first "</script>" at or after the brace, or npos.
std::optional<Candidate> likely_object(std::string_view page, size_t open, size_t script_end) {
  size_t end = script_end == std::string_view::npos ? page.size() : script_end;
  while (end > open && (page[end - 1] == ';' || page[end - 1] == ' ' || page[end - 1] == '\n' ||
                        page[end - 1] == '\r' || page[end - 1] == '\t')) {
    --end;
  }
  if (end <= open + 1 || page[end - 1] != '}') return std::nullopt;
  Candidate c;
  c.slice = page.substr(open, end - open);
  c.readable_after = readable_behind(page, end);
  return c;
}


// The initial data read behind the first marker that yields a candidate; nothing when
// no marker does.
std::optional<simdjson::simdjson_result<JsonElement>> read_initial_data_tree(simdjson::dom::parser& parser,
                                                                           std::string_view page,
                                                                           const PageIndex& index) {
  for (const auto& marker : kMarkers) {
    size_t at = find_marker(page, index, marker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = trim_unicode_space_start(page.substr(at + marker.text.size()));
    if (rest.empty()) continue;
    std::optional<Candidate> candidate;
    if (rest[0] == '"' || rest[0] == '\'') {
      candidate = quoted_candidate(rest);
    } else if (rest[0] == '{') {
      size_t open = static_cast<size_t>(rest.data() - page.data());
      if (auto likely = likely_object(page, open, index.find(PageIndex::kScriptEnd, open))) {
        auto tree = parse_json_tree(parser, likely->text(), likely->readable_after);
        if (tree.error() == simdjson::SUCCESS) return tree;
      }
      candidate = object_candidate(page, open);
    }
    if (candidate) return parse_json_tree(parser, candidate->text(), candidate->readable_after);
  }
  return std::nullopt;
}

// Indexes the page and reads its initial data as read_initial_data_tree does, but when
// the data stands behind the first marker as an object that reads as JSON, the JSON text
// is left out of the index: of the indexed texts only the consent texts matter in it
// (the others cannot stand in JSON, or only ever count from the first marker on), and
// they are looked for on their own, in `consent_in_json`.
std::optional<simdjson::simdjson_result<JsonElement>> index_and_read_initial_data(simdjson::dom::parser& parser,
                                                                                std::string_view page,
                                                                                PageIndex& index,
                                                                                bool& consent_in_json) {
  const size_t n = page.size();
  const Marker& first = kMarkers[0];
  // The index up to the first marker of the first form, a stretch at a time.
  constexpr size_t kStretch = 64 * 1024;
  size_t indexed = 0, marker_at = std::string_view::npos;
  while (indexed < n && marker_at == std::string_view::npos) {
    size_t seen = index.all(PageIndex::kInitialData).size();
    index.add(page, indexed, std::min(n, indexed + kStretch));
    indexed = std::min(n, indexed + kStretch);
    const auto& names = index.all(PageIndex::kInitialData);
    for (size_t i = seen; i < names.size(); ++i) {
      if (names[i] >= first.name_at && page.substr(names[i] - first.name_at).starts_with(first.text)) {
        marker_at = names[i] - first.name_at;
        break;
      }
    }
  }
  auto read_fully_indexed = [&] {
    index.add(page, indexed, n);
    return read_initial_data_tree(parser, page, index);
  };
  if (marker_at == std::string_view::npos) return read_fully_indexed();
  std::string_view rest = trim_unicode_space_start(page.substr(marker_at + first.text.size()));
  if (rest.empty() || rest[0] != '{') return read_fully_indexed();
  const size_t open = static_cast<size_t>(rest.data() - page.data());
  if (indexed < open) {
    index.add(page, indexed, open);
    indexed = open;
  }
  size_t script_end = index.find(PageIndex::kScriptEnd, open);
  JsonStretch stretch{script_end, false, false};
  if (script_end == std::string_view::npos) stretch = scan_json_stretch(page, indexed);
  auto likely = likely_object(page, open, stretch.script_end);
  if (!likely) return read_fully_indexed();
  auto tree = parse_json_tree(parser, likely->text(), likely->readable_after);
  if (tree.error() != simdjson::SUCCESS) return read_fully_indexed();
  // Read as JSON: from the script's end on, the page is indexed as usual.
  consent_in_json = stretch.youtube_consent_host || stretch.before_you_continue;
  if (stretch.script_end != std::string_view::npos && stretch.script_end > indexed) indexed = stretch.script_end;
  if (stretch.script_end == std::string_view::npos && script_end == std::string_view::npos) indexed = n;
  index.add(page, indexed, n);
  return tree;
}

// One record of the scrolled-results list, by the common record rule.
bool read_list_item(JsonElement value, BrowserListItem& item) {
  std::string_view text;
  simdjson::dom::array array;
  simdjson::dom::object object;
  if (value.get(array) == simdjson::SUCCESS) {
    size_t count = array.size();
    if (count < 1 || count > 4) return false;
    size_t index = 0;
    for (JsonElement member : array) {
      bool ok = index == 3 ? member.get(item.s) == simdjson::SUCCESS : member.get(text) == simdjson::SUCCESS;
      if (!ok) return false;
      if (index == 0) item.id = text;
      if (index == 1) item.t = text;
      if (index == 2) item.c = text;
      ++index;
    }
    return true;
  }
  if (value.get(object) != simdjson::SUCCESS) return false;
  bool has_id = false, has_t = false, has_c = false, has_s = false;
  for (auto field : object) {
    bool* seen = field.key == "id" ? &has_id : field.key == "t" ? &has_t : field.key == "c" ? &has_c
                 : field.key == "s" ? &has_s : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return false;  // a known key given twice
    *seen = true;
    if (seen == &has_s) {
      if (field.value.get(item.s) != simdjson::SUCCESS) return false;
      continue;
    }
    if (field.value.get(text) != simdjson::SUCCESS) return false;
    (seen == &has_id ? item.id : seen == &has_t ? item.t : item.c) = text;
  }
  return has_id;
}

// The scrolled-results list when every record in it reads (one bad record discards the
// whole list). The records are read again one at a time as they are taken, so that a long
// list is never copied whole.
std::optional<simdjson::dom::array> read_browser_list(simdjson::dom::parser& parser, std::string_view text,
                                                      size_t readable_after) {
  auto parsed = parse_json_tree(parser, text, readable_after);
  simdjson::dom::array array;
  if (parsed.error() != simdjson::SUCCESS || parsed.value_unsafe().get(array) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  for (JsonElement value : array) {
    BrowserListItem item;
    if (!read_list_item(value, item)) return std::nullopt;
  }
  return array;
}

class PageReader {
 public:
  PageReader(std::string_view page, bool include_shorts, size_t max_videos)
      : page_(page), include_shorts_(include_shorts), max_videos_(max_videos) {}

  ParsedPage read() {
    ParsedPage out;
    out.initial_data_read = read_initial_data();  // indexes the page too
    out.consent_wall = consent_in_json_ || consent_wall(page_, index_);
    read_scrolled_results();
    read_rendered_links();
    for (size_t i = 0; i < videos_.size(); ++i) {
      VideoResult& v = videos_[i];
      v.position = i + 1;
      v.rank = i + 1;
      // The page's texts, held to the places the lists show them in.
      for (std::string* line : {&v.title, &v.channel, &v.channel_id, &v.views_text, &v.published_text, &v.duration_text})
        hold_text(*line, kMaxLineChars);
      hold_text(v.description, kMaxMessageChars);
      hold_text(v.thumbnail_url, kMaxUrlChars);
    }
    out.videos_named = videos_.size() + unlisted_;
    if (unlisted_ > 0) note(unlisted_videos_text(out.videos_named, videos_.size()));
    out.videos = std::move(videos_);
    out.notes = notes_.empty() ? std::string("No YouTube video items found in HTML") : std::move(notes_);
    return out;
  }

 private:
  // No room left: a video new to the page is only counted.
  bool full() const { return videos_.size() >= max_videos_; }

  void note(std::string text) {
    if (!notes_.empty()) notes_ += " \xC2\xB7 ";  // a middle dot between blanks
    notes_ += text;
  }

  bool read_initial_data() {
    auto read = index_and_read_initial_data(json_.parser(), page_, index_, consent_in_json_);
    if (!read) return false;
    auto& tree = *read;
    if (tree.error() != simdjson::SUCCESS) {
      note("Found ytInitialData marker but JSON parse failed");
      return false;
    }
    const size_t before = videos_.size() + unlisted_;
    collect_videos(tree.value_unsafe(), videos_, seen_ids_, include_shorts_, max_videos_, &unlisted_);
    note(fmt::format("ytInitialData parsed {} videos", videos_.size() + unlisted_ - before));
    return true;
  }

  void read_scrolled_results() {
    constexpr std::string_view kListId = "id=\"vl-results\"";
    size_t at = find_indexed(page_, index_, PageIndex::kIdV, kListId);
    if (at == std::string_view::npos) return;
    size_t open = page_.find('>', at);
    if (open == std::string_view::npos) return;
    size_t close = index_.find(PageIndex::kScriptEnd, open + 1);
    if (close == std::string_view::npos) return;
    auto list_items =
        read_browser_list(json_.parser(), page_.substr(open + 1, close - open - 1), readable_behind(page_, close));
    if (!list_items) return;
    size_t added = 0;
    for (JsonElement value : *list_items) {
      BrowserListItem item;
      read_list_item(value, item);  // read once already
      if (!is_video_id(item.id)) continue;
      if (item.s && !include_shorts_) continue;
      if (!seen_ids_.insert(item.id).second) continue;
      ++added;
      if (full()) {
        ++unlisted_;
        continue;
      }
      VideoResult v;
      v.title = decode_html_entities(trim_unicode_space(item.t));
      v.channel = std::string(trim_unicode_space(item.c));
      if (item.s) v.duration_text = "SHORT";
      v.thumbnail_url = thumbnail_address(item.id);
      v.url = item.s ? shorts_address(item.id) : watch_address(item.id);
      v.is_short = item.s;
      v.video_id = std::move(item.id);
      videos_.push_back(std::move(v));
    }
    if (added > 0) note(fmt::format("Scrolled results added {} more videos", added));
  }

  // The end of a tag: the first ">" outside a quoted attribute value, so that a
  // title such as "A > B" stays inside its tag. An unclosed quote falls back to
  // the first ">".
  size_t tag_end(size_t from) {
    size_t i = from;
    while (i < page_.size()) {
      char ch = page_[i];
      if (ch == '>') return i;
      if (ch == '=') {
        size_t v = i + 1;
        while (v < page_.size() && (page_[v] == ' ' || page_[v] == '\t' || page_[v] == '\n' || page_[v] == '\r' ||
                                     page_[v] == '\f')) {
          ++v;
        }
        if (v < page_.size() && (page_[v] == '"' || page_[v] == '\'')) {
          size_t close = closing_quote(page_[v], v + 1);
          if (close == std::string_view::npos) return page_.find('>', from);
          i = close + 1;
          continue;
        }
      }
      ++i;
    }
    return std::string_view::npos;
  }

  // Remembers where a quote character no longer occurs, so hostile pages full of
  // unclosed quotes are still read in linear time.
  size_t closing_quote(char quote, size_t from) {
    size_t& none_from = quote == '"' ? no_double_quote_from_ : no_single_quote_from_;
    if (from >= none_from) return std::string_view::npos;
    size_t at = page_.find(quote, from);
    if (at == std::string_view::npos) none_from = from;
    return at;
  }

  // The href of the tag [start, stop), read as html_attribute reads it, through the
  // remembered searches below.
  std::optional<std::string_view> href_in(size_t start, size_t stop) {
    for (auto* quoted : {&href_double_, &href_single_}) {
      size_t at = quoted->name.find(start);
      if (at == std::string_view::npos || at + quoted->name.size() > stop) continue;
      size_t from = at + quoted->name.size();
      size_t to = quoted->close.find(from);
      if (to != std::string_view::npos && to < stop) return page_.substr(from, to - from);
    }
    return std::nullopt;
  }

  void read_rendered_links() {
    constexpr std::string_view kTitleId = "id=\"video-title\"";
    size_t offset = 0, added = 0;
    size_t lt_searched = 0, last_lt = std::string_view::npos;
    std::string_view last_href;
    while (true) {
      size_t at = find_indexed(page_, index_, PageIndex::kIdV, kTitleId, offset);
      if (at == std::string_view::npos) break;
      // The tag opens at the last "<" before the occurrence. Each stretch of the page is
      // looked at once, but tags may overlap: several occurrences can share one "<".
      if (at > lt_searched) {
        size_t lt = page_.substr(lt_searched, at - lt_searched).rfind('<');
        if (lt != std::string_view::npos) last_lt = lt_searched + lt;
        lt_searched = at;
      }
      size_t start = last_lt == std::string_view::npos ? at : last_lt;
      size_t end = tag_end(at);
      if (end == std::string_view::npos) break;
      std::string_view tag = page_.substr(start, end + 1 - start);
      offset = end + 1;

      auto href = href_in(start, end + 1);
      if (!href) continue;
      // A tag that shares its start and its href with the one before adds nothing new;
      // skipping it keeps a page of many tags behind one "<" linear.
      if (href->data() == last_href.data() && href->size() == last_href.size()) continue;
      last_href = *href;
      bool is_short = contains(*href, "/shorts/");
      if (is_short && !include_shorts_) continue;
      auto id = extract_video_id(*href);
      if (!id) continue;
      if (!seen_ids_.insert(*id).second) continue;
      auto raw_title = html_attribute(tag, "title");
      if (!raw_title) raw_title = html_attribute(tag, "aria-label");
      std::string title(trim_unicode_space(decode_html_entities(raw_title.value_or(""))));
      if (title.empty()) continue;
      ++added;
      if (full()) {
        ++unlisted_;
        continue;
      }

      VideoResult v;
      v.title = std::move(title);
      if (is_short) v.duration_text = "SHORT";
      v.thumbnail_url = thumbnail_address(*id);
      v.url = is_short ? shorts_address(*id) : watch_address(*id);
      v.is_short = is_short;
      v.video_id = std::move(*id);
      videos_.push_back(std::move(v));
    }
    if (added > 0) note(fmt::format("Rendered DOM added {} additional videos", added));
  }

  // The first occurrence of a text at or after a position, searched again only once the
  // position passes the last one found: asked with positions that never go back, each
  // byte is searched once.
  class ForwardFind {
   public:
    ForwardFind(std::string_view page, std::string_view text) : page_(page), text_(text) {}
    size_t size() const { return text_.size(); }
    size_t find(size_t from) {
      if (from < from_ || (found_ != std::string_view::npos && from > found_)) {
        found_ = page_.find(text_, from);
        from_ = from;
      }
      return found_;
    }

   private:
    std::string_view page_, text_;
    size_t from_ = std::string_view::npos, found_ = std::string_view::npos;
  };
  struct QuotedAttribute {
    ForwardFind name, close;
  };

  std::string_view page_;
  JsonParserLease json_;  // one parser for the page's JSON texts, read one after the other
  PageIndex index_;
  bool consent_in_json_ = false;  // a consent text stands in JSON text left out of the index
  bool include_shorts_;
  size_t max_videos_;
  size_t unlisted_ = 0;  // new videos past max_videos_
  std::vector<VideoResult> videos_;
  std::unordered_set<std::string> seen_ids_;
  std::string notes_;
  size_t no_double_quote_from_ = std::string_view::npos;
  size_t no_single_quote_from_ = std::string_view::npos;
  QuotedAttribute href_double_{{page_, "href=\""}, {page_, "\""}};
  QuotedAttribute href_single_{{page_, "href='"}, {page_, "'"}};
};

}  // namespace

bool looks_like_consent_wall(std::string_view page) { return consent_wall(page, PageIndex(page)); }

std::string unlisted_videos_text(size_t named, size_t listed) {
  return fmt::format("The results page held {} videos; the first {} are listed.", grouped_digits(named),
                     grouped_digits(listed));
}

ParsedPage parse_results_html(std::string_view page, bool include_shorts, size_t max_videos) {
  return PageReader(page, include_shorts, max_videos).read();
}

}  // namespace vm
