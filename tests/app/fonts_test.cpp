#include "app/fonts.h"

#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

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
    EXPECT_NE(fonts().get(13.5f, true)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << uint32_t(c);
  }
  // Seen again, they need nothing more.
  (void)fonts().prepare(text);
  EXPECT_FALSE(fonts().rebuild_pending());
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

}  // namespace
}  // namespace vm
