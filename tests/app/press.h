#pragma once
// A user's hands for headless frame tests: finds a control by the text it shows in the
// frame just drawn and works it with the mouse and keys, a frame per step, as a person at
// the window would.
//
// How a control is found. The ImGui library the program links has no item hooks compiled
// in, so items cannot be listed as they are submitted. What a frame drew can be read,
// though: every glyph quad in the draw lists maps back to its character through the font
// atlas (as Headless::screen_text does), and keeps its rectangle. A label is looked up
// among the pieces of text drawn (a whole piece first, then a part of one), the mouse is
// moved to the middle of it and one frame is run: the widget that claims the hover there
// (ImGuiContext::HoveredId) is the control. Text that is no control (a heading with the
// same words) claims nothing and the next match is tried; a control drawn disabled claims
// the hover but is flagged (HoveredIdDisabled), so a press of it fails instead of
// silently doing nothing. When a label alone is ambiguous, `Where` narrows it: the
// window drawing it, a text it must come after (the card or row it belongs to), the n-th
// match, or the widget id.
//
// A field with no text of its own (an empty one without a hint) is found from its label:
// the mouse moves right along the label's line until a widget claims the hover.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace vm::test {

// Narrows which drawn match of a label is meant.
struct Where {
  std::string_view window;  // part of the name of the window that draws it; empty: any
  std::string_view after;   // the first match drawn at or below this text (its card, row)
  int nth = 0;              // then the n-th of the matches left, in drawing order
  ImGuiID id = 0;           // the control's widget id, when known; 0: any control
};

// A piece of text drawn in the last frame: its characters (spaces draw nothing and are not
// there), each one's rectangle, and the window that drew it.
struct DrawnPiece {
  std::u32string chars;
  std::vector<ImRect> boxes;
  std::string window;
};

// The pieces of text of the last frame, in drawing order (the rule of Headless::screen_text).
inline std::vector<DrawnPiece> drawn_pieces() {
  std::vector<DrawnPiece> out;
  ImDrawData* dd = ImGui::GetDrawData();
  if (!dd) return out;
  std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, float>> glyphs;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : f->Glyphs)
      if (g.Visible) glyphs.emplace(std::pair{g.U0, g.V0}, std::pair{&g, f->FontSize});
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* list = dd->CmdLists[l];
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    float last_right = -1e9f, last_top = -1e9f;
    DrawnPiece* piece = nullptr;
    for (int i = 0; i + 3 < v.Size; ++i) {
      auto it = glyphs.find({v[i].uv.x, v[i].uv.y});
      if (it == glyphs.end()) continue;
      const ImFontGlyph& g = *it->second.first;
      // A glyph cut at its bottom or right by a clip rectangle (a descender in a small
      // button) keeps its top-left corner: it still counts.
      if (v[i + 1].uv.y != g.V0 || v[i + 3].uv.x != g.U0) continue;
      const float size = it->second.second;
      const float left = v[i].pos.x - g.X0, top = v[i].pos.y - g.Y0;
      const bool same_line = std::abs(top - last_top) < size * 0.5f;
      if (!piece || !(same_line && left >= last_right - 1 && left - last_right < size * 0.7f)) {
        out.push_back(DrawnPiece{{}, {}, list->_OwnerName ? list->_OwnerName : ""});
        piece = &out.back();
      }
      piece->chars += char32_t(g.Codepoint);
      piece->boxes.emplace_back(v[i].pos, v[i + 2].pos);
      last_right = left + g.AdvanceX;
      last_top = top;
      i += 3;
    }
  }
  return out;
}

inline std::u32string squeezed_chars(std::string_view text) {
  std::u32string out;
  const char* s = text.data();
  const char* end = s + text.size();
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    if (n <= 0) break;
    s += n;
    if (c != ' ') out += char32_t(c);
  }
  return out;
}

class Pointer {
 public:
  Pointer(Headless& h, App& app) : h_(h), app_(app) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_A] = kA;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    io.KeyMap[ImGuiKey_Delete] = kDelete;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_End] = kEnd;
    // Two presses in a row are two single clicks, as from a user who takes a moment
    // between them: frames here are 1/60 s apart.
    io.MouseDoubleClickTime = 0.f;
  }

  // Where a label is drawn in the last frame, narrowed by `where` (but for its id): the
  // rectangles of its matches, whole pieces first.
  std::vector<ImRect> text_boxes(std::string_view label, const Where& where = {}) const {
    const std::u32string want = squeezed_chars(label);
    const std::vector<DrawnPiece> pieces = drawn_pieces();
    std::optional<float> after_top;
    if (!where.after.empty()) {
      const std::vector<ImRect> anchors = matches(pieces, squeezed_chars(where.after), where, std::nullopt);
      if (anchors.empty()) return {};
      after_top = anchors.front().Min.y - 4;
    }
    std::vector<ImRect> found = matches(pieces, want, where, after_top);
    if (where.nth > 0) found.erase(found.begin(), found.begin() + std::min<size_t>(size_t(where.nth), found.size()));
    return found;
  }

  // The boxes of the text among the pieces, in drawing order: whole pieces first, then
  // pieces it begins (a label run together with the text beside it), then any others.
  static std::vector<ImRect> matches(const std::vector<DrawnPiece>& pieces, const std::u32string& want,
                                     const Where& where, std::optional<float> after_top) {
    std::vector<ImRect> ranked[3];
    if (want.empty()) return {};
    for (const DrawnPiece& p : pieces) {
      if (!in_window(p, where)) continue;
      for (size_t at = p.chars.find(want); at != std::u32string::npos; at = p.chars.find(want, at + 1)) {
        ImRect box = p.boxes[at];
        for (size_t i = at; i < at + want.size(); ++i) box.Add(p.boxes[i]);
        if (after_top && box.Min.y < *after_top) continue;
        ranked[p.chars.size() == want.size() ? 0 : at == 0 ? 1 : 2].push_back(box);
      }
    }
    for (int i = 1; i < 3; ++i) ranked[0].insert(ranked[0].end(), ranked[i].begin(), ranked[i].end());
    return ranked[0];
  }

  // Whether the label is drawn (anywhere `where` allows).
  bool shown(std::string_view label, const Where& where = {}) {
    h_.frame(app_);
    return !text_boxes(label, where).empty();
  }

  // Moves the mouse onto the control showing the label; true when one is there and it can
  // be pressed. The mouse stays on it.
  testing::AssertionResult hover(std::string_view label, const Where& where = {}) {
    hover_id_ = 0;
    disabled_seen_ = false;
    h_.frame(app_);
    const std::vector<ImRect> boxes = text_boxes(label, where);
    if (boxes.empty()) return testing::AssertionFailure() << "\"" << label << "\" is not drawn:\n" << Headless::screen_text();
    return hover_first(label, boxes, where);
  }

  // Whether the control showing the label is drawn enabled (false: disabled or not there).
  bool enabled(std::string_view label, const Where& where = {}) { return bool(hover(label, where)); }
  // Whether a control shows the label but is drawn disabled.
  bool disabled(std::string_view label, const Where& where = {}) {
    return !hover(label, where) && (disabled_seen_ || (hover_id_ != 0 && ImGui::GetCurrentContext()->HoveredIdDisabled));
  }

  // A left click on the control showing the label: the mouse moves there (a frame), goes
  // down (a frame) and up (a frame), and one more frame runs. Buttons, check boxes (their
  // label is theirs), radio buttons, selectables, tabs and combo boxes (by the entry shown).
  testing::AssertionResult click(std::string_view label, const Where& where = {}) {
    end_edit();
    if (auto r = hover(label, where); !r) return r;
    press_here();
    return testing::AssertionSuccess();
  }
  testing::AssertionResult toggle(std::string_view label, const Where& where = {}) { return click(label, where); }

  // A click on text that acts as a link (a title reacting to a click): such text has no
  // widget id to claim the hover, so only its effect can tell the click landed.
  testing::AssertionResult click_text(std::string_view label, const Where& where = {}) {
    end_edit();
    h_.frame(app_);
    const std::vector<ImRect> boxes = text_boxes(label, where);
    if (boxes.empty()) return testing::AssertionFailure() << "\"" << label << "\" is not drawn:\n" << Headless::screen_text();
    ImGui::GetIO().MousePos = boxes.front().GetCenter();
    h_.frame(app_);
    press_here();
    return testing::AssertionSuccess();
  }

  // Opens the combo box showing `shown` and picks the entry.
  testing::AssertionResult pick(std::string_view shown, std::string_view entry, const Where& where = {}) {
    if (auto r = click(shown, where); !r) return r;
    return click(entry, Where{"##Combo", {}, 0, 0});
  }

  // Clicks into the field showing `field` (its hint while empty, else its text), selects all
  // of it and types the text in its place; Enter after it when asked (which ends the edit).
  testing::AssertionResult type(std::string_view field, std::string_view text, bool enter = false,
                                const Where& where = {}) {
    if (auto r = click(field, where); !r) return r;
    return type_here(text, enter);
  }

  // The same for a field with nothing shown in it, found to the right of its label.
  testing::AssertionResult type_right_of(std::string_view label, std::string_view text, bool enter = false,
                                         const Where& where = {}) {
    if (auto r = hover_right_of(label, where); !r) return r;
    press_here();
    return type_here(text, enter);
  }

  // A number typed into the slider or drag box showing `shown`: Ctrl+click makes it a text
  // field, then the number and Enter.
  testing::AssertionResult enter_number(std::string_view shown, std::string_view number, const Where& where = {}) {
    end_edit();
    if (auto r = hover(shown, where); !r) return r;
    return number_here(number);
  }
  // The same for the slider or drag box right of its label.
  testing::AssertionResult enter_number_right_of(std::string_view label, std::string_view number,
                                                 const Where& where = {}) {
    if (auto r = hover_right_of(label, where); !r) return r;
    return number_here(number);
  }

  // A text field still being edited takes the mouse from every other control until a
  // click elsewhere ends the edit, as a user's next click does: here on the window's empty
  // bottom-left corner.
  void end_edit() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId == 0 || g.ActiveId != g.InputTextState.ID) return;
    ImGui::GetIO().MousePos = ImVec2(2, ImGui::GetIO().DisplaySize.y - 2);
    h_.frame(app_);
    press_here();
  }

  // Moves onto the first control to the right of the label on its line.
  testing::AssertionResult hover_right_of(std::string_view label, const Where& where = {}) {
    end_edit();
    h_.frame(app_);
    const std::vector<ImRect> boxes = text_boxes(label, where);
    if (boxes.empty()) return testing::AssertionFailure() << "\"" << label << "\" is not drawn:\n" << Headless::screen_text();
    const ImRect& b = boxes.front();
    const float y = (b.Min.y + b.Max.y) / 2;
    for (float x = b.Max.x + 4; x < ImGui::GetIO().DisplaySize.x; x += 8) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      h_.frame(app_);
      const ImGuiContext& g = *ImGui::GetCurrentContext();
      if (g.HoveredId != 0 && (where.id == 0 || g.HoveredId == where.id)) {
        hover_id_ = g.HoveredId;
        if (g.HoveredIdDisabled) return testing::AssertionFailure() << "the control right of \"" << label << "\" is disabled";
        return testing::AssertionSuccess();
      }
    }
    return testing::AssertionFailure() << "no control right of \"" << label << "\"";
  }

  // Presses the control the last find moved onto (a field found right of its label).
  testing::AssertionResult click_here() {
    if (hover_id_ == 0) return testing::AssertionFailure() << "no control was found";
    press_here();
    return testing::AssertionSuccess();
  }

  // Presses a key (down a frame, up a frame): kEnter, kEscape, kTab...
  void key(int index) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[index] = true;
    h_.frame(app_);
    io.KeysDown[index] = false;
    h_.frame(app_);
  }

  // The widget last hovered by a find.
  ImGuiID hovered_id() const { return hover_id_; }

  static constexpr int kEnter = 257, kEscape = 256, kTab = 258, kBackspace = 259, kDelete = 261, kA = 65, kEnd = 269;

 private:
  static bool in_window(const DrawnPiece& p, const Where& where) {
    return where.window.empty() || p.window.find(where.window) != std::string::npos;
  }

  testing::AssertionResult hover_first(std::string_view label, const std::vector<ImRect>& boxes, const Where& where) {
    hover_id_ = 0;
    disabled_seen_ = false;
    for (const ImRect& b : boxes) {
      ImGui::GetIO().MousePos = b.GetCenter();
      h_.frame(app_);
      const ImGuiContext& g = *ImGui::GetCurrentContext();
      if (g.HoveredId == 0 && g.HoveredIdDisabled && where.id == 0) {
        disabled_seen_ = true;
        continue;
      }
      if (g.HoveredId == 0 || (where.id != 0 && g.HoveredId != where.id)) continue;
      hover_id_ = g.HoveredId;
      if (g.HoveredIdDisabled) return testing::AssertionFailure() << "\"" << label << "\" is drawn disabled";
      return testing::AssertionSuccess();
    }
    if (disabled_seen_) return testing::AssertionFailure() << "\"" << label << "\" is drawn disabled";
    return testing::AssertionFailure() << "\"" << label << "\" is drawn but no control takes the mouse there:\n"
                                       << Headless::screen_text();
  }

  void press_here() {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    h_.frame(app_);
    io.MouseDown[0] = false;
    h_.frame(app_);
    h_.frame(app_);
  }

  testing::AssertionResult number_here(std::string_view number) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    press_here();
    io.KeyCtrl = false;
    return type_here(number, true);
  }

  testing::AssertionResult type_here(std::string_view text, bool enter) {
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId == 0 || g.ActiveId != g.InputTextState.ID)
      return testing::AssertionFailure() << "no text field took the click";
    io.KeyCtrl = true;  // select all: typing replaces it
    key(kA);
    io.KeyCtrl = false;
    if (text.empty()) {
      key(kDelete);
    } else {
      io.AddInputCharactersUTF8(std::string(text).c_str());
      h_.frame(app_);
    }
    if (enter) key(kEnter);
    return testing::AssertionSuccess();
  }

  Headless& h_;
  App& app_;
  ImGuiID hover_id_ = 0;
  bool disabled_seen_ = false;
};

}  // namespace vm::test
