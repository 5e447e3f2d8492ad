#pragma once
// The fonts of the window: a Unicode sans-serif (Segoe UI on Windows, DejaVu Sans or Noto
// elsewhere), its bold and italic faces and a monospace face, baked at each size the screens ask for.
// Characters of outside text (titles, channels, queries) that the atlas lacks are collected
// while drawing and added between frames from fallback fonts of the system (CJK, Arabic,
// emoji ...), at their own code points, so text fields draw them as well.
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
#include <vector>

namespace vm {

struct FontKey {
  float size = 14.f;
  bool bold = false;
  bool mono = false;
  bool italic = false;
  auto operator<=>(const FontKey&) const = default;
};

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Whether a readable primary font was found (else ImGui's own font stands in).
  bool has_system_font() const { return !primary_.empty(); }

  // Clears the atlas and bakes every requested font with every character seen so far.
  // Call before the first frame and, when rebuild_pending(), between frames; the renderer
  // must then upload the atlas again (the result says whether it changed). Sets the body
  // font (14) as ImGui's default.
  bool build(ImFontAtlas& atlas);
  bool rebuild_pending() const { return rebuild_pending_; }
  // Called whenever a rebuild is queued while drawing, so that the window asks for the
  // frame that shows the rebuilt atlas instead of waiting for the next input.
  void set_on_rebuild_queued(std::function<void()> ask_for_frame) { on_rebuild_queued_ = std::move(ask_for_frame); }

  // The content scale the fonts are baked at (sizes stay in points): a change queues a
  // rebuild at the new pixel sizes.
  void set_scale(float scale);
  float scale() const { return scale_; }

  // The baked font of that size (in points) and style. A size not baked yet is requested for the
  // next build and the nearest baked one stands in until then. Valid for this frame only.
  ImFont* get(float size, bool bold = false, bool mono = false, bool italic = false);

  // Readies outside text for drawing: notes characters the atlas lacks (invisible joiners
  // and selectors, and invalid bytes, are dropped or replaced). The view stays valid until
  // the next call.
  std::string_view prepare(std::string_view utf8);
  // Notes one typed character, or the characters of a field's text (drawn by ImGui as
  // they are).
  void note(char32_t cp);
  void note_text(std::string_view utf8);

  // For tests: whether the atlas holds a glyph for the character, and whether no font of
  // the system has it.
  bool covers(char32_t cp) const;
  bool known_missing(char32_t cp) const;

  // The library that the drawing helpers of this thread use; set by the newest
  // GuiContext and by update().
  static FontLibrary* current();
  static void set_current(FontLibrary* fonts);

 public:
  struct Face;

 private:
  struct Source;
  struct Slot;

  void discover();
  Source* add_source(const std::filesystem::path& path, int index);
  Face* face_of(Source& s);
  Face* bold_face_of(Source& s);
  const std::vector<uint8_t>* data_of(const std::filesystem::path& path);
  Source* find_source_for(char32_t cp);
  bool resolve_pending();
  bool need(char32_t cp);
  void queue_rebuild();

  std::filesystem::path primary_, primary_bold_, primary_italic_, mono_;
  std::vector<std::unique_ptr<Source>> sources_;          // primary, then fallbacks by preference
  std::unique_ptr<Source> bold_src_, italic_src_, mono_src_;
  std::vector<std::filesystem::path> unscanned_;          // other font files, opened lazily
  std::map<std::filesystem::path, std::vector<uint8_t>> data_;
  void* ft_library_ = nullptr;

  std::vector<FontKey> keys_;
  std::map<FontKey, ImFont*> baked_;
  bool rebuild_pending_ = true;
  std::function<void()> on_rebuild_queued_;
  bool built_ = false;
  bool keys_added_ = false;
  float scale_ = 1.f;
  float built_scale_ = 1.f;

  std::bitset<0x10000> covered_;                   // in the atlas
  std::bitset<0x10000> missing_;                   // no font has it
  std::vector<char32_t> pending_;                  // seen, not yet looked up
  std::bitset<0x10000> pending_set_;
  std::unordered_map<char32_t, Source*> assigned_;  // BMP characters from fallbacks
  std::unordered_map<char32_t, size_t> slot_of_;     // beyond U+FFFF -> its place in slots_
  std::vector<Slot> slots_;
  std::unordered_map<char32_t, bool> wide_missing_;  // beyond U+FFFF with no font
  std::string scratch_;
  std::vector<std::vector<ImWchar>> ranges_;  // kept alive for the atlas
};

// Draws outside text (titles, channel names, server messages ...) as it is: never as a
// format string, with its characters added to the fonts.
void text_outside(std::string_view text);
// The same, wrapped at the available width.
void text_outside_wrapped(std::string_view text);

}  // namespace vm
