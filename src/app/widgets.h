#pragma once
// Pieces every tab draws with: framed areas (cards, banners), pills, coloured buttons,
// styled text, hover texts and the number formatters.
#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/theme.h"

namespace vm {

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margin all(float m) { return {m, m, m, m}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
};

struct FrameStyle {
  Rgba fill{};
  Rgba stroke{};
  float stroke_width = 0;  // 0: no outline
  Margin margin{};
  float radius = 0;
  bool fill_width = false;  // stretch to the available width
};

// A card: fill 2, 1-point outline 5, margin 14, radius 10, as wide as the space.
FrameStyle card_style(const Palette& p);

// A framed area around what is drawn between the two calls (they nest).
void begin_frame(const FrameStyle& style);
void end_frame();

// Text painted straight onto the window (badges, cells), also given to ImGui's log so that
// what a frame shows can be read back as text.
void paint_text(ImVec2 pos, Rgba color, std::string_view text);

// A small fully rounded badge: 11.5-point bold text on the fill.
void draw_pill(std::string_view text, Rgba fill, Rgba text_color);
// The height of a line that shows a check's state, whichever it shows: a pill, a text of
// `text_size` points or a spinner of `spinner_size`.
float state_line_height(float text_size, float spinner_size);

// A button with a white bold label, the fill and a 1-point outline; true when clicked.
// The label is the widget id as well ("Text##id" keeps repeated labels apart).
bool styled_button(const char* label, Rgba fill, Rgba outline, ImVec2 min_size = ImVec2(0, 0),
                   bool enabled = true);

// Text in a size, weight and colour; outside text is safe here (never a format string).
void styled_text(std::string_view text, float size, Rgba color, bool bold = false);
// The same, wrapped at the end of the region.
void styled_text_wrapped(std::string_view text, float size, Rgba color, bool bold = false, bool mono = false,
                         bool italic = false);
// The same with the current font.
void colored_text(std::string_view text, Rgba color);
// A hover text for the last widget, wrapped at a readable width that fits the window.
void hover_text(std::string_view text);

// Long outside text kept to its place: cut with an ellipsis where it would run past it,
// the text then shown on hover (its first thousand characters). Only as much of a text as
// its lines can hold is read each frame, however long it is.
//
// The text as it fits a width on one line: whole, or cut after its last word that fits
// with an ellipsis (within a word only when the first word alone is too wide).
std::string fit_text_to_width(std::string_view text, float width,
                              const std::function<float(std::string_view)>& measure);
// Outside text on one line within `width` (negative: to the end of the region) in the
// current font; true when it was cut.
bool fitted_text(std::string_view text, float width = -1.f);
// The same in a size, weight and colour.
bool fitted_styled_text(std::string_view text, float size, Rgba color, bool bold = false, float width = -1.f);
// Outside text wrapped at the wrap position (the end of the region when none is pushed) on
// at most `lines` lines, the last one cut with an ellipsis when more would follow; true
// when it was cut.
bool wrapped_text_lines(std::string_view text, int lines);
// How many lines wrapped_text_lines draws the text on at that width, in the current font.
int wrapped_line_count(std::string_view text, int lines, float width);
// A small turning arc, for work in flight (size in pixels: scaled() for points).
void spinner(float size, Rgba color);
// A spinner on a line of standard-height widgets: it takes the line's height and turns in its
// middle, so the line is no taller with it than without it (an item moved down inside a line
// would carry the line's bottom down with it).
void spinner_in_line(float size, Rgba color);
// The spinner drawn with its top left at `pos`, taking no room in the layout.
void spinner_at(ImVec2 pos, float size, Rgba color);
// The same arc just right of the last item and centred on its height, drawn only: it takes
// no room, so nothing around moves when it comes and goes (the caller keeps its width free).
void spinner_beside_last_item(float size, Rgba color);

// "{}s", "{}m {:02}s" or "{}h {:02}m".
std::string format_elapsed(uint64_t seconds);
// The value times 100, rounded half to even, and "%".
std::string format_percent(double value);

// Pushes the font of that size and style for the next widgets.
void push_font(float size, bool bold = false, bool mono = false, bool italic = false);
void pop_font();

// The width of a text in that size and style (outside text measured as it is drawn).
float measure_text(std::string_view text, float size, bool bold = false, bool mono = false);
// The width of a pill with that text.
float pill_width(std::string_view text);
// The width of a plain button with that label (its shown text: what comes before any "##")
// in the current font.
float button_width(std::string_view label);

// A single-line text field bound to a string, with an optional hint; the id is fixed text
// (never outside text). True when the text changed.
bool input_text(const char* id, std::string& value, const char* hint = nullptr, ImGuiInputTextFlags flags = 0);
// A box for several lines, `rows` lines high and full width unless given one, with a hint
// (if any) painted while it is empty and not being edited (multi-line fields have none of
// their own). True when the text changed. Every text field bound to a string goes through
// these two, so that its string always holds exactly the text shown.
bool input_lines(const char* id, std::string& value, int rows, const char* hint, float width = -FLT_MIN,
                 ImGuiInputTextFlags flags = 0);
// Whether an Enter key (main or keypad) went down in this frame.
bool enter_pressed();

// The width of a combo box that shows a choice of that text width whole: the text, the
// padding on both sides and the toolkit's arrow (a square of the box's height); at least
// `least` (pixels) and in the current font, like its argument.
float combo_width(float least, float widest_choice);
// The widest of the texts in the current font.
float widest_text(std::initializer_list<std::string_view> texts);
// The width of a button as wide as the widest of its labels: a button whose label changes
// with the state keeps one width, so a press moves neither it nor what follows it.
float widest_button(std::initializer_list<std::string_view> labels);

// Places the next item of that width against the right edge: on the current line when it
// fits there, else at the start of a new line.
void place_at_right(float width);

// A vertical scroll area (a child window) whose scrollbar always has its room: nothing in
// it moves sideways or changes width when its content comes to need the bar or stops
// needing it. The bar is drawn only while there is something to scroll. Call
// end_scroll_area whatever the first returns.
bool begin_scroll_area(const char* id, ImVec2 size = ImVec2(0, 0));
void end_scroll_area();

// What `draw` lays out, on a line of that height (pixels) whatever it takes up to it: a
// line whose content changes with the state (a spinner and a text, then pills) keeps what
// follows it in place.
void fixed_height(float height, const std::function<void()>& draw);

// Exactly this many points of vertical room between the last item and the next one.
void add_space(float points);
// The room of items not drawn (a list's cards far from its view), `height` pixels: the cursor
// moves on as far as they would have taken it and the content ends where they would have
// ended it, so a card's place and the list's height are the same drawn or not.
void keep_room(float height);

// Items laid left to right that start a new line when the next one would not fit.
class FlowRow {
 public:
  FlowRow();
  // Lines that end at `right` (screen x) instead of the region's end.
  explicit FlowRow(float right);
  // Before each item of that width: stays on the line when it fits.
  void next(float width, float gap = -1.f);
  // The width of a whole line, from where the row began to its end.
  float line_width() const { return right_ - left_; }

 private:
  bool first_ = true;
  float left_ = 0.f;
  float right_ = 0.f;
};

// The width of a checkbox with its label, in the current font.
float checkbox_width(std::string_view label);

// Text of a size and colour on a flow row: on the current line when it fits, else on the
// next; a text wider than a whole line is cut there with an ellipsis, whole on hover.
void flow_text(FlowRow& row, std::string_view text, float size, Rgba color, bool bold = false);

// Items laid left to right on lines of the standard widget height, each vertically centred.
// The first line stops short of `first_limit` (the buttons at its right end), the next ones
// run to `right`; both in the window's content coordinates.
class HeaderFlow {
 public:
  HeaderFlow(float first_limit, float right);
  // Before an item of that width and height.
  void next(float width, float height);

 private:
  float limit_, right_, line_y_;
  bool first_ = true;
};

}  // namespace vm
