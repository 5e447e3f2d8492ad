#include "youtube/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps the parser alive as long as the elements read from it.
class Tree {
 public:
  explicit Tree(std::string_view json) {
    auto result = parse_json_tree(parser_, json);
    EXPECT_EQ(result.error(), simdjson::SUCCESS) << json;
    if (result.error() == simdjson::SUCCESS) root_ = result.value_unsafe();
  }
  JsonElement root() const { return root_; }

 private:
  simdjson::dom::parser parser_;
  JsonElement root_;
};

struct Walked {
  std::vector<VideoResult> videos;
  std::unordered_set<std::string> seen;
};

Walked walk(std::string_view json, bool include_shorts = true) {
  Tree tree(json);
  Walked w;
  collect_videos(tree.root(), w.videos, w.seen, include_shorts);
  return w;
}

std::vector<std::string> ids(const std::vector<VideoResult>& videos) {
  std::vector<std::string> out;
  for (const auto& v : videos) out.push_back(v.video_id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(YoutubeTextOf, ReadsEveryFormOfText) {
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"({"simpleText":"simple","runs":[{"text":"ignored"}]})", "simple"},
      {R"({"simpleText":"","runs":[{"text":"ignored"}]})", ""},  // an empty simpleText still wins
      {R"({"runs":[{"text":"a"},{"bold":true},"str",{"text":7},{"text":"b"}]})", "ab"},
      {R"({"runs":[{"text":""}],"content":"fallback"})", "fallback"},
      {R"({"runs":"no array","content":"content"})", "content"},
      {R"({"simpleText":5,"content":"c"})", "c"},
      {R"({"other":"x"})", ""},
      {R"(null)", ""},
      {R"(42)", ""},
      {R"(["a"])", ""},
      {R"({"simpleText":"first","simpleText":"last"})", "last"},  // a repeated key keeps its last value
  };
  for (const auto& c : cases) {
    Tree tree(c.json);
    EXPECT_EQ(youtube_text_of(tree.root()), c.text) << c.json;
  }
  EXPECT_EQ(youtube_text_of(std::nullopt), std::nullopt);
}

TEST(JsonPointer, FollowsMembersAndIndexes) {
  Tree tree(R"({"a":{"b":[{"c":"x"},{"c":"y"}],"0":"zero","s/t":1,"m~n":2},"":"empty"})");
  auto str = [&](std::string_view p) -> std::string {
    auto v = json_pointer(tree.root(), p);
    if (!v) return "<none>";
    std::string_view s;
    return v->get(s) == simdjson::SUCCESS ? std::string(s) : "<value>";
  };
  EXPECT_EQ(str("/a/b/1/c"), "y");
  EXPECT_EQ(str("/a/0"), "zero");  // "0" names a member of an object
  EXPECT_EQ(str("/a/s~1t"), "<value>");
  EXPECT_EQ(str("/a/m~0n"), "<value>");
  EXPECT_EQ(str("/"), "empty");
  EXPECT_EQ(str(""), "<value>");
  EXPECT_EQ(str("/a/b/2/c"), "<none>");
  EXPECT_EQ(str("/a/b/01/c"), "<none>");
  EXPECT_EQ(str("/a/b/-"), "<none>");
  EXPECT_EQ(str("/a/b/x"), "<none>");
  EXPECT_EQ(str("/a/missing"), "<none>");
  EXPECT_EQ(str("/a/0/deeper"), "<none>");
  EXPECT_EQ(str("a"), "<none>");
}

TEST(VideoRenderer, ReadsEveryField) {
  auto w = walk(R"({"videoRenderer":{
    "videoId":"abcDEF12_-x",
    "title":{"runs":[{"text":" Title "},{"text":"here\t"}]},
    "ownerText":{"runs":[{"text":"Owner","navigationEndpoint":{"browseEndpoint":{"browseId":"UCowner"}}}]},
    "longBylineText":{"runs":[{"text":"Byline","navigationEndpoint":{"browseEndpoint":{"browseId":"UCbyline"}}}]},
    "shortViewCountText":{"simpleText":"1K views"},
    "publishedTimeText":{"simpleText":"3 weeks ago"},
    "lengthText":{"simpleText":"10:01"},
    "descriptionSnippet":{"runs":[{"text":"desc"}]},
    "ownerBadges":[{}]}})");
  ASSERT_EQ(w.videos.size(), 1u);
  const VideoResult& v = w.videos[0];
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.rank, 0u);
  EXPECT_EQ(v.video_id, "abcDEF12_-x");
  EXPECT_EQ(v.title, "Title here");
  EXPECT_EQ(v.channel, "Owner");
  EXPECT_EQ(v.channel_id, "UCowner");
  EXPECT_EQ(v.views_text, "1K views");  // no viewCountText: the short form
  EXPECT_EQ(v.published_text, "3 weeks ago");
  EXPECT_EQ(v.duration_text, "10:01");
  EXPECT_EQ(v.description, "desc");
  EXPECT_EQ(v.thumbnail_url, "https://i.ytimg.com/vi/abcDEF12_-x/mqdefault.jpg");
  EXPECT_EQ(v.url, "https://www.youtube.com/watch?v=abcDEF12_-x");
  EXPECT_FALSE(v.is_short);
  EXPECT_FALSE(v.is_live);
  EXPECT_TRUE(v.is_verified);
  EXPECT_EQ(w.seen, (std::unordered_set<std::string>{"abcDEF12_-x"}));
}

// One renderer per case, written around a fixed ID and title.
std::string renderer(std::string_view members) {
  std::string json = R"({"videoRenderer":{"videoId":"abcDEF12_-x","title":{"simpleText":"T"})";
  if (!members.empty()) json += ",";
  json += members;
  json += "}}";
  return json;
}

TEST(VideoRenderer, FieldRules) {
  struct Case {
    const char* members;
    std::string VideoResult::*field;
    std::string expected;
  } cases[] = {
      // channel: the first member present is used even when its text is empty
      {R"("ownerText":{"runs":[{"text":""}]},"longBylineText":{"simpleText":"Byline"})", &VideoResult::channel, ""},
      {R"("longBylineText":{"simpleText":"Byline"},"shortBylineText":{"simpleText":"Short"})", &VideoResult::channel,
       "Byline"},
      {R"("ownerText":null,"shortBylineText":{"simpleText":"Short"})", &VideoResult::channel, ""},
      {R"("shortBylineText":{"simpleText":"Short"})", &VideoResult::channel, "Short"},
      // channel id: the second pointer only when the first leads nowhere
      {R"("longBylineText":{"runs":[{"navigationEndpoint":{"browseEndpoint":{"browseId":"UCb"}}}]})",
       &VideoResult::channel_id, "UCb"},
      {R"("ownerText":{"runs":[{"navigationEndpoint":{"browseEndpoint":{"browseId":7}}}]},
          "longBylineText":{"runs":[{"navigationEndpoint":{"browseEndpoint":{"browseId":"UCb"}}}]})",
       &VideoResult::channel_id, ""},
      {R"("ownerText":{"runs":[]},
          "longBylineText":{"runs":[{"navigationEndpoint":{"browseEndpoint":{"browseId":"UCb"}}}]})",
       &VideoResult::channel_id, "UCb"},
      // views: viewCountText wins when present, even empty
      {R"("viewCountText":{"simpleText":""},"shortViewCountText":{"simpleText":"1K"})", &VideoResult::views_text, ""},
      // description: the snippet when its pointer leads somewhere
      {R"("detailedMetadataSnippets":[{"snippetText":5}],"descriptionSnippet":{"simpleText":"d"})",
       &VideoResult::description, ""},
      {R"("detailedMetadataSnippets":[],"descriptionSnippet":{"simpleText":"d"})", &VideoResult::description, "d"},
      {R"("lengthText":"12:00")", &VideoResult::duration_text, "12:00"},
  };
  for (const auto& c : cases) {
    auto w = walk(renderer(c.members));
    ASSERT_EQ(w.videos.size(), 1u) << c.members;
    EXPECT_EQ(w.videos[0].*(c.field), c.expected) << c.members;
  }
}

TEST(VideoRenderer, LiveShortAndVerifiedFlags) {
  struct Case {
    const char* members;
    bool live, is_short, verified;
    const char* duration;
  } cases[] = {
      {R"("viewCountText":{"runs":[{"text":"1,024 "},{"text":"wAtChInG"}]})", true, false, false, "LIVE"},
      {R"("lengthText":{"simpleText":"3:00"},"viewCountText":{"simpleText":"5 watching"})", false, false, false,
       "3:00"},
      {R"("lengthText":{"simpleText":"3:00"},"badges":[{"metadataBadgeRenderer":{"style":"BADGE_STYLE_TYPE_LIVE_NOW"}}])",
       false, false, false, "3:00"},
      {R"("badges":[{"x":1},{"metadataBadgeRenderer":{"style":"BADGE_STYLE_TYPE_LIVE_NOW"}}])", true, false, false,
       "LIVE"},
      {R"("badges":[{"metadataBadgeRenderer":{"style":"badge_style_type_live_now"}}])", false, false, false, ""},
      {R"("badges":{"metadataBadgeRenderer":{"style":"LIVE"}})", false, false, false, ""},
      {R"("navigationEndpoint":{"commandMetadata":{"webCommandMetadata":{"url":"/shorts/abcDEF12_-x"}}})", false, true,
       false, ""},
      {R"("navigationEndpoint":{"commandMetadata":{"webCommandMetadata":{"url":"https://x/shorts/abc"}}})", false,
       false, false, ""},
      {R"("ownerBadges":[])", false, false, false, ""},
      {R"("ownerBadges":[null])", false, false, true, ""},
      {R"("ownerBadges":{"a":1})", false, false, false, ""},
  };
  for (const auto& c : cases) {
    auto w = walk(renderer(c.members));
    ASSERT_EQ(w.videos.size(), 1u) << c.members;
    const auto& v = w.videos[0];
    EXPECT_EQ(v.is_live, c.live) << c.members;
    EXPECT_EQ(v.is_short, c.is_short) << c.members;
    EXPECT_EQ(v.is_verified, c.verified) << c.members;
    EXPECT_EQ(v.duration_text, c.duration) << c.members;
    EXPECT_EQ(v.url, c.is_short ? "https://www.youtube.com/shorts/abcDEF12_-x"
                                : "https://www.youtube.com/watch?v=abcDEF12_-x")
        << c.members;
  }
}

TEST(VideoRenderer, WithoutUsableIdOrTitleGivesNothing) {
  const char* cases[] = {
      R"({"videoRenderer":{"title":{"simpleText":"T"}}})",
      R"({"videoRenderer":{"videoId":"","title":{"simpleText":"T"}}})",
      R"({"videoRenderer":{"videoId":"abcDEF12_-xY","title":{"simpleText":"T"}}})",
      R"({"videoRenderer":{"videoId":"abcDEF12_.x","title":{"simpleText":"T"}}})",
      R"({"videoRenderer":{"videoId":12345678901,"title":{"simpleText":"T"}}})",
      R"({"videoRenderer":{"videoId":"abcDEF12_-x"}})",
      R"({"videoRenderer":{"videoId":"abcDEF12_-x","title":{"simpleText":" \u3000 "}}})",
      R"({"videoRenderer":{"videoId":"abcDEF12_-x","title":{"simpleText":"","runs":[{"text":"T"}]}}})",
      R"({"videoRenderer":"abcDEF12_-x"})",
      R"({"videoRenderer":[{"videoId":"abcDEF12_-x","title":"T"}]})",
  };
  for (const char* json : cases) {
    auto w = walk(json);
    EXPECT_TRUE(w.videos.empty()) << json;
    EXPECT_TRUE(w.seen.empty()) << json;
  }
}

TEST(CollectVideos, VisitsMembersInKeyOrderAndArraysInOrder) {
  // Written z, b, a: key order puts "a" first; within the array, order is kept.
  auto w = walk(R"({
    "z":{"videoRenderer":{"videoId":"zzzzzzzzzzz","title":"Z"}},
    "b":[{"videoRenderer":{"videoId":"bbbbbbbbbb1","title":"B1"}},{"videoRenderer":{"videoId":"bbbbbbbbbb2","title":"B2"}}],
    "a":{"videoRenderer":{"videoId":"aaaaaaaaaaa","title":"A"}},
    "B":{"videoRenderer":{"videoId":"BBBBBBBBBBB","title":"upper case sorts first"}}})");
  EXPECT_EQ(ids(w.videos), (Ids{"BBBBBBBBBBB", "aaaaaaaaaaa", "bbbbbbbbbb1", "bbbbbbbbbb2", "zzzzzzzzzzz"}));
}

TEST(CollectVideos, RendererFirstThenReelThenLockupThenMembers) {
  auto w = walk(R"({
    "a":{"videoRenderer":{"videoId":"belowAAAAAA","title":"below"}},
    "shortsLockupViewModel":{"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLLL"}}},"accessibilityText":"L"},
    "reelItemRenderer":{"videoId":"reelRRRRRRR","headline":"R"},
    "videoRenderer":{"videoId":"rendererVVV","title":"V"}})");
  EXPECT_EQ(ids(w.videos), (Ids{"rendererVVV", "reelRRRRRRR", "lockupLLLLL", "belowAAAAAA"}));
}

TEST(CollectVideos, RepeatedKeyKeepsItsLastValue) {
  auto w = walk(R"({"b":{"videoRenderer":{"videoId":"firstBBBBBB","title":"x"}},
                    "a":{"videoRenderer":{"videoId":"aaaaaaaaaaa","title":"x"}},
                    "b":{"videoRenderer":{"videoId":"secondBBBBB","title":"x"}}})");
  EXPECT_EQ(ids(w.videos), (Ids{"aaaaaaaaaaa", "secondBBBBB"}));
}

TEST(CollectVideos, SkipsAdvertisingAndRendererValues) {
  struct Case {
    const char* json;
    Ids expected;
  } cases[] = {
      {R"([{"adSlotRenderer":{},"videoRenderer":{"videoId":"adAdAdAdAd1","title":"ad"}},
           {"x":{"promotedSparklesWebRenderer":1,"y":{"videoRenderer":{"videoId":"adAdAdAdAd2","title":"ad"}}}},
           {"searchPyvRenderer":{"ads":[{"promotedVideoRenderer":{"videoId":"adAdAdAdAd3"}}]},
            "videoRenderer":{"videoId":"adAdAdAdAd3","title":"ad"}},
           {"videoRenderer":{"videoId":"normalNNNNN","title":"kept"}}])",
       {"normalNNNNN"}},
      // a renderer nested inside a renderer's value is never reached; under another member it is
      {R"({"videoRenderer":{"videoId":"outerOOOOOO","title":"o",
            "inner":{"videoRenderer":{"videoId":"innerIIIIII","title":"i"}}},
           "other":{"videoRenderer":{"videoId":"otherOOOOOO","title":"o"}}})",
       {"outerOOOOOO", "otherOOOOOO"}},
      // a renderer value that gives no video is still not walked
      {R"({"videoRenderer":{"title":"no id","x":{"videoRenderer":{"videoId":"innerIIIIII","title":"i"}}}})", {}},
      {R"({"adSlotRenderer":null,"b":1})", {}},
      {R"([1,"s",null,true,[[]],{}])", {}},
      // two renderers with one ID: the first met in walk order
      {R"([{"videoRenderer":{"videoId":"sameSSSSSSS","title":"first"}},
           {"videoRenderer":{"videoId":"sameSSSSSSS","title":"second"}}])",
       {"sameSSSSSSS"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(walk(c.json).videos), c.expected) << c.json;
}

TEST(CollectVideos, ShortsOnlyWhenWanted) {
  const char* json = R"([
    {"videoRenderer":{"videoId":"shortRowSSS","title":"s",
      "navigationEndpoint":{"commandMetadata":{"webCommandMetadata":{"url":"/shorts/shortRowSSS"}}}}},
    {"reelItemRenderer":{"videoId":"reelRRRRRRR","headline":"r",
      "x":{"videoRenderer":{"videoId":"underReelUU","title":"u"}}}},
    {"shortsLockupViewModel":{"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLLL"}}},
      "accessibilityText":"l","x":{"videoRenderer":{"videoId":"underLockUU","title":"u"}}}},
    {"videoRenderer":{"videoId":"normalNNNNN","title":"n"}}])";
  auto with = walk(json, true);
  EXPECT_EQ(ids(with.videos), (Ids{"shortRowSSS", "reelRRRRRRR", "lockupLLLLL", "normalNNNNN"}));
  auto without = walk(json, false);
  EXPECT_EQ(ids(without.videos), (Ids{"normalNNNNN"}));
  EXPECT_EQ(without.seen, (std::unordered_set<std::string>{"normalNNNNN"}));  // a dropped Short is not seen
}

TEST(CollectVideos, ReelOfAnAlreadySeenVideoIsNotAdded) {
  Tree tree(R"({"reelItemRenderer":{"videoId":"seenSSSSSSS","headline":"r"}})");
  std::vector<VideoResult> videos;
  std::unordered_set<std::string> seen{"seenSSSSSSS"};
  collect_videos(tree.root(), videos, seen, true);
  EXPECT_TRUE(videos.empty());
}

TEST(ShortsItems, ReelItemRules) {
  struct Case {
    const char* json;
    std::optional<std::string> title;
    std::string views;
  } cases[] = {
      {R"({"videoId":"reelRRRRRRR","headline":{"simpleText":" Head "},"title":"t","viewCountText":{"simpleText":"3K views"}})",
       "Head", "3K views"},
      {R"({"videoId":"reelRRRRRRR","title":{"runs":[{"text":"From title"}]}})", "From title", ""},
      {R"({"videoId":"reelRRRRRRR","headline":null,"title":"t"})", std::nullopt, ""},  // headline present, empty
      {R"({"videoId":"reelRRRRRRR"})", std::nullopt, ""},
      {R"({"videoId":"short","headline":"h"})", std::nullopt, ""},
      {R"(["reelRRRRRRR"])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Tree tree(c.json);
    auto v = parse_reel_item(tree.root());
    ASSERT_EQ(v.has_value(), c.title.has_value()) << c.json;
    if (!v) continue;
    EXPECT_EQ(v->title, *c.title);
    EXPECT_EQ(v->views_text, c.views);
    EXPECT_EQ(v->duration_text, "SHORT");
    EXPECT_EQ(v->url, "https://www.youtube.com/shorts/reelRRRRRRR");
    EXPECT_TRUE(v->is_short);
    EXPECT_FALSE(v->is_live || v->is_verified);
    EXPECT_TRUE(v->channel.empty() && v->channel_id.empty() && v->published_text.empty());
  }
}

TEST(ShortsItems, LockupRules) {
  struct Case {
    const char* json;
    std::optional<std::string> title;
    std::string views;
  } cases[] = {
      {R"({"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLLL"}}},
           "overlayMetadata":{"primaryText":{"content":" Primary "},"secondaryText":{"content":"9 views"}},
           "accessibilityText":"acc"})",
       "Primary", "9 views"},
      {R"({"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLLL"}}},
           "overlayMetadata":{"primaryText":{}},"accessibilityText":"From accessibility"})",
       "From accessibility", ""},
      {R"({"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLLL"}}},
           "overlayMetadata":{"primaryText":{"content":42}},"accessibilityText":"acc"})",
       std::nullopt, ""},
      {R"({"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLLL"}}},
           "overlayMetadata":{"primaryText":{"content":{"simpleText":"not a plain string"}}}})",
       std::nullopt, ""},
      {R"({"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":"lockupLLLL"}}},"accessibilityText":"a"})",
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Tree tree(c.json);
    auto v = parse_shorts_lockup(tree.root());
    ASSERT_EQ(v.has_value(), c.title.has_value()) << c.json;
    if (!v) continue;
    EXPECT_EQ(v->title, *c.title);
    EXPECT_EQ(v->views_text, c.views);
    EXPECT_EQ(v->video_id, "lockupLLLLL");
    EXPECT_EQ(v->duration_text, "SHORT");
    EXPECT_TRUE(v->is_short);
  }
}

TEST(JsonTree, RefusesNesting128Deep) {
  // Objects and arrays in turn, the innermost holding a value.
  auto nested = [](int levels) {
    std::string json;
    for (int i = 0; i < levels; ++i) json += (i % 2 == 0) ? "{\"k\":" : "[";
    json += "1";
    for (int i = levels - 1; i >= 0; --i) json += (i % 2 == 0) ? "}" : "]";
    return json;
  };
  simdjson::dom::parser parser;
  EXPECT_EQ(parse_json_tree(parser, nested(127)).error(), simdjson::SUCCESS);
  EXPECT_NE(parse_json_tree(parser, nested(128)).error(), simdjson::SUCCESS);
  EXPECT_NE(parse_json_tree(parser, nested(5000)).error(), simdjson::SUCCESS);
  EXPECT_NE(parse_json_tree(parser, "{} x").error(), simdjson::SUCCESS);
  EXPECT_EQ(parse_json_tree(parser, " \t\r\n{}\n ").error(), simdjson::SUCCESS);
}

}  // namespace
}  // namespace vm
