#pragma once
// The fonts of the window: a Unicode sans-serif (Segoe UI on Windows, DejaVu Sans or Noto
// elsewhere), its bold and italic faces and a monospace face, at each size the screens ask for.
// Characters of outside text (titles, channels, queries) that the atlas lacks are collected
// while drawing, at the size and style they are drawn in, and added between frames from the
// main faces or fallback fonts of the system (CJK, Arabic, emoji ...), at their own code
// points, so text fields draw them as well.
// The atlas is one texture of bounded size: it holds the characters drawn recently; when it
// is full the ones drawn longest ago make room, and come back when they are drawn again.
#include <imgui.h>

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vm {

struct FontKey {
  float size = 14.f;
  bool bold = false;
  bool mono = false;
  bool italic = false;
  auto operator<=>(const FontKey&) const = default;
};

// What a build changed in the atlas's pixels, for the renderer's copy of them.
struct AtlasChange {
  bool whole = false;              // a new texture: its size or the place of its glyphs changed
  int first_row = 0, end_row = 0;  // else new glyphs in these rows only
  explicit operator bool() const { return whole || end_row > first_row; }
};

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Whether a readable primary font was found (else ImGui's own font stands in).
  bool has_system_font() const { return !primary_.empty(); }

  // Bakes what was asked for since the last build: new sizes, and characters drawn that the
  // atlas lacks. Call before the first frame and, when rebuild_pending(), between frames; the
  // renderer then copies what changed (the whole texture, or only some rows). Sets the body
  // font (14) as ImGui's default.
  AtlasChange build(ImFontAtlas& atlas);
  bool rebuild_pending() const { return rebuild_pending_; }
  // Called whenever a rebuild is queued while drawing, so that the window asks for the
  // frame that shows the rebuilt atlas instead of waiting for the next input.
  void set_on_rebuild_queued(std::function<void()> ask_for_frame) { on_rebuild_queued_ = std::move(ask_for_frame); }

  // The content scale the fonts are baked at (sizes stay in points): a change queues a
  // rebuild at the new pixel sizes.
  void set_scale(float scale);
  float scale() const { return scale_; }

  // The largest texture the renderer takes (width and height, in pixels): the atlas never
  // grows past it. A smaller one than the atlas has queues a rebuild.
  void set_texture_limit(int pixels);

  // The baked font of that size (in points) and style. A size not baked yet is requested for the
  // next build and the nearest baked one stands in until then. Valid for this frame only.
  ImFont* get(float size, bool bold = false, bool mono = false, bool italic = false);

  // Readies outside text for drawing in the current font: notes characters the atlas lacks
  // at that font's size and style (invisible joiners and selectors, and invalid bytes, are
  // dropped or replaced). The view stays valid until the next call.
  std::string_view prepare(std::string_view utf8);
  // Notes one typed character, or the characters of a field's text (drawn by ImGui as
  // they are), in the current font.
  void note(char32_t cp);
  void note_text(std::string_view utf8);

  // For tests: whether the atlas holds a glyph for the character (at any size, or at that
  // one), and whether no font of the system has it.
  bool covers(char32_t cp) const;
  bool covers(char32_t cp, const FontKey& key) const;
  bool known_missing(char32_t cp) const;

  // The library that the drawing helpers of this thread use; set by the newest
  // GuiContext and by update().
  static FontLibrary* current();
  static void set_current(FontLibrary* fonts);

 public:
  struct Face;
  struct Bitmap;

 private:
  struct Source;
  struct Glyph;
  class Packer;

  void discover();
  Source* add_source(const std::filesystem::path& path, int index);
  Face* face_of(Source& s);
  Face* bold_face_of(Source& s);
  const std::vector<uint8_t>* data_of(const std::filesystem::path& path);
  Source* find_source_for(char32_t cp);
  Source* main_source(const FontKey& key);
  void resolve_pending();
  bool need(char32_t cp);
  uint16_t drawing_key();
  void queue_rebuild();
  uint32_t add_glyph(char32_t cp, uint16_t key, bool pinned);
  void drop_glyph(uint32_t index);
  void want_base(uint16_t key);
  bool can_let_go(uint32_t drawn) const;
  int most_side() const;
  float em_ratio();
  bool render(const Glyph& g, Bitmap& out);
  void build_shells(ImFontAtlas& atlas, int width, int region_rows);
  void list_glyphs(ImFontAtlas& atlas, uint16_t key, const std::vector<uint32_t>& glyphs, bool whole);

  std::filesystem::path primary_, primary_bold_, primary_italic_, mono_;
  std::vector<std::unique_ptr<Source>> sources_;          // primary, then fallbacks by preference
  std::unique_ptr<Source> bold_src_, italic_src_, mono_src_;
  std::vector<std::filesystem::path> unscanned_;          // other font files, opened lazily
  std::map<std::filesystem::path, std::vector<uint8_t>> data_;
  void* ft_library_ = nullptr;

  std::vector<FontKey> keys_;
  std::vector<ImFont*> fonts_;                        // by key, as last built
  std::vector<std::vector<ImFontGlyph>> own_glyphs_;  // by key: what ImGui baked itself
  std::map<FontKey, ImFont*> baked_;
  bool rebuild_pending_ = true;
  std::function<void()> on_rebuild_queued_;
  bool built_ = false;
  bool keys_added_ = false;
  float scale_ = 1.f;
  float built_scale_ = 1.f;
  int texture_limit_ = 0;              // 0 until the renderer tells
  const ImFont* last_font_ = nullptr;  // the font of the last note, and its key
  uint16_t last_key_ = 0;

  // The glyphs: one per character and font (size and style) drawn, in the atlas or wanted
  // there at the next build. Only a build changes what the fonts hold.
  std::vector<Glyph> glyphs_;
  std::vector<uint32_t> free_glyphs_;
  std::unordered_map<uint64_t, uint32_t> glyph_of_;  // key << 32 | character
  std::vector<uint32_t> wanted_;
  uint32_t epoch_ = 1;    // counts builds; a glyph notes the last one it was drawn before
  bool stalled_ = false;  // the last build had no room for what was drawn: no more frames for it
  std::unique_ptr<Packer> packer_;
  int region_rect_ = -1;  // the atlas's custom rectangle the glyphs live in
  int region_rows_ = 0;

  std::bitset<0x10000> missing_;                    // no font has it
  std::unordered_set<char32_t> wide_missing_;       // beyond U+FFFF with no font
  std::vector<char32_t> unresolved_;                // drawn, not yet looked up
  std::unordered_map<char32_t, Source*> assigned_;  // the font each character comes from
  std::string scratch_;
};

// Draws outside text (titles, channel names, server messages ...) as it is: never as a
// format string, with its characters added to the fonts.
void text_outside(std::string_view text);
// The same, wrapped at the available width.
void text_outside_wrapped(std::string_view text);

}  // namespace vm
