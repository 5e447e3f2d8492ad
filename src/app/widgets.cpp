#include "app/widgets.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "app/fonts.h"
#include "platform/utf8.h"

namespace vm {
namespace {

struct OpenFrame {
  FrameStyle style;
  ImDrawListSplitter splitter;
  ImDrawList* list = nullptr;
  ImVec2 start;
  float saved_content_max = 0, saved_work_max = 0;
};
// Never destroyed, as no global here is.
std::vector<std::unique_ptr<OpenFrame>>& open_frames() {
  static auto* frames = new std::vector<std::unique_ptr<OpenFrame>>;
  return *frames;
}

}  // namespace

FrameStyle card_style(const Palette& p) {
  return FrameStyle{p[2], p[5], 1.f, Margin::all(14), 10.f, true};
}

void push_font(float size, bool bold, bool mono, bool italic) {
  FontLibrary* fonts = FontLibrary::current();
  ImFont* f = fonts ? fonts->get(size, bold, mono, italic) : nullptr;
  ImGui::PushFont(f ? f : ImGui::GetFont());
}

void pop_font() { ImGui::PopFont(); }

void begin_frame(const FrameStyle& points) {
  // Margins and corners at the content scale; outlines stay one pixel wide.
  FrameStyle style = points;
  style.margin = Margin{scaled(points.margin.left), scaled(points.margin.right), scaled(points.margin.top),
                        scaled(points.margin.bottom)};
  style.radius = scaled(points.radius);
  auto f = std::make_unique<OpenFrame>();
  f->style = style;
  f->list = ImGui::GetWindowDrawList();
  // Content goes to the upper channel; the fill is drawn below it once its size is known.
  f->splitter.Split(f->list, 2);
  f->splitter.SetCurrentChannel(f->list, 1);
  f->start = ImGui::GetCursorScreenPos();
  // The right margin narrows the space the content may take.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  f->saved_content_max = w->ContentRegionRect.Max.x;
  f->saved_work_max = w->WorkRect.Max.x;
  w->ContentRegionRect.Max.x -= style.margin.right;
  w->WorkRect.Max.x -= style.margin.right;
  ImGui::SetCursorScreenPos(ImVec2(f->start.x + style.margin.left, f->start.y + style.margin.top));
  ImGui::BeginGroup();
  open_frames().push_back(std::move(f));
}

void end_frame() {
  auto& frames = open_frames();
  if (frames.empty()) return;
  std::unique_ptr<OpenFrame> f = std::move(frames.back());
  frames.pop_back();
  const FrameStyle& s = f->style;
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImVec2 max(inner_max.x + s.margin.right, inner_max.y + s.margin.bottom);
  if (s.fill_width) max.x = std::max(max.x, w->WorkRect.Max.x + s.margin.right);
  w->ContentRegionRect.Max.x = f->saved_content_max;
  w->WorkRect.Max.x = f->saved_work_max;
  f->splitter.SetCurrentChannel(f->list, 0);
  f->list->AddRectFilled(f->start, max, to_u32(s.fill), s.radius);
  if (s.stroke_width > 0) {
    const float h = s.stroke_width / 2;
    f->list->AddRect(ImVec2(f->start.x + h, f->start.y + h), ImVec2(max.x - h, max.y - h), to_u32(s.stroke),
                     s.radius, 0, s.stroke_width);
  }
  f->splitter.Merge(f->list);
  // Reserve the whole frame, margins included, in the layout.
  ImGui::SetCursorScreenPos(f->start);
  ImGui::Dummy(ImVec2(max.x - f->start.x, max.y - f->start.y));
}

void paint_text(ImVec2 pos, Rgba color, std::string_view text) {
  ImGui::GetWindowDrawList()->AddText(pos, to_u32(color), text.data(), text.data() + text.size());
  if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogRenderedText(&pos, text.data(), text.data() + text.size());
}

void draw_pill(std::string_view text, Rgba fill, Rgba text_color) {
  push_font(11.5f, true);
  FontLibrary* fonts = FontLibrary::current();
  const std::string_view t = fonts ? fonts->prepare(text) : text;
  const ImVec2 ts = ImGui::CalcTextSize(t.data(), t.data() + t.size());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(ts.x + scaled(16), ts.y + scaled(4));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), to_u32(fill), size.y / 2);
  paint_text(ImVec2(pos.x + scaled(8), pos.y + scaled(2)), text_color, t);
  ImGui::Dummy(size);
  pop_font();
}

float state_line_height(float text_size, float spinner_size) {
  push_font(11.5f, true);
  const float pill = ImGui::GetTextLineHeight() + scaled(4);
  pop_font();
  push_font(text_size);
  const float text = ImGui::GetTextLineHeight();
  pop_font();
  return std::max({pill, text, scaled(spinner_size)});
}

bool styled_button(const char* label, Rgba fill, Rgba outline, ImVec2 min_size, bool enabled) {
  push_font(kTextSizes.button, true);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(kWhite));
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(fill));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(outline));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, scaled(7.f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.f);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label, min_size);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  pop_font();
  return clicked && enabled;
}

void styled_text(std::string_view text, float size, Rgba color, bool bold) {
  push_font(size, bold);
  colored_text(text, color);
  pop_font();
}

void styled_text_wrapped(std::string_view text, float size, Rgba color, bool bold, bool mono, bool italic) {
  push_font(size, bold, mono, italic);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  text_outside_wrapped(text);
  ImGui::PopStyleColor();
  pop_font();
}

void colored_text(std::string_view text, Rgba color) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  text_outside(text);
  ImGui::PopStyleColor();
}

void hover_text(std::string_view text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  // About 36 characters of the body text a line, and never wider than the window.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = ImGui::GetIO().DisplaySize.x - 2 * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
  ImGui::PushTextWrapPos(std::max(ImGui::GetFontSize() * 6, std::min(ImGui::GetFontSize() * 36, room)));
  text_outside(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

namespace {

constexpr std::string_view kEllipsis = "\u2026";
// No line holds more characters than this (the narrowest glyphs across the widest screen):
// what follows them in a long text is never prepared, measured or laid out.
constexpr size_t kMostLineChars = 2048;
// The hover of a cut text shows this much of it at most.
constexpr size_t kMostHoverChars = 1000;

// The hover of a text shown cut: its start, as much as a hover holds.
void hover_cut_text(std::string_view text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  hover_text(held_text(text, kMostHoverChars));
}

// Outside text readied for drawing (see FontLibrary::prepare), with the ellipsis known to
// the fonts; a copy, since the library's view lasts until its next call.
std::string prepared(std::string_view text) {
  FontLibrary* fonts = FontLibrary::current();
  if (!fonts) return std::string(text);
  fonts->note(U'\u2026');
  return std::string(fonts->prepare(text));
}

float current_width(std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; }

}  // namespace

std::string fit_text_to_width(std::string_view text, float width,
                              const std::function<float(std::string_view)>& measure) {
  const std::string_view line = leading_chars(text, kMostLineChars);
  if (line.size() == text.size() && measure(text) <= width) return std::string(text);
  // The longest prefix of whole characters that fits with the ellipsis (widths grow with
  // the prefix, so a binary search over the character ends finds it).
  std::vector<size_t> ends;
  for (size_t i = 1; i <= line.size(); ++i)
    if (i == line.size() || (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ends.push_back(i);
  size_t lo = 0, hi = ends.size();  // ends[0, lo) fit; ends[hi, ...) do not
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (measure(std::string(text.substr(0, ends[mid])) + std::string(kEllipsis)) <= width) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  size_t fit = lo == 0 ? 0 : ends[lo - 1];
  // Back to the end of a word, unless the first word alone is too long.
  if (fit < text.size() && text[fit] != ' ') {
    const size_t space = text.substr(0, fit).find_last_of(' ');
    if (space != std::string_view::npos) fit = space;
  }
  while (fit > 0 && text[fit - 1] == ' ') --fit;
  return std::string(text.substr(0, fit)) + std::string(kEllipsis);
}

bool fitted_text(std::string_view text, float width) {
  const std::string_view part = leading_chars(text, kMostLineChars);
  const bool more = part.size() < text.size();
  const std::string t = prepared(part);
  if (width < 0) width = ImGui::GetContentRegionAvail().x;
  std::string shown = fit_text_to_width(t, width, current_width);
  if (more && shown == t) shown += kEllipsis;
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  const bool cut = shown != t;
  if (cut) hover_cut_text(text);
  return cut;
}

bool fitted_styled_text(std::string_view text, float size, Rgba color, bool bold, float width) {
  push_font(size, bold);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  const bool cut = fitted_text(text, width);
  ImGui::PopStyleColor();
  pop_font();
  return cut;
}

namespace {

struct WrappedLines {
  std::string text;  // the lines, joined by line feeds
  int count = 0;
  bool cut = false;
};

// Readied text laid out as the toolkit wraps it, on at most `lines` lines of that width in
// the current font; the last one cut with an ellipsis when more would follow (`more`: the
// text goes on after `t`).
WrappedLines wrap_to_lines(const std::string& t, int lines, float width, bool more) {
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const char* s = t.data();
  const char* end = t.data() + t.size();
  WrappedLines out;
  for (int line = 0; line < lines && s < end; ++line) {
    const char* eol = font->CalcWordWrapPositionA(scale, s, end, width);
    if (eol == s) eol += std::max(1, ImTextCountUtf8BytesFromChar(s, end));
    const char* next = eol;
    while (next < end && (*next == ' ' || *next == '\t')) ++next;
    if (next < end && *next == '\n') ++next;
    if (!out.text.empty()) out.text += '\n';
    ++out.count;
    if (line == lines - 1 && (next < end || more)) {
      std::string rest(s, end);
      std::replace(rest.begin(), rest.end(), '\n', ' ');
      std::string last = fit_text_to_width(rest, width, current_width);
      if (more && last == rest) last += kEllipsis;
      out.text += last;
      out.cut = true;
      break;
    }
    out.text.append(s, eol);
    s = next;
  }
  if (more && !out.cut) {
    out.text += kEllipsis;
    out.cut = true;
  }
  out.count = std::max(out.count, 1);  // an empty text still takes its line
  return out;
}

// As much of a text as `lines` lines can hold, and whether more follows.
std::pair<std::string_view, bool> lines_part(std::string_view text, int lines) {
  const std::string_view part = leading_chars(text, size_t(std::max(lines, 1)) * kMostLineChars);
  return {part, part.size() < text.size()};
}

}  // namespace

bool wrapped_text_lines(std::string_view text, int lines) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float wrap_pos = w->DC.TextWrapPos;
  const float width =
      std::max(1.f, ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), wrap_pos < 0 ? 0.f : wrap_pos));
  const auto [part, more] = lines_part(text, lines);
  const WrappedLines laid = wrap_to_lines(prepared(part), lines, width, more);
  ImGui::TextUnformatted(laid.text.data(), laid.text.data() + laid.text.size());
  if (laid.cut) hover_cut_text(text);
  return laid.cut;
}

int wrapped_line_count(std::string_view text, int lines, float width) {
  const auto [part, more] = lines_part(text, lines);
  return wrap_to_lines(prepared(part), lines, std::max(1.f, width), more).count;
}

void spinner_at(ImVec2 pos, float size, Rgba color) {
  const float r = size / 2 - scaled(1.5f);
  const ImVec2 c(pos.x + size / 2, pos.y + size / 2);
  const float start = float(ImGui::GetTime()) * 6.f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathClear();
  for (int i = 0; i <= 24; ++i) {
    const float a = start + float(i) / 24.f * 4.7f;
    dl->PathLineTo(ImVec2(c.x + std::cos(a) * r, c.y + std::sin(a) * r));
  }
  dl->PathStroke(to_u32(color), 0, scaled(2.f));
}

void spinner(float size, Rgba color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  spinner_at(pos, size, color);
}

void spinner_in_line(float size, Rgba color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  ImGui::Dummy(ImVec2(size, h));
  spinner_at(ImVec2(pos.x, pos.y + (h - size) / 2), size, color);
}

void spinner_beside_last_item(float size, Rgba color) {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  spinner_at(ImVec2(max.x + ImGui::GetStyle().ItemSpacing.x, min.y + (max.y - min.y - size) / 2), size, color);
}

float measure_text(std::string_view text, float size, bool bold, bool mono) {
  push_font(size, bold, mono);
  FontLibrary* fonts = FontLibrary::current();
  const std::string_view t = fonts ? fonts->prepare(text) : text;
  const float w = ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
  pop_font();
  return w;
}

float pill_width(std::string_view text) { return measure_text(text, 11.5f, true) + scaled(16); }

float button_width(std::string_view label) {
  return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x + ImGui::GetStyle().FramePadding.x * 2;
}

namespace {

int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(size_t(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

// ImGui edits the string in place and tells its new length from its own count of the bytes
// it read when the edit began; bytes that are no UTF-8 are read as U+FFFD of another length,
// so that count would be wrong (the string cut short, or padded with NULs). The field is
// given only valid UTF-8, and after an edit the string ends where its text ends.
template <class Edit>
bool edit_string(std::string& value, Edit edit) {
  if (!is_valid_utf8(value)) value = utf8_lossy(value);
  if (FontLibrary* fonts = FontLibrary::current()) fonts->note_text(value);
  const bool changed = edit(value.data(), value.capacity() + 1);
  if (changed) value.resize(std::char_traits<char>::length(value.c_str()));
  return changed;
}

}  // namespace

bool input_text(const char* id, std::string& value, const char* hint, ImGuiInputTextFlags flags) {
  flags |= ImGuiInputTextFlags_CallbackResize;
  // The buffer ImGui edits is the string itself, kept one byte longer for the terminator.
  return edit_string(value, [&](char* buf, size_t size) {
    return ImGui::InputTextWithHint(id, hint ? hint : "", buf, size, flags, resize_string, &value);
  });
}

bool input_lines(const char* id, std::string& value, int rows, const char* hint, float width,
                 ImGuiInputTextFlags flags) {
  const float height = ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2;
  const bool changed = edit_string(value, [&](char* buf, size_t size) {
    return ImGui::InputTextMultiline(id, buf, size, ImVec2(width, height), flags | ImGuiInputTextFlags_CallbackResize,
                                     resize_string, &value);
  });
  if (hint && value.empty() && !ImGui::IsItemActive()) {
    const ImVec2 at = ImGui::GetItemRectMin();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
  }
  return changed;
}

bool enter_pressed() {
  for (ImGuiKey k : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
    const int index = ImGui::GetKeyIndex(k);
    if (index >= 0 && ImGui::IsKeyPressed(index, false)) return true;
  }
  return false;
}

float combo_width(float least, float widest_choice) {
  return std::max(least, widest_choice + ImGui::GetFrameHeight() + ImGui::GetStyle().FramePadding.x * 2);
}

float widest_text(std::initializer_list<std::string_view> texts) {
  float w = 0;
  for (std::string_view t : texts) w = std::max(w, ImGui::CalcTextSize(t.data(), t.data() + t.size()).x);
  return w;
}

float widest_button(std::initializer_list<std::string_view> labels) {
  float w = 0;
  for (std::string_view l : labels) w = std::max(w, button_width(l));
  return w;
}

void place_at_right(float width) {
  const float right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
  const float last = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
  if (last + width <= right) {
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(right - width, at.y));
  } else {
    ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, right - width), ImGui::GetCursorScreenPos().y));
  }
}

bool begin_scroll_area(const char* id, ImVec2 size) {
  // Whether it can scroll in this frame (the toolkit sizes the content from the last one),
  // kept in the parent window's state storage.
  const ImGuiID child = ImGui::GetCurrentWindow()->GetID(id);
  const bool scrollable = ImGui::GetStateStorage()->GetBool(child, false);
  constexpr ImGuiCol kGrab[] = {ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ScrollbarGrabActive};
  if (!scrollable)
    for (ImGuiCol c : kGrab) ImGui::PushStyleColor(c, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(id, size, false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  if (!scrollable) ImGui::PopStyleColor(int(std::size(kGrab)));
  return open;
}

void end_scroll_area() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImGuiID child = w->ChildId;
  // What the toolkit will take as the content's height in the next frame.
  const float content = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
  const bool scrollable = content + w->WindowPadding.y * 2 > w->InnerRect.GetHeight() + 0.5f;
  ImGui::EndChild();
  ImGui::GetStateStorage()->SetBool(child, scrollable);
}

void fixed_height(float height, const std::function<void()>& draw) {
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  ImGui::SetCursorPos(at);
  ImGui::Dummy(ImVec2(0, height));
}

void add_space(float points) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + scaled(points) - ImGui::GetStyle().ItemSpacing.y);
}

void keep_room(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

FlowRow::FlowRow() : FlowRow(ImGui::GetCurrentWindow()->ContentRegionRect.Max.x) {}

FlowRow::FlowRow(float right) : left_(ImGui::GetCursorScreenPos().x), right_(right) {}

void FlowRow::next(float width, float gap) {
  if (!first_) {
    const float g = gap < 0 ? ImGui::GetStyle().ItemSpacing.x : gap;
    if (ImGui::GetItemRectMax().x + g + width <= right_) ImGui::SameLine(0, g);
  }
  first_ = false;
}

float checkbox_width(std::string_view label) {
  const ImGuiStyle& s = ImGui::GetStyle();
  return ImGui::GetFrameHeight() + s.ItemInnerSpacing.x +
         ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x;
}

void flow_text(FlowRow& row, std::string_view text, float size, Rgba color, bool bold) {
  const float line = std::max(1.f, row.line_width());
  row.next(std::min(measure_text(text, size, bold), line));
  push_font(size, bold);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  fitted_text(text, line);
  ImGui::PopStyleColor();
  pop_font();
}

HeaderFlow::HeaderFlow(float first_limit, float right)
    : limit_(first_limit), right_(right), line_y_(ImGui::GetCursorPosY()) {}

void HeaderFlow::next(float width, float height) {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  if (!first_) {
    const float after = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX() + gap;
    if (after + width <= limit_) {
      ImGui::SameLine(0, gap);
    } else {
      limit_ = right_;
      line_y_ = ImGui::GetCursorPosY();
    }
  }
  first_ = false;
  ImGui::SetCursorPosY(line_y_ + std::max(0.f, (ImGui::GetFrameHeight() - height) / 2));
}

std::string format_elapsed(uint64_t s) {
  const uint64_t h = s / 3600, m = (s % 3600) / 60, x = s % 60;
  if (s > 3599) return fmt::format("{}h {:02}m", h, m);
  if (s >= 60) return fmt::format("{}m {:02}s", m, x);
  return fmt::format("{}s", x);
}

std::string format_percent(double value) {
  // nearbyint follows the default rounding mode: half to even.
  return fmt::format("{:.0f}%", std::nearbyint(value * 100.0));
}

}  // namespace vm
