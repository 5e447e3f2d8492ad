// Every screen drawn at the display scales most laptops use (150 % and 200 %): fonts, the
// style and every fixed size grow together, so no text lands on other text and no text is
// cut by the control or column that holds it. Read back from the glyphs of the frame.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../app/harness.h"
#include "signed_in_admin.h"
#include "app/session.h"
#include "app/theme.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "schedule/schedule.h"

namespace vm {
namespace {

struct Run {
  std::string text;
  ImRect box;  // drawn part, within its clip rectangle
  int list = 0;  // the draw list that drew it
};

struct Glyphs {
  std::vector<Run> runs;
  std::vector<std::string> cut;  // texts with a glyph cut across by a control's or column's edge
};

// The texts of the last frame as runs of glyphs, and the glyphs cut on the left or right.
// Cuts at the top and bottom are a scroll area's edge, not a fault.
Glyphs read_glyphs() {
  Glyphs out;
  ImDrawData* dd = ImGui::GetDrawData();
  if (!dd) return out;
  struct G {
    const ImFontGlyph* glyph;
    float size;
  };
  std::map<std::pair<float, float>, G> by_corner;
  std::vector<G> all;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : f->Glyphs)
      if (g.Visible) {
        by_corner.emplace(std::pair{g.U0, g.V0}, G{&g, f->FontSize});
        all.push_back(G{&g, f->FontSize});
      }
  auto inside_glyph = [&](ImVec2 uv0, ImVec2 uv1) -> const G* {
    for (const G& g : all)
      if (uv0.x >= g.glyph->U0 && uv1.x <= g.glyph->U1 && uv0.y >= g.glyph->V0 && uv1.y <= g.glyph->V1) return &g;
    return nullptr;
  };
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* list = dd->CmdLists[l];
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.ElemCount == 0 || cmd.UserCallback) continue;
      unsigned lo = ~0u, hi = 0;
      for (unsigned e = 0; e < cmd.ElemCount; ++e) {
        const unsigned vi = cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + e)];
        lo = std::min(lo, vi);
        hi = std::max(hi, vi);
      }
      const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
      Run* run = nullptr;
      float last_right = -1e9f, last_top = -1e9f;
      for (unsigned i = lo; i + 3 <= hi; ++i) {
        const ImDrawVert &a = v[int(i)], &c = v[int(i + 2)];
        // A textured quad: corners 0 and 2 opposite, uv growing with position.
        if (!(v[int(i + 1)].pos.y == a.pos.y && v[int(i + 1)].pos.x == c.pos.x && v[int(i + 3)].pos.x == a.pos.x &&
              v[int(i + 3)].pos.y == c.pos.y && c.uv.x > a.uv.x && c.uv.y > a.uv.y))
          continue;
        const G* g = nullptr;
        bool trimmed = false;
        if (auto it = by_corner.find({a.uv.x, a.uv.y}); it != by_corner.end() && it->second.glyph->U1 == c.uv.x &&
                                                          it->second.glyph->V1 == c.uv.y) {
          g = &it->second;
        } else if ((g = inside_glyph(a.uv, c.uv))) {
          trimmed = true;  // cut on the processor by the widget that drew it
        } else {
          continue;
        }
        ImRect box(a.pos, c.pos);
        const bool sticks_out = box.Min.x < clip.Min.x - 0.5f || box.Max.x > clip.Max.x + 0.5f;
        box.ClipWithFull(clip);
        i += 3;
        if (box.GetWidth() <= 0 || box.GetHeight() <= 0) continue;  // scrolled away
        char buf[5] = {};
        ImTextCharToUtf8(buf, g->glyph->Codepoint);
        const float left = a.pos.x - g->glyph->X0, top = a.pos.y - g->glyph->Y0;
        const bool same_line = std::abs(top - last_top) < g->size * 0.5f;
        if (!run || !(same_line && left >= last_right - 1 && left - last_right < g->size * 0.7f)) {
          out.runs.push_back(Run{"", box, l});
          run = &out.runs.back();
        }
        run->text += buf;
        run->box.Add(box);
        last_right = left + g->glyph->AdvanceX;
        last_top = top;
        if (trimmed || sticks_out) out.cut.push_back(run->text);
      }
    }
  }
  // Text under a window drawn above it (the messages over the bottom of a tab, a popup) is
  // hidden by it: not on screen.
  auto root_of = [&](int l) -> ImGuiWindow* {
    const char* owner = dd->CmdLists[l]->_OwnerName;
    ImGuiWindow* w = owner ? ImGui::FindWindowByName(owner) : nullptr;
    return w ? w->RootWindow : nullptr;
  };
  std::erase_if(out.runs, [&](const Run& r) {
    ImGuiWindow* mine = root_of(r.list);
    for (int m = r.list + 1; m < dd->CmdListsCount; ++m) {
      ImGuiWindow* above = root_of(m);
      if (above && above != mine && above->Rect().Contains(r.box)) return true;
    }
    return false;
  });
  return out;
}

// Pairs of texts drawn over each other (more than a pixel each way).
std::vector<std::string> overlaps(const std::vector<Run>& runs) {
  std::vector<std::string> out;
  for (size_t i = 0; i < runs.size(); ++i)
    for (size_t j = i + 1; j < runs.size(); ++j) {
      ImRect r = runs[i].box;
      r.ClipWithFull(runs[j].box);
      if (r.GetWidth() > 1 && r.GetHeight() > 1) out.push_back("'" + runs[i].text + "' / '" + runs[j].text + "'");
    }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

class ScaledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_app_cloud();
    install_app_research();
    install_schedules();
    install_app_admin();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    ImGui::GetIO().MousePos = ImVec2(-100, -100);  // nothing hovered, no hover texts
  }
  void TearDown() override { h.gui->set_content_scale(1.f); }

  void sign_in() {
    test::show_signed_in_admin(*app);
    app->error = "The server did not answer: Couldn't connect to server";
    set_status(*app, "Fetched 20 YouTube results in 1.2s");
  }

  // Frames at the scale until the fonts are baked for it; the screen's faults.
  std::string faults_at(float scale, const char* screen) {
    h.gui->set_content_scale(scale);
    ImGui::GetIO().DisplaySize = ImVec2(1240 * scale, 820 * scale);
    for (int i = 0; i < 4; ++i) h.frame(*app);
    const Glyphs g = read_glyphs();
    std::string out;
    if (g.runs.size() < 3) out += fmt::format("\n{} at {}: almost no text drawn", screen, scale);
    if (auto o = overlaps(g.runs); !o.empty()) out += fmt::format("\n{} at {}: text over text:{}", screen, scale, joined(o));
    if (!g.cut.empty()) out += fmt::format("\n{} at {}: text cut:{}", screen, scale, joined(g.cut));
    return out;
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(ScaledLayout, FontsAndSizesFollowTheContentScale) {
  sign_in();
  app->active_tab = MainTab::Search;
  h.gui->set_content_scale(2.f);
  ImGui::GetIO().DisplaySize = ImVec2(2480, 1640);
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 28.f);  // the 14-point body text
  EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, 16.f);
  EXPECT_FLOAT_EQ(ImGui::GetFrameHeight(), 60.f);  // widgets 30 points high
  ImGuiWindow* header = ImGui::FindWindowByName("velmora_header");
  ASSERT_TRUE(header);
  EXPECT_FLOAT_EQ(header->Size.y, 2 * (10 + 38 + 10));
  // Back at 100 % the first look returns, sizes and fonts alike.
  h.gui->set_content_scale(1.f);
  ImGui::GetIO().DisplaySize = ImVec2(1240, 820);
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 14.f);
  EXPECT_FLOAT_EQ(ImGui::GetFrameHeight(), 30.f);
  EXPECT_FLOAT_EQ(ImGui::FindWindowByName("velmora_header")->Size.y, 10 + 38 + 10);
}

TEST_F(ScaledLayout, NoTextCoversTextOrIsCutOnAnyScreen) {
  if (!h.gui->fonts().has_system_font()) GTEST_SKIP() << "no system font installed";
  std::string faults;
  for (float scale : {1.5f, 2.f}) faults += faults_at(scale, "sign-in screen");
  sign_in();
  for (MainTab tab : visible_tabs(*app)) {
    app->active_tab = tab;
    for (float scale : {1.5f, 2.f}) faults += faults_at(scale, tab_label(*app, tab).c_str());
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
}  // namespace vm
