#include "youtube/walk.h"

#include <algorithm>
#include <array>

#include "youtube/text.h"
#include "youtube/url.h"

namespace vm {
namespace {

using simdjson::dom::element_type;

std::optional<std::string_view> as_string(std::optional<JsonElement> value) {
  std::string_view s;
  if (!value || value->get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

// A non-empty string that is a video ID.
std::optional<std::string> video_id_of(std::optional<JsonElement> value) {
  auto s = as_string(value);
  if (!s || !is_video_id(*s)) return std::nullopt;
  return std::string(*s);
}

std::string text_or_empty(std::optional<JsonElement> value) { return youtube_text_of(value).value_or(""); }

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

VideoResult make_short(std::string id, std::string title, std::string views) {
  VideoResult v;
  v.thumbnail_url = thumbnail_address(id);
  v.url = shorts_address(id);
  v.video_id = std::move(id);
  v.title = std::move(title);
  v.views_text = std::move(views);
  v.duration_text = "SHORT";
  v.is_short = true;
  return v;
}

bool badges_say_live(std::optional<JsonElement> badges) {
  simdjson::dom::array list;
  if (!badges || badges->get(list) != simdjson::SUCCESS) return false;
  for (JsonElement badge : list) {
    auto style = as_string(json_pointer(badge, "/metadataBadgeRenderer/style"));
    if (style && style->find("LIVE") != std::string_view::npos) return true;
  }
  return false;
}

class Walker {
 public:
  Walker(std::vector<VideoResult>& videos, std::unordered_set<std::string>& seen, bool include_shorts,
         size_t max_videos)
      : videos_(videos), seen_(seen), include_shorts_(include_shorts), max_videos_(max_videos) {}

  size_t unlisted() const { return unlisted_; }

  void walk(JsonElement value) {
    simdjson::dom::array array;
    simdjson::dom::object object;
    if (value.get(array) == simdjson::SUCCESS) {
      for (JsonElement item : array) {
        if (is_container(item)) walk(item);
      }
    } else if (value.get(object) == simdjson::SUCCESS) {
      walk_object(object);
    }
  }

 private:
  // A member the walk descends into.
  struct Child {
    std::string_view key;
    JsonElement value;
    size_t index;  // place among the object's members
  };
  // Up to this many children a repeated key is looked for among them directly.
  static constexpr size_t kFewChildren = 8;

  static bool is_container(JsonElement value) {
    element_type type = value.type();
    return type == element_type::ARRAY || type == element_type::OBJECT;
  }

  void take(VideoResult video) {
    if (!seen_.insert(video.video_id).second) return;
    if (videos_.size() < max_videos_) {
      videos_.push_back(std::move(video));
    } else {
      ++unlisted_;
    }
  }

  // The members are visited in ascending key order, a repeated key counting once with
  // its last value. Only objects and arrays are descended into, so only they are kept
  // and sorted; the renderer and advertising keys, which are never descended into, are
  // picked out on the way. A later scalar under a kept key still replaces it.
  void walk_object(simdjson::dom::object object) {
    // Children go on one shared stack: one allocation for the whole walk.
    const size_t from = children_.size();
    std::optional<JsonElement> video, reel, lockup;
    bool keep_all = false;  // many children: every member kept, repeats settled by sorting
    size_t index = 0;
    for (auto field : object) {
      const std::string_view key = field.key;
      const size_t at = index++;
      // The special keys differ in length, so the length picks the one to compare with.
      switch (key.size()) {
        case 13:
          if (key == "videoRenderer") {
            video = field.value;
            continue;
          }
          break;
        case 16:
          if (key == "reelItemRenderer") {
            reel = field.value;
            continue;
          }
          break;
        case 21:
          if (key == "shortsLockupViewModel") {
            lockup = field.value;
            continue;
          }
          break;
        case 14:
        case 17:
        case 27:
          if (key == "adSlotRenderer" || key == "searchPyvRenderer" || key == "promotedSparklesWebRenderer") {
            children_.resize(from);
            return;  // advertising: nothing in it is read
          }
          break;
        default: break;
      }
      const bool container = is_container(field.value);
      if (keep_all) {
        children_.push_back({key, field.value, at});
        continue;
      }
      for (size_t i = from; i < children_.size(); ++i) {
        if (children_[i].key == key) {  // an earlier value of this key no longer counts
          children_[i] = children_.back();
          children_.pop_back();
          break;
        }
      }
      if (!container) continue;
      children_.push_back({key, field.value, at});
      keep_all = children_.size() - from > kFewChildren;
    }

    if (video && video->is_object()) {
      if (auto found = parse_video_renderer(*video)) {
        // A Short is dropped unseen, so a later source may still list it as a normal link.
        if (!found->is_short || include_shorts_) take(std::move(*found));
      }
    }
    if (include_shorts_) {
      if (reel) {
        if (auto found = parse_reel_item(*reel)) take(std::move(*found));
      }
      if (lockup) {
        if (auto found = parse_shorts_lockup(*lockup)) take(std::move(*found));
      }
    }

    auto first = children_.begin() + static_cast<std::ptrdiff_t>(from);
    if (keep_all) {
      std::sort(first, children_.end(), [](const Child& a, const Child& b) {
        return a.key < b.key || (a.key == b.key && a.index < b.index);
      });
      // Each key's last value, and only the objects and arrays among them.
      size_t out = from;
      for (size_t i = from; i < children_.size(); ++i) {
        if (i + 1 < children_.size() && children_[i + 1].key == children_[i].key) continue;
        if (is_container(children_[i].value)) children_[out++] = children_[i];
      }
      children_.resize(out);
    } else {
      // Few children, keys already unique: an insertion sort.
      for (auto it = first; it != children_.end(); ++it) {
        for (auto at = it; at != first && at->key < (at - 1)->key; --at) std::iter_swap(at, at - 1);
      }
    }
    for (size_t i = from; i < children_.size(); ++i) walk(children_[i].value);  // the stack may grow in there
    children_.resize(from);
  }

  std::vector<VideoResult>& videos_;
  std::unordered_set<std::string>& seen_;
  bool include_shorts_;
  size_t max_videos_;
  size_t unlisted_ = 0;
  std::vector<Child> children_;
};

bool parse_array_index(std::string_view token, size_t& index) {
  if (token.empty() || token.size() > 18) return false;
  if (token.size() > 1 && token[0] == '0') return false;
  index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

}  // namespace

simdjson::simdjson_result<JsonElement> parse_json_tree(simdjson::dom::parser& parser, std::string_view text,
                                                       size_t readable_after) {
  if (parser.max_depth() != kMaxJsonNesting || parser.capacity() < text.size()) {
    // A quarter more room than asked for: a kept parser then serves pages of about the
    // same size without making (and faulting in) fresh buffers whenever one is a little
    // longer. The nesting limit stays once set.
    size_t capacity = std::max<size_t>(text.size() + text.size() / 4, 64);
    if (auto error = parser.allocate(std::min(capacity, parser.max_capacity()), kMaxJsonNesting)) return error;
  }
  return parser.parse(text.data(), text.size(), readable_after < simdjson::SIMDJSON_PADDING);
}

std::optional<JsonElement> json_member(JsonElement value, std::string_view key) {
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<JsonElement> found;
  for (auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

std::optional<JsonElement> json_pointer(JsonElement value, std::string_view pointer) {
  std::optional<JsonElement> at = value;
  if (pointer.empty()) return at;
  if (pointer[0] != '/') return std::nullopt;
  std::string token;
  size_t pos = 1;
  while (true) {
    size_t end = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string_view key = raw;  // unescaped into `token` only when it holds an escape
    if (raw.find('~') != std::string_view::npos) {
      token.clear();
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
          token += raw[i + 1] == '0' ? '~' : '/';
          ++i;
        } else {
          token += raw[i];
        }
      }
      key = token;
    }
    simdjson::dom::array array;
    if (at->get(array) == simdjson::SUCCESS) {
      size_t index;
      if (!parse_array_index(key, index) || index >= array.size()) return std::nullopt;
      JsonElement item;
      if (array.at(index).get(item) != simdjson::SUCCESS) return std::nullopt;
      at = item;
    } else {
      at = json_member(*at, key);
      if (!at) return std::nullopt;
    }
    if (end == std::string_view::npos) return at;
    pos = end + 1;
  }
}

std::optional<std::string> youtube_text_of(std::optional<JsonElement> value) {
  if (!value) return std::nullopt;
  if (auto s = as_string(value)) return std::string(*s);
  simdjson::dom::object object;
  if (value->get(object) != simdjson::SUCCESS) return std::string();
  // The last value of each of the three members, found in one pass.
  std::optional<JsonElement> simple_text, run_list, content;
  for (auto field : object) {
    if (field.key == "simpleText") {
      simple_text = field.value;
    } else if (field.key == "runs") {
      run_list = field.value;
    } else if (field.key == "content") {
      content = field.value;
    }
  }
  if (auto simple = as_string(simple_text)) return std::string(*simple);
  simdjson::dom::array runs;
  if (run_list && run_list->get(runs) == simdjson::SUCCESS) {
    std::string joined;
    for (JsonElement run : runs) {
      if (auto text = as_string(json_member(run, "text"))) joined += *text;
    }
    if (!joined.empty()) return joined;
  }
  if (auto text = as_string(content)) return std::string(*text);
  return std::string();
}

std::optional<VideoResult> parse_reel_item(JsonElement item) {
  if (!item.is_object()) return std::nullopt;
  auto id = video_id_of(json_member(item, "videoId"));
  if (!id) return std::nullopt;
  auto headline = json_member(item, "headline");
  std::string title = trimmed(text_or_empty(headline ? headline : json_member(item, "title")));
  if (title.empty()) return std::nullopt;
  return make_short(std::move(*id), std::move(title), text_or_empty(json_member(item, "viewCountText")));
}

std::optional<VideoResult> parse_shorts_lockup(JsonElement item) {
  auto id = video_id_of(json_pointer(item, "/onTap/innertubeCommand/reelWatchEndpoint/videoId"));
  if (!id) return std::nullopt;
  auto primary = json_pointer(item, "/overlayMetadata/primaryText/content");
  std::string title = trimmed(as_string(primary ? primary : json_pointer(item, "/accessibilityText")).value_or(""));
  if (title.empty()) return std::nullopt;
  std::string views(as_string(json_pointer(item, "/overlayMetadata/secondaryText/content")).value_or(""));
  return make_short(std::move(*id), std::move(title), std::move(views));
}

namespace {

// The members a video renderer is read from, each found in one pass over the renderer.
enum RendererField : size_t {
  kVideoId, kTitle, kOwnerText, kLongBylineText, kShortBylineText, kViewCountText, kShortViewCountText,
  kPublishedTimeText, kLengthText, kDetailedMetadataSnippets, kDescriptionSnippet, kBadges, kNavigationEndpoint,
  kOwnerBadges, kRendererFieldCount
};
constexpr std::array<std::string_view, kRendererFieldCount> kRendererFieldNames = {
    "videoId", "title", "ownerText", "longBylineText", "shortBylineText", "viewCountText", "shortViewCountText",
    "publishedTimeText", "lengthText", "detailedMetadataSnippets", "descriptionSnippet", "badges",
    "navigationEndpoint", "ownerBadges"};

// The field a member name stands for, or kRendererFieldCount; the length picks the few
// names to compare with.
RendererField renderer_field(std::string_view key) {
  auto is = [&](RendererField field) { return key == kRendererFieldNames[field] ? field : kRendererFieldCount; };
  switch (key.size()) {
    case 5: return is(kTitle);
    case 6: return is(kBadges);
    case 7: return is(kVideoId);
    case 9: return is(kOwnerText);
    case 10: return is(kLengthText);
    case 11: return is(kOwnerBadges);
    case 13: return is(kViewCountText);
    case 14: return is(kLongBylineText);
    case 15: return is(kShortBylineText);
    case 17: return is(kPublishedTimeText);
    case 18:
      if (auto field = is(kShortViewCountText); field != kRendererFieldCount) return field;
      if (auto field = is(kDescriptionSnippet); field != kRendererFieldCount) return field;
      return is(kNavigationEndpoint);
    case 24: return is(kDetailedMetadataSnippets);
    default: return kRendererFieldCount;
  }
}

std::optional<JsonElement> pointer_from(std::optional<JsonElement> value, std::string_view pointer) {
  return value ? json_pointer(*value, pointer) : std::nullopt;
}

}  // namespace

std::optional<VideoResult> parse_video_renderer(JsonElement r) {
  simdjson::dom::object object;
  if (r.get(object) != simdjson::SUCCESS) return std::nullopt;
  // Each member's last value, as json_member gives it.
  std::array<std::optional<JsonElement>, kRendererFieldCount> f;
  for (auto field : object) {
    if (auto i = renderer_field(field.key); i != kRendererFieldCount) f[i] = field.value;
  }

  auto id = video_id_of(f[kVideoId]);
  if (!id) return std::nullopt;
  VideoResult v;
  v.title = trimmed(text_or_empty(f[kTitle]));
  if (v.title.empty()) return std::nullopt;

  for (RendererField field : {kOwnerText, kLongBylineText, kShortBylineText}) {
    if (f[field]) {
      v.channel = text_or_empty(f[field]);
      break;
    }
  }
  constexpr std::string_view kBrowseId = "/runs/0/navigationEndpoint/browseEndpoint/browseId";
  auto browse = pointer_from(f[kOwnerText], kBrowseId);
  if (!browse) browse = pointer_from(f[kLongBylineText], kBrowseId);
  v.channel_id = std::string(as_string(browse).value_or(""));

  auto views = f[kViewCountText];
  if (!views) views = f[kShortViewCountText];
  v.views_text = text_or_empty(views);
  v.published_text = text_or_empty(f[kPublishedTimeText]);
  v.duration_text = text_or_empty(f[kLengthText]);
  auto snippet = pointer_from(f[kDetailedMetadataSnippets], "/0/snippetText");
  v.description = text_or_empty(snippet ? snippet : f[kDescriptionSnippet]);

  if (v.duration_text.empty()) {
    v.is_live = ascii_lower(v.views_text).find("watching") != std::string::npos || badges_say_live(f[kBadges]);
    if (v.is_live) v.duration_text = "LIVE";
  }
  auto command_url = as_string(pointer_from(f[kNavigationEndpoint], "/commandMetadata/webCommandMetadata/url"));
  v.is_short = command_url && command_url->starts_with("/shorts/");
  simdjson::dom::array badges;
  v.is_verified = f[kOwnerBadges] && f[kOwnerBadges]->get(badges) == simdjson::SUCCESS && badges.size() > 0;

  v.thumbnail_url = thumbnail_address(*id);
  v.url = v.is_short ? shorts_address(*id) : watch_address(*id);
  v.video_id = std::move(*id);
  return v;
}

void collect_videos(JsonElement value, std::vector<VideoResult>& videos, std::unordered_set<std::string>& seen_ids,
                    bool include_shorts, size_t max_videos, size_t* unlisted) {
  Walker walker(videos, seen_ids, include_shorts, max_videos);
  walker.walk(value);
  if (unlisted) *unlisted += walker.unlisted();
}

}  // namespace vm
