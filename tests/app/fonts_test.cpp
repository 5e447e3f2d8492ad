#include "app/fonts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets.h"
#include "harness.h"
#include "ideographs.h"

namespace vm {
namespace {

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!h.gui->fonts().has_system_font()) GTEST_SKIP() << "no system font installed";
  }
  FontLibrary& fonts() { return h.gui->fonts(); }
  test::Headless h;
};

TEST_F(Fonts, PlainTextPassesThroughUntouched) {
  const std::string s = "Velmora 1.4 - rank #3";
  EXPECT_EQ(fonts().prepare(s).data(), s.data());
  EXPECT_FALSE(fonts().rebuild_pending());
}

TEST_F(Fonts, CharactersOfOtherScriptsJoinTheAtlasAtTheNextBuild) {
  // Cyrillic, Greek, Japanese, Arabic and Hebrew titles.
  const char32_t samples[] = {0x041F, 0x03A9, 0x65E5, 0x3042, 0x0645, 0x05D0};
  const std::string text = "\u041f\u0440\u0438\u0432\u0435\u0442 \u03a9 \u65e5\u672c\u3042 \u0645\u0631\u062d\u0628\u0627 \u05d0";
  for (char32_t c : samples) EXPECT_FALSE(fonts().covers(c));
  EXPECT_EQ(fonts().prepare(text), text);  // nothing to rewrite, only to add
  EXPECT_TRUE(fonts().rebuild_pending());
  h.rebuild_fonts();
  EXPECT_FALSE(fonts().rebuild_pending());
  for (char32_t c : samples) {
    EXPECT_TRUE(fonts().covers(c)) << std::hex << uint32_t(c);
    EXPECT_NE(fonts().get(14)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << uint32_t(c);
  }
  // Seen again, they need nothing more.
  (void)fonts().prepare(text);
  EXPECT_FALSE(fonts().rebuild_pending());
  // Drawn in the bold button font, they join it at the next frame.
  const FontKey button{13.5f, true};
  h.text_frame({{button, text}});
  h.text_frame({{button, text}});
  EXPECT_FALSE(fonts().rebuild_pending());
  for (char32_t c : samples)
    EXPECT_NE(fonts().get(13.5f, true)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << uint32_t(c);
  EXPECT_TRUE(test::has(test::Headless::screen_text(), "ПриветΩ日本あ"));
}

// A character is baked at the sizes and styles it is drawn in, not at every size in use:
// thousands of ideographs at twenty sizes overran the largest texture a driver takes.
TEST_F(Fonts, ACharacterIsBakedOnlyInTheFontsItIsDrawnIn) {
  const std::string text = "\u65e5\u672c\u8a9e";
  const char32_t sun = 0x65E5;
  h.text_frame({{FontKey{14}, text}, {FontKey{12, true}, text}});
  h.text_frame({{FontKey{14}, text}, {FontKey{12, true}, text}});
  if (fonts().known_missing(sun)) GTEST_SKIP() << "no CJK font installed";
  EXPECT_NE(fonts().get(14)->FindGlyphNoFallback(ImWchar(sun)), nullptr);
  EXPECT_NE(fonts().get(12, true)->FindGlyphNoFallback(ImWchar(sun)), nullptr);
  for (const FontKey& other : {FontKey{12}, FontKey{14, true}, FontKey{20}, FontKey{12.5f, false, true}}) {
    EXPECT_FALSE(fonts().covers(sun, other)) << other.size << " " << other.bold << " " << other.mono;
    EXPECT_EQ(fonts().get(other.size, other.bold, other.mono)->FindGlyphNoFallback(ImWchar(sun)), nullptr);
  }
  EXPECT_EQ(test::Headless::screen_text(), text + "|" + text);
  // Drawn at another size later, it joins that one too.
  h.text_frame({{FontKey{20}, text}});
  h.text_frame({{FontKey{20}, text}});
  EXPECT_TRUE(fonts().covers(sun, FontKey{20}));
  EXPECT_FALSE(fonts().covers(sun, FontKey{12}));
}

TEST_F(Fonts, EmojiBeyondSixteenBitsAreBakedAtTheirOwnCodePoints) {
  const std::string text = "Top 10 \U0001F600 \u2764\uFE0F";  // grinning face; heart with a selector
  const std::string prepared(fonts().prepare(text));
  // The emoji reaches ImGui as it is; only the variation selector is dropped.
  EXPECT_EQ(prepared, "Top 10 \U0001F600 \u2764");
  h.rebuild_fonts();
  if (fonts().known_missing(0x1F600)) GTEST_SKIP() << "no emoji font installed";
  EXPECT_TRUE(fonts().covers(0x1F600));
  // Its glyph is in the atlas at its own code point, drawn in colour, so a text field
  // holding it draws it too.
  const ImFontGlyph* g = fonts().get(14)->FindGlyphNoFallback(ImWchar(0x1F600));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->Colored);
  EXPECT_GT(g->AdvanceX, 8.f);
}

TEST_F(Fonts, AFieldsTextAndTypedCharactersJoinTheAtlas) {
  fonts().note_text("field \U0001F680 text");
  fonts().note(U'\U0001F4DE');
  EXPECT_TRUE(fonts().rebuild_pending());
  h.rebuild_fonts();
  for (char32_t cp : {U'\U0001F680', U'\U0001F4DE'}) {
    if (fonts().known_missing(cp)) continue;
    EXPECT_TRUE(fonts().covers(cp)) << uint32_t(cp);
    EXPECT_NE(fonts().get(14)->FindGlyphNoFallback(ImWchar(cp)), nullptr);
  }
}

TEST_F(Fonts, UnusableInputIsReplacedNotPassedOn) {
  // An invalid byte.
  EXPECT_EQ(fonts().prepare(std::string("a\xff" "b")), "a\uFFFDb");
  EXPECT_EQ(fonts().prepare("a\u200Fb\u200Dc"), "abc");
}

TEST_F(Fonts, CharactersNoFontHasAreNotLookedUpAgain) {
  // A noncharacter of the basic plane: no font maps it.
  const std::string text = "\uFDD0";
  (void)fonts().prepare(text);
  ASSERT_TRUE(fonts().rebuild_pending());
  EXPECT_FALSE(fonts().build(*ImGui::GetIO().Fonts));  // nothing new: the atlas stays
  EXPECT_TRUE(fonts().known_missing(0xFDD0));
  (void)fonts().prepare(text);
  EXPECT_FALSE(fonts().rebuild_pending());
}

TEST_F(Fonts, AnUnbakedSizeIsBakedAtTheNextBuild) {
  ImFont* near = fonts().get(17.f, true);  // no screen a start shows draws at 17
  ASSERT_NE(near, nullptr);
  EXPECT_NE(near->FontSize, 17.f);
  EXPECT_TRUE(fonts().rebuild_pending());
  h.rebuild_fonts();
  EXPECT_EQ(fonts().get(17.f, true)->FontSize, 17.f);
  EXPECT_EQ(fonts().get(14.f)->FontSize, 14.f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts().get(14.f));
}

// Pills and measures ready their text in the font they draw or measure it with, so its
// characters are baked there and not at the size around them.
TEST_F(Fonts, PillsAndMeasuresBakeTheirTextInTheirOwnFont) {
  const std::string text = "\u65e5\u672c\u8a9e";
  float measured = 0;
  auto frame = [&] {
    if (fonts().rebuild_pending()) h.rebuild_fonts();
    ImGui::NewFrame();
    ImGui::Begin("pill");
    draw_pill(text, Rgba{}, Rgba{});
    measured = measure_text(text, 20, true);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 3; ++i) frame();
  if (fonts().known_missing(0x65E5)) GTEST_SKIP() << "no CJK font installed";
  EXPECT_TRUE(fonts().covers(0x65E5, FontKey{11.5f, true}));
  EXPECT_TRUE(fonts().covers(0x65E5, FontKey{20, true}));
  EXPECT_TRUE(test::has(test::Headless::screen_text(), text));
  ImFont* big = fonts().get(20, true);
  EXPECT_EQ(measured, big->CalcTextSizeA(big->FontSize, FLT_MAX, 0, text.c_str()).x);
  EXPECT_GT(measured, 3 * big->FindGlyph('?')->AdvanceX);
}

// At another content scale the characters on screen are baked again at the new pixel size,
// and drawn from the first frame after the change.
TEST_F(Fonts, AScaleChangeBakesTheCharactersOnScreenAgain) {
  const std::string text = "\u65e5\u672c \u041f\u0440\u0438";
  h.text_frame({{FontKey{14}, text}});
  h.text_frame({{FontKey{14}, text}});
  if (fonts().known_missing(0x65E5)) GTEST_SKIP() << "no CJK font installed";
  const float before = fonts().get(14)->FindGlyphNoFallback(0x65E5)->X1 - fonts().get(14)->FindGlyphNoFallback(0x65E5)->X0;
  h.gui->set_content_scale(2.f);
  h.text_frame({{FontKey{14}, text}});
  EXPECT_FALSE(fonts().rebuild_pending());
  const ImFontGlyph* sun = fonts().get(14)->FindGlyphNoFallback(0x65E5);
  ASSERT_NE(sun, nullptr);
  EXPECT_NEAR(sun->X1 - sun->X0, 2 * before, 2.f);
  EXPECT_EQ(test::Headless::screen_text(), "\u65e5\u672c\u041f\u0440\u0438");
}

// Whatever queues a rebuild while a frame is drawn (a new size, a character of another
// script, one beyond 16 bits, a typed one) asks for the next frame at once, so the wrong
// glyphs never stay on screen until the mouse moves.
TEST_F(Fonts, EveryQueuedRebuildAsksForAFrame) {
  struct Case {
    const char* name;
    std::function<void(FontLibrary&)> queue;
  } cases[] = {
      {"size", [](FontLibrary& f) { (void)f.get(31.f, true); }},
      {"script", [](FontLibrary& f) { (void)f.prepare("\u65e5\u672c"); }},
      {"beyond 16 bits", [](FontLibrary& f) { (void)f.prepare("\U0001F680"); }},
      {"typed", [](FontLibrary& f) { f.note(0x0416); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.rebuild_fonts();
    h.repainter->clear_due(SteadyClock::now());
    ASSERT_FALSE(h.repainter->next_repaint());
    const int wakes = h.wakes;
    c.queue(fonts());
    ASSERT_TRUE(fonts().rebuild_pending());
    const auto due = h.repainter->next_repaint();
    ASSERT_TRUE(due);
    EXPECT_LE(*due, SteadyClock::now());
    EXPECT_GT(h.wakes, wakes);
  }
  // Text the atlas already holds asks for nothing.
  h.rebuild_fonts();
  h.repainter->clear_due(SteadyClock::now());
  (void)fonts().prepare("\u65e5\u672c plain");
  (void)fonts().get(31.f, true);
  EXPECT_FALSE(fonts().rebuild_pending());
  EXPECT_FALSE(h.repainter->next_repaint());
}

// The font atlas within its bound whatever a session draws: thousands of ideographs search
// after search, small texture limits, and a frame with more characters than the atlas holds.
// After every build the atlas is checked as the renderer gets it: within the limit, every
// glyph inside it on pixels of its own, and each glyph's pixels the same whenever its
// character is in that font (moved, let go and baked again).

using test::ideographs;
using test::kFirstIdeograph;
constexpr int kPass = 185;  // new characters a search brings

std::string utf8_of(char32_t c) {
  char buf[5] = {};
  ImTextCharToUtf8(buf, c);
  return buf;
}

// The ideographs of a pass, in `parts` runs of about the same length.
std::vector<std::string> runs(int from, int count, int parts) {
  std::vector<std::string> out;
  for (int k = 0; k < parts; ++k) {
    const int begin = count * k / parts, end = count * (k + 1) / parts;
    out.push_back(ideographs(from + begin, end - begin));
  }
  return out;
}

struct AtlasFigures {
  size_t texture_bytes = 0;
  size_t glyphs = 0;
};

// The atlas as the renderer gets it, checked (see the top of the file); its size and glyph count.
class AtlasCheck {
 public:
  AtlasFigures operator()(int limit) {
    AtlasFigures out;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&px, &w, &h);
    EXPECT_LE(w, limit);
    EXPECT_LE(h, limit);
    out.texture_bytes = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> taken(size_t(w) * size_t(h));
    for (int f = 0; f < atlas->Fonts.Size; ++f) {
      for (const ImFontGlyph& g : atlas->Fonts[f]->Glyphs) {
        ++out.glyphs;
        if (!g.Visible) continue;
        const int x0 = int(std::lround(g.U0 * w)), y0 = int(std::lround(g.V0 * h));
        const int x1 = int(std::lround(g.U1 * w)), y1 = int(std::lround(g.V1 * h));
        if (x0 < 0 || y0 < 0 || x1 > w || y1 > h || x1 < x0 || y1 < y0) {
          ADD_FAILURE() << "glyph " << std::hex << g.Codepoint << " outside the atlas";
          continue;
        }
        uint64_t sum = 14695981039346656037ull;
        bool overlaps = false;
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            overlaps = overlaps || taken[size_t(y) * w + x];
            taken[size_t(y) * w + x] = 1;
            for (int c = 0; c < 4; ++c) sum = (sum ^ px[(size_t(y) * w + x) * 4 + c]) * 1099511628211ull;
          }
        }
        EXPECT_FALSE(overlaps) << "glyph " << std::hex << g.Codepoint << " on another's pixels";
        const auto [it, first] = seen_.try_emplace({f, g.Codepoint}, sum);
        EXPECT_TRUE(first || it->second == sum) << "glyph " << std::hex << g.Codepoint << " of font " << std::dec
                                                << f << " changed its pixels";
      }
    }
    return out;
  }

 private:
  std::map<std::pair<int, unsigned>, uint64_t> seen_;
};

// Whether the character has a glyph of its own in the font (else the fallback stands in).
bool in_font(const FontKey& key, char32_t c) {
  FontLibrary* fonts = FontLibrary::current();
  return fonts->get(key.size, key.bold, key.mono, key.italic)->FindGlyphNoFallback(ImWchar(c)) != nullptr;
}

class GlyphAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fonts().has_system_font()) GTEST_SKIP() << "no system font installed";
    fonts().note(kFirstIdeograph);
    h.rebuild_fonts();
    if (fonts().known_missing(kFirstIdeograph)) GTEST_SKIP() << "no CJK font installed";
  }
  FontLibrary& fonts() { return h.gui->fonts(); }
  // Frames of the texts until the fonts have what they draw (a build after each frame that
  // noted new characters), then one more; the text the last one showed, its lines joined.
  std::string settle(const std::vector<std::pair<FontKey, std::string>>& lines) {
    for (int i = 0; i < 4; ++i) {
      h.text_frame(lines);
      if (!fonts().rebuild_pending()) break;
    }
    h.text_frame(lines);
    std::string shown = test::Headless::screen_text();
    shown.erase(std::remove(shown.begin(), shown.end(), '|'), shown.end());
    return shown;
  }
  test::Headless h;
  AtlasCheck check;
};

const FontKey kBody{14}, kTitle{16, true}, kSmall{12};

// A table of atlas limits, down to a quarter of what any OpenGL 3 driver takes: passes of new
// ideographs in three fonts, each pass drawn whole where the atlas holds it, and the atlas
// checked after every build.
TEST_F(GlyphAtlas, SmallLimitsKeepEveryGlyphInsideTheAtlas) {
  struct Case {
    int limit;
    bool holds_a_pass;  // room for a pass besides the base characters of every font
  } cases[] = {{256, false}, {512, false}, {1024, true}, {2048, true}};
  int from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("limit {}", c.limit));
    fonts().set_texture_limit(c.limit);
    for (int pass = 0; pass < 12; ++pass, from += kPass) {
      const std::string text = ideographs(from, kPass);
      const std::string shown = settle({{kBody, text}, {kTitle, text}, {kSmall, text}});
      check(c.limit);
      // Only the characters drawn show: what the atlas lacks shows as the fallback, never
      // as another character.
      std::string drawn = shown;
      drawn.erase(std::remove(drawn.begin(), drawn.end(), '?'), drawn.end());
      for (size_t i = 0; i < drawn.size(); i += 3) {
        const std::string one = drawn.substr(i, 3);
        ASSERT_NE(text.find(one), std::string::npos) << "pass " << pass << " drew " << one;
      }
      EXPECT_TRUE(!c.holds_a_pass || shown == text + text + text) << "pass " << pass;
    }
  }
}

// The atlas fills up: the characters drawn longest ago go first; drawn again they are baked
// again, with the same pixels.
TEST_F(GlyphAtlas, TheOldestCharactersGoFirstAndComeBackWhenDrawnAgain) {
  fonts().set_texture_limit(1024);
  const std::string first = ideographs(0, kPass);
  EXPECT_TRUE(settle({{kBody, first}}) == first);
  check(1024);
  int pass = 1;
  for (; in_font(kBody, kFirstIdeograph) && pass < 100; ++pass) {
    const std::string text = ideographs(pass * kPass, kPass);
    ASSERT_TRUE(settle({{kBody, text}}) == text) << "pass " << pass;
    check(1024);
  }
  ASSERT_FALSE(in_font(kBody, kFirstIdeograph)) << "nothing was let go in " << pass << " passes";
  // Whatever of a pass is still there, every later pass is there whole.
  bool kept = false;
  for (int p = 0; p < pass; ++p) {
    int there = 0;
    for (int i = 0; i < kPass; ++i) there += in_font(kBody, kFirstIdeograph + char32_t(p * kPass + i));
    EXPECT_TRUE(!kept || there == kPass) << "pass " << p << " lost characters while an older one stayed";
    kept = kept || there > 0;
  }
  EXPECT_TRUE(settle({{kBody, first}}) == first);
  check(1024);
}

// One frame brings more characters than the atlas can hold: it draws what fits and the
// fallback for the rest, without asking for frame after frame; once other text takes its
// place, the rest is drawn.
TEST_F(GlyphAtlas, AFrameWithMoreThanTheAtlasHoldsDrawsWhatFits) {
  fonts().set_texture_limit(1024);
  ImGui::GetIO().DisplaySize = ImVec2(2400, 1600);  // room for every line
  const std::string many = ideographs(0, 3000);
  const std::string shown = settle({{kBody, many}, {kTitle, many}});
  check(1024);
  size_t drawn = 0;
  for (char ch : shown) drawn += (ch & 0xC0) == 0x80 ? 0 : ch != '?';
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, 6000u);
  // No frame of its own for what could not fit.
  h.repainter->clear_due(SteadyClock::now());
  h.text_frame({{kBody, many}, {kTitle, many}});
  h.text_frame({{kBody, many}, {kTitle, many}});
  EXPECT_FALSE(h.repainter->next_repaint());
  check(1024);
  // What was left out, drawn on its own later, is drawn whole.
  std::string rest;
  for (int i = 0; i < 3000; ++i)
    if (!in_font(kBody, kFirstIdeograph + char32_t(i)) && rest.size() < 400 * 3) rest += utf8_of(kFirstIdeograph + char32_t(i));
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(settle({{kBody, rest}}) == rest);
  check(1024);
}

// A Search tab showing 20,000 distinct ideographs, 185 new ones a search, in its titles,
// descriptions and query: every search draws its titles whole, the atlas stays within its
// bound, and what it holds stops growing once full.
class GlyphAtlasSearches : public GlyphAtlas {
 protected:
  void SetUp() override {
    GlyphAtlas::SetUp();
    if (IsSkipped()) return;
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = false;
    app->active_tab = MainTab::Search;
  }
  void TearDown() override { reset_app_hooks(); }
  test::ConfigHome home;
  std::unique_ptr<App> app;
};

TEST_F(GlyphAtlasSearches, TwentyThousandIdeographsStayWithinTheBound) {
  constexpr int kChars = 20000, kResults = 4;  // the cards in view
  // The atlas's own bound, with no smaller limit from a driver.
  const int bound = 2048;
  std::vector<AtlasFigures> figures;
  for (int from = 0; from < kChars; from += kPass) {
    const int count = std::min(kPass, kChars - from);
    const std::vector<std::string> titles = runs(from, count, kResults);
    const std::string query = ideographs(from, count);
    std::vector<VideoResult> results;
    for (int i = 0; i < kResults; ++i) {
      VideoResult v;
      v.position = v.rank = uint64_t(i + 1);
      v.video_id = fmt::format("v{:010d}", from + i);
      v.title = titles[size_t(i)];
      v.channel = "Channel";
      v.description = query;
      v.duration_text = ideographs(kChars + 2 * i, 2);  // a badge over the thumbnail, in its own size
      v.url = "https://www.youtube.com/watch?v=" + v.video_id;
      results.push_back(std::move(v));
    }
    app->results = std::move(results);
    app->last_query = query;
    for (int i = 0; i < 4; ++i) {
      h.frame(*app);
      if (!fonts().rebuild_pending()) break;
    }
    const std::string shown = h.frame_text(*app);
    for (const std::string& title : titles) ASSERT_TRUE(test::has(shown, title)) << "search " << from / kPass << ": " << shown;
    for (int i = 0; i < kResults; ++i)
      ASSERT_TRUE(test::has(shown, ideographs(kChars + 2 * i, 2))) << "search " << from / kPass << ": " << shown;
    figures.push_back(check(bound));
    if (getenv("SHOWFIG")) printf("pass %d tex %zu glyphs %zu h %d\n", from / kPass, figures.back().texture_bytes, figures.back().glyphs, ImGui::GetIO().Fonts->TexHeight);
  }
  // Once full, the atlas keeps its size and about its number of glyphs.
  const size_t half = figures.size() / 2;
  AtlasFigures early, late;
  for (size_t i = 0; i < figures.size(); ++i) {
    AtlasFigures& f = i < half ? early : late;
    f.texture_bytes = std::max(f.texture_bytes, figures[i].texture_bytes);
    f.glyphs = std::max(f.glyphs, figures[i].glyphs);
  }
  EXPECT_EQ(late.texture_bytes, early.texture_bytes);
  EXPECT_LE(late.glyphs, early.glyphs * 11 / 10);
}

}  // namespace
}  // namespace vm
