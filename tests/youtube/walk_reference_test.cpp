// The walk held against a plain reference: every object's members copied, sorted by key
// (a repeated key keeps its last value), then the renderers taken and every member
// visited in that order. Compared on the real pages' trees, the single renderers, and
// generated trees full of repeated keys, advertising and renderers in odd places.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "youtube/walk.h"
#include "test_paths.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// A plain walk to compare with collect_videos. Each object's members are sorted by key, keeping
// the last of a repeated key. The object's own renderers are taken first, then its other members
// are walked in key order. Videos go to the caller's vector, each ID once, with the first one seen
// kept.
class ReferenceWalk {
 public:
  ReferenceWalk(std::vector<VideoResult>& videos, bool include_shorts)
      : videos_(videos), include_shorts_(include_shorts) {}

  void walk(JsonElement value) {
    simdjson::dom::array array;
    simdjson::dom::object object;
    // Arrays are walked item by item in order; strings, numbers and other scalars hold no videos.
    if (value.get(array) == simdjson::SUCCESS) {
      for (JsonElement item : array) walk(item);
      return;
    }
    if (value.get(object) != simdjson::SUCCESS) return;
    std::vector<std::pair<std::string_view, JsonElement>> members;
    for (auto field : object) members.emplace_back(field.key, field.value);
    // The sort must be stable: among equal keys the document order survives, so the map
    // assignments below leave the member that came last.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string_view, JsonElement> sorted;
    for (const auto& [key, member] : members) sorted[key] = member;  // the last value stays
    auto find = [&](std::string_view key) -> std::optional<JsonElement> {
      auto it = sorted.find(key);
      if (it == sorted.end()) return std::nullopt;
      return it->second;
    };
    // An object holding any advertising key is dropped whole, together with everything nested in
    // it.
    if (find("adSlotRenderer") || find("promotedSparklesWebRenderer") || find("searchPyvRenderer")) return;
    // A videoRenderer that is not an object is ignored, and a Short from it is kept only when
    // Shorts are included.
    if (auto renderer = find("videoRenderer"); renderer && renderer->is_object()) {
      if (auto video = parse_video_renderer(*renderer)) {
        if (!video->is_short || include_shorts_) take(std::move(*video));
      }
    }
    // Reel items and Shorts lockups are taken only with Shorts included. Without Shorts, their
    // keys are still excluded from the walk below.
    if (include_shorts_) {
      if (auto reel = find("reelItemRenderer")) {
        if (auto video = parse_reel_item(*reel)) take(std::move(*video));
      }
      if (auto lockup = find("shortsLockupViewModel")) {
        if (auto video = parse_shorts_lockup(*lockup)) take(std::move(*video));
      }
    }
    for (const auto& [key, member] : sorted) {
      // The three renderer keys are not walked again, so videos nested inside a renderer are never
      // collected.
      if (key == "videoRenderer" || key == "reelItemRenderer" || key == "shortsLockupViewModel") continue;
      walk(member);
    }
  }

 private:
  // The first video with an ID is kept, and later copies, such as the generated trees' repeated
  // IDs, are dropped.
  void take(VideoResult video) {
    if (seen_.insert(video.video_id).second) videos_.push_back(std::move(video));
  }

  std::vector<VideoResult>& videos_;
  bool include_shorts_;
  std::unordered_set<std::string> seen_;
};

// The number of videos the reference found, both ways.
size_t expect_same_walk(JsonElement root, const std::string& what) {
  // Runs with and without Shorts, each with a fresh seen set. The element-wise check runs only
  // when the counts agree, so one missing video does not flood the output with shifted mismatches.
  size_t found = 0;
  for (bool include_shorts : {true, false}) {
    std::vector<VideoResult> expected, got;
    ReferenceWalk(expected, include_shorts).walk(root);
    std::unordered_set<std::string> seen;
    collect_videos(root, got, seen, include_shorts);
    found += expected.size();
    EXPECT_EQ(got.size(), expected.size()) << what << (include_shorts ? ", with Shorts" : "");
    if (got.size() != expected.size()) continue;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == expected[i]) << what << ": video " << i << " " << got[i].video_id << " vs "
                                         << expected[i].video_id;
    }
  }
  // The sum over both runs, which callers use to check that their trees held videos at all.
  return found;
}

TEST(WalkReference, RealPagesAndRenderers) {
  std::error_code ec;
  std::vector<fs::path> files;
  // The error_code form leaves the list empty instead of throwing when the fixture folder is
  // missing, which leads to the skip below.
  for (const auto& entry : fs::recursive_directory_iterator(vm::test_paths::youtube_fixtures(), ec)) files.push_back(entry.path());
  if (files.empty()) GTEST_SKIP() << "real pages not present";
  // Sorted so the order of files, and of any failures, is the same on every run.
  std::sort(files.begin(), files.end());
  simdjson::dom::parser parser;
  size_t walked = 0;
  for (const auto& file : files) {
    auto text = read_file(file);
    if (!text) continue;
    std::string json;
    if (file.extension() == ".json") {
      json = *text;
    } else if (file.extension() == ".html") {
      // For saved HTML pages, the JSON runs from the first '{' after the assignment to the last
      // '}' before the next closing script tag.
      size_t at = text->find("var ytInitialData = ");
      if (at == std::string::npos) continue;
      size_t open = text->find('{', at);
      size_t end = text->rfind('}', text->find("</script>", open));
      json = text->substr(open, end + 1 - open);
    } else {
      continue;
    }
    auto tree = parse_json_tree(parser, json);
    ASSERT_EQ(tree.error(), simdjson::SUCCESS) << file;
    expect_same_walk(tree.value_unsafe(), file.filename().string());
    ++walked;
  }
  // At least five pages must have been walked, so a folder of unusable files does not pass
  // quietly.
  EXPECT_GE(walked, 5u);
}

// Random trees whose keys come from a small set, so that keys repeat, advertising and
// renderer keys hold all kinds of values, and objects hold many members of each kind.
class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : random_(seed) {}

  std::string object(int depth) {
    std::string out = "{";
    // Objects down to depth 3 hold 0 to 8 members and deeper ones 0 to 2, so trees stay small as
    // they deepen.
    const int members = pick(depth > 3 ? 3 : 9);
    for (int i = 0; i < members; ++i) {
      if (i > 0) out += ',';
      static const char* const kKeys[] = {"a", "b", "contents", "items", "z", "videoRenderer", "reelItemRenderer",
                                          "shortsLockupViewModel", "adSlotRenderer", "promotedSparklesWebRenderer",
                                          "searchPyvRenderer", "zz", "B", "contentsX"};
      // Five times in six an advertising key becomes 'c', so ads stay rare while renderer keys
      // appear often. 'searchPyvRenderer' is caught by its 'search' prefix.
      std::string key = kKeys[pick(static_cast<int>(std::size(kKeys)))];
      // Rarely an ad key at all; often a renderer key with a renderer in it.
      if ((key.starts_with("ad") || key.starts_with("promoted") || key.starts_with("search")) && pick(6) != 0) {
        key = "c";
      }
      out += "\"" + key + "\":" + value_for(key, depth);
    }
    return out + "}";
  }

 private:
  // A value in [0, n); n must be positive.
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  // Only the last two characters vary, over 3 × 12 = 36 IDs, so the same ID often repeats within a
  // tree and exercises the first-wins rule.
  std::string id() {
    std::string s = "vid00000000";
    s[10] = static_cast<char>('a' + pick(12));
    s[9] = static_cast<char>('a' + pick(3));
    return s;
  }

  std::string value_for(const std::string& key, int depth) {
    // Three times in four each renderer key holds a renderer-shaped object; otherwise it gets an
    // arbitrary value below. One videoRenderer in three links to /shorts/. Its 'contents' nests
    // another object up to depth 5, checking that renderers are not walked into.
    if (key == "videoRenderer" && pick(4) != 0) {
      std::string url = pick(3) == 0 ? "/shorts/x" : "/watch?v=x";
      return R"({"videoId":")" + id() + R"(","title":{"simpleText":"T)" + std::to_string(pick(100)) +
             R"("},"navigationEndpoint":{"commandMetadata":{"webCommandMetadata":{"url":")" + url +
             R"("}}},"contents":)" + (depth < 5 ? object(depth + 1) : "{}") + "}";
    }
    if (key == "reelItemRenderer" && pick(4) != 0) {
      return R"({"videoId":")" + id() + R"(","headline":{"simpleText":"R"}})";
    }
    if (key == "shortsLockupViewModel" && pick(4) != 0) {
      return R"({"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":")" + id() +
             R"("}}},"accessibilityText":"L"})";
    }
    // From depth 6 only cases 2 to 5 are drawn, none of which makes an object, so recursion stops
    // there.
    switch (depth >= 6 ? 2 + pick(4) : pick(6)) {
      case 0: return object(depth + 1);
      case 1: {
        std::string out = "[";
        const int items = pick(5);
        // One array item in four is the number 7, and the rest are objects.
        for (int i = 0; i < items; ++i) out += (i > 0 ? "," : "") + (pick(4) == 0 ? std::string("7") : object(depth + 1));
        return out + "]";
      }
      case 2: return "\"text\"";
      case 3: return "12";
      case 4: return "null";
      default: return pick(2) ? "true" : "[]";
    }
  }

  std::mt19937 random_;
};

TEST(WalkReference, GeneratedTrees) {
  simdjson::dom::parser parser;
  size_t found = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::string json = TreeMaker(seed).object(0);
    auto tree = parse_json_tree(parser, json);
    ASSERT_EQ(tree.error(), simdjson::SUCCESS) << json;
    found += expect_same_walk(tree.value_unsafe(), "seed " + std::to_string(seed));
    // Stops at the first failing seed and prints its JSON, rather than reporting failures over up
    // to 400 trees.
    if (HasFailure()) {
      ADD_FAILURE() << json;
      return;
    }
  }
  EXPECT_GT(found, 500u);  // the trees do hold videos
}

// Objects with many members of each kind, repeated keys among them, in every order.
TEST(WalkReference, WideObjectsWithRepeatedKeys) {
  simdjson::dom::parser parser;
  std::mt19937 random(7);
  size_t found = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> members;
    const int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      // Only 25 keys for up to 60 members, so keys repeat and only each key's last member can
      // yield videos.
      std::string key = "k" + std::to_string(random() % 25);
      // IDs are unique per round and member, so no video is dropped as a duplicate and every
      // difference comes from key handling.
      std::string id = "wide" + std::to_string(1000000 + round * 100 + i);
      switch (random() % 3) {
        case 0: members.push_back("\"" + key + "\":5"); break;
        case 1: members.push_back("\"" + key + "\":{\"videoRenderer\":{\"videoId\":\"" + id +
                                  "\",\"title\":{\"simpleText\":\"x\"}}}"); break;
        default: members.push_back("\"" + key + "\":[{\"videoRenderer\":{\"videoId\":\"" + id +
                                   "\",\"title\":{\"simpleText\":\"y\"}}}]"); break;
      }
    }
    std::string json = "{";
    for (size_t i = 0; i < members.size(); ++i) json += (i > 0 ? "," : "") + members[i];
    json += "}";
    auto tree = parse_json_tree(parser, json);
    ASSERT_EQ(tree.error(), simdjson::SUCCESS) << json;
    found += expect_same_walk(tree.value_unsafe(), json);
  }
  EXPECT_GT(found, 300u);
}

}  // namespace
}  // namespace vm
