#include "app/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <imgui_freetype.h>
#include <stb/stb_rect_pack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/paths.h"

namespace vm {
namespace fs = std::filesystem;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The atlas's side, in pixels: never more than the renderer takes, nor than ImGui packs its
// atlas within, nor than 2048 points (some twice what a window full of text draws); never
// less than ImGui's own pieces need (every OpenGL 3 driver takes 1024).
constexpr int kToolkitMostSide = 32 * 1024;
constexpr float kMostSidePoints = 2048;
constexpr int kLeastSide = 256;
// Rows of the atlas below the glyphs, for ImGui's own pieces (lines, the mouse cursors).
constexpr int kToolkitRows = 128;
// Pixels between glyphs, so that filtering never reads a neighbour.
constexpr int kPadding = 1;
// The character every font shows for one it lacks.
constexpr ImWchar kFallback = '?';

// What every font holds from the start: the program's own texts are ASCII, Latin-1 and a
// few punctuation marks; everything else arrives with outside text.
constexpr ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2018, 0x201D, 0x2022, 0x2022,
                                   0x2026, 0x2026, 0x2190, 0x2193, 0x2713, 0x2713, 0x2717, 0x2717,
                                   0x25B2, 0x25B2, 0x25BC, 0x25BC, 0};

// The sizes the shell, the sign-in screen and the Search tab (the screens a start shows)
// draw with, baked before the first frame so that it needs no rebake: a start shows one
// look from its first frame on.
const FontKey kStartKeys[] = {
    {14, false, false},  {12, false, false},  {13.5f, false, false}, {20, false, false},
    {11.5f, false, false}, {12.5f, false, false}, {13.5f, true, false}, {11.5f, true, false},
    {12, true, false},   {14, true, false},   {16, true, false},   {20, true, false},
    {22, true, false},   {12.5f, false, true}, {13, true, false},    {15, false, false},
    {14.5f, false, false}, {19, true, false},
};

// Characters that only steer shaping or direction: ImGui draws text without either, so
// they are dropped rather than shown as boxes.
bool invisible(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0000 && cp <= 0xE007F);
}

// One UTF-8 sequence; invalid bytes give U+FFFD and advance by one.
char32_t decode(std::string_view s, size_t& i) {
  const auto b0 = uint8_t(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (uint8_t(s[i + k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) { ++i; return b0; }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    char32_t c = ((b0 & 0x1F) << 6) | (uint8_t(s[i + 1]) & 0x3F);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0F) << 12) | ((uint8_t(s[i + 1]) & 0x3F) << 6) | (uint8_t(s[i + 2]) & 0x3F);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) { i += 3; return c; }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t c = ((b0 & 0x07) << 18) | ((uint8_t(s[i + 1]) & 0x3F) << 12) |
                 ((uint8_t(s[i + 2]) & 0x3F) << 6) | (uint8_t(s[i + 3]) & 0x3F);
    if (c >= 0x10000 && c <= 0x10FFFF) { i += 4; return c; }
  }
  ++i;
  return kReplacement;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Every font file under the folders, by file name.
std::map<std::string, fs::path> list_font_files(const std::vector<fs::path>& dirs) {
  std::map<std::string, fs::path> out;
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") out.emplace(it->path().filename().string(), it->path());
    }
  }
  return out;
}

// Whether the character is one every font holds from the start (space aside, which ImGui
// bakes itself).
bool is_base(char32_t cp) {
  for (size_t i = 0; kBaseRanges[i]; i += 2)
    if (cp >= kBaseRanges[i] && cp <= kBaseRanges[i + 1]) return cp != 0x20;
  return false;
}

// The character and font a glyph is for, as one number.
uint64_t glyph_id(uint16_t key, char32_t cp) { return (uint64_t(key) << 32) | cp; }

FontLibrary* g_current = nullptr;

}  // namespace

struct FontLibrary::Face {
  FT_Face face = nullptr;
  bool color_bitmap = false;  // a colour emoji font made of fixed-size bitmaps
  // The size last asked of FreeType: glyphs are rendered by font, so each face is sized
  // once for a run of them.
  int size_type = -1;
  long size_height = -1;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

struct FontLibrary::Source {
  fs::path path;
  int index = 0;
  fs::path bold_path;  // the same family's bold file, when there is one
  std::unique_ptr<Face> face;
  bool face_failed = false;
  std::unique_ptr<Face> bold_face;
  bool bold_failed = false;
};

// One character in one font (size and style): in the atlas, or wanted there at the next
// build.
struct FontLibrary::Glyph {
  char32_t cp = 0;
  uint16_t key = 0;
  bool live = false;
  bool pinned = false;    // a base character: the program's own texts draw it without a note
  bool placed = false;    // in the atlas
  bool drawable = false;  // rendered (else the font's fallback stands for it)
  bool colored = false;
  uint32_t used = 0;      // the build before which it was last drawn
  int x = 0, y = 0;       // its pixels in the glyphs' region of the atlas
  int w = 0, h = 0;
  float left = 0, top = 0, advance = 0;  // from the pen; top: baseline to the bitmap's top
};

// A rendered glyph: straight-alpha RGBA.
struct FontLibrary::Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  float left = 0, top = 0, advance = 0;
  bool colored = false;
};

// Places glyphs in the atlas's region, lowest first, without moving the ones placed before.
class FontLibrary::Packer {
 public:
  Packer(int width, int rows) : width(width), rows(rows), nodes_(size_t(width)) {
    stbrp_init_target(&context_, width, rows, nodes_.data(), width);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  // Places what fits (was_packed tells); the lowest row any placed one reaches is kept.
  void pack(std::vector<stbrp_rect>& rects) {
    if (rects.empty()) return;
    stbrp_pack_rects(&context_, rects.data(), int(rects.size()));
    for (const stbrp_rect& r : rects)
      if (r.was_packed) bottom = std::max(bottom, r.y + r.h);
  }
  const int width, rows;
  int bottom = 0;

 private:
  std::vector<stbrp_node> nodes_;
  stbrp_context context_{};
};

FontLibrary::FontLibrary() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) == 0) ft_library_ = lib;
  keys_.assign(std::begin(kStartKeys), std::end(kStartKeys));
  discover();
  set_current(this);
}

FontLibrary::~FontLibrary() {
  sources_.clear();
  bold_src_.reset();
  italic_src_.reset();
  mono_src_.reset();
  if (ft_library_) FT_Done_FreeType(static_cast<FT_Library>(ft_library_));
  if (g_current == this) g_current = nullptr;
}

FontLibrary* FontLibrary::current() { return g_current; }
void FontLibrary::set_current(FontLibrary* fonts) { g_current = fonts; }

void FontLibrary::discover() {
  std::vector<fs::path> dirs;
  std::vector<std::string> primary, bold, italic, mono, preferred;
#ifdef _WIN32
  const auto windir = env_path("WINDIR");
  dirs.push_back((windir ? *windir : fs::path(L"C:\\Windows")) / "Fonts");
  if (const auto local = env_path("LOCALAPPDATA")) dirs.push_back(*local / "Microsoft" / "Windows" / "Fonts");
  // Tahoma last: every Windows has it, with Greek, Cyrillic, Hebrew, Arabic and Thai.
  primary = {"segoeui.ttf", "arial.ttf", "tahoma.ttf"};
  bold = {"segoeuib.ttf", "arialbd.ttf", "tahomabd.ttf"};
  italic = {"segoeuii.ttf", "ariali.ttf"};
  mono = {"consola.ttf", "cour.ttf"};
  preferred = {"seguisym.ttf", "msyh.ttc", "YuGothM.ttc", "malgun.ttf", "Nirmala.ttf", "Nirmala.ttc",
               "tahoma.ttf", "seguiemj.ttf", "seguihis.ttf"};
#else
  dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (const auto home = env_path("HOME")) {
    dirs.push_back(*home / ".local/share/fonts");
    dirs.push_back(*home / ".fonts");
  }
  primary = {"DejaVuSans.ttf", "NotoSans-Regular.ttf", "LiberationSans-Regular.ttf"};
  bold = {"DejaVuSans-Bold.ttf", "NotoSans-Bold.ttf", "LiberationSans-Bold.ttf"};
  italic = {"DejaVuSans-Oblique.ttf", "NotoSans-Italic.ttf", "LiberationSans-Italic.ttf"};
  mono = {"DejaVuSansMono.ttf", "NotoSansMono-Regular.ttf", "LiberationMono-Regular.ttf"};
  preferred = {"NotoSans-Regular.ttf",          "NotoSansCJK-Regular.ttc",
               "NotoSansArabic-Regular.ttf",    "NotoSansHebrew-Regular.ttf",
               "NotoSansDevanagari-Regular.ttf", "NotoSansThai-Regular.ttf",
               "NotoSansBengali-Regular.ttf",   "NotoSansTamil-Regular.ttf",
               "NotoSansSymbols2-Regular.ttf",  "NotoSansSymbols-Regular.ttf",
               "NotoSansMath-Regular.ttf",      "NotoColorEmoji.ttf"};
#endif
  const auto files = list_font_files(dirs);
  auto first_of = [&](const std::vector<std::string>& names) -> fs::path {
    for (const auto& n : names)
      if (auto it = files.find(n); it != files.end()) return it->second;
    return {};
  };
  primary_ = first_of(primary);
  primary_bold_ = first_of(bold);
  primary_italic_ = first_of(italic);
  mono_ = first_of(mono);
  if (primary_bold_.empty()) primary_bold_ = primary_;
  if (mono_.empty()) mono_ = primary_;

  // The primary font is looked at first for every character.
  if (!primary_.empty()) add_source(primary_, 0)->bold_path = primary_bold_;
  if (!primary_bold_.empty()) {
    bold_src_ = std::make_unique<Source>();
    bold_src_->path = primary_bold_;
  }
  // Without an italic file the regular face is slanted when it is baked.
  if (!primary_italic_.empty()) {
    italic_src_ = std::make_unique<Source>();
    italic_src_->path = primary_italic_;
  }
  if (!mono_.empty()) {
    mono_src_ = std::make_unique<Source>();
    mono_src_->path = mono_;
  }
  for (const auto& n : preferred)
    if (auto it = files.find(n); it != files.end() && it->second != primary_) add_source(it->second, 0);
  // The rest of the system's fonts are opened only when a character is still missing;
  // sans-serif faces before the others.
  for (const auto& [name, path] : files) {
    if (std::find(preferred.begin(), preferred.end(), name) != preferred.end() || path == primary_)
      continue;
    unscanned_.push_back(path);
  }
  std::stable_sort(unscanned_.begin(), unscanned_.end(), [](const fs::path& a, const fs::path& b) {
    auto rank = [](const fs::path& p) {
      const std::string n = p.filename().string();
      return (n.find("Serif") != std::string::npos ? 2 : 0) + (n.find("Regular") == std::string::npos ? 1 : 0);
    };
    return rank(a) < rank(b);
  });
}

FontLibrary::Source* FontLibrary::add_source(const fs::path& path, int index) {
  auto s = std::make_unique<Source>();
  s->path = path;
  s->index = index;
  std::string name = path.filename().string();
  if (auto at = name.find("-Regular."); at != std::string::npos) {
    fs::path b = path.parent_path() / (name.substr(0, at) + "-Bold." + name.substr(at + 9));
    std::error_code ec;
    if (fs::exists(b, ec)) s->bold_path = b;
  }
  sources_.push_back(std::move(s));
  return sources_.back().get();
}

namespace {

std::unique_ptr<FontLibrary::Face> open_face(void* lib, const fs::path& path, int index,
                                             const std::vector<uint8_t>* bytes);

#ifdef _WIN32
// FreeType opens files by narrow name through the ANSI code page; a path outside ASCII is
// read by the program and handed over as bytes instead.
bool needs_bytes(const fs::path& path) {
  for (wchar_t c : path.native())
    if (c > 0x7e) return true;
  return false;
}
#else
bool needs_bytes(const fs::path&) { return false; }
#endif

}  // namespace

FontLibrary::Face* FontLibrary::face_of(Source& s) {
  if (!s.face && !s.face_failed) {
    s.face = open_face(ft_library_, s.path, s.index, needs_bytes(s.path) ? data_of(s.path) : nullptr);
    s.face_failed = !s.face;
  }
  return s.face.get();
}

FontLibrary::Face* FontLibrary::bold_face_of(Source& s) {
  if (s.bold_path.empty()) return nullptr;
  if (!s.bold_face && !s.bold_failed) {
    s.bold_face = open_face(ft_library_, s.bold_path, s.index,
                            needs_bytes(s.bold_path) ? data_of(s.bold_path) : nullptr);
    s.bold_failed = !s.bold_face;
  }
  return s.bold_face.get();
}

namespace {

std::unique_ptr<FontLibrary::Face> open_face(void* lib, const fs::path& path, int index,
                                             const std::vector<uint8_t>* bytes) {
  FT_Face f = nullptr;
  if (!lib || (needs_bytes(path) && !bytes)) return nullptr;
  const FT_Error e =
      bytes ? FT_New_Memory_Face(static_cast<FT_Library>(lib), bytes->data(), FT_Long(bytes->size()), index, &f)
            : FT_New_Face(static_cast<FT_Library>(lib), path.string().c_str(), index, &f);
  if (e != 0) return nullptr;
  auto face = std::make_unique<FontLibrary::Face>();
  face->face = f;
  face->color_bitmap = FT_HAS_COLOR(f) && !FT_IS_SCALABLE(f);
  return face;
}

}  // namespace

const std::vector<uint8_t>* FontLibrary::data_of(const fs::path& path) {
  if (auto it = data_.find(path); it != data_.end()) return &it->second;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const auto size = in.tellg();
  if (size <= 0) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
  return &data_.emplace(path, std::move(bytes)).first->second;
}

FontLibrary::Source* FontLibrary::find_source_for(char32_t cp) {
  // Pictographs look as people expect them in colour, when a colour font has them.
  if (cp >= 0x1F000 && cp <= 0x1FAFF) {
    for (auto& s : sources_) {
      Face* f = face_of(*s);
      if (f && f->color_bitmap && FT_Get_Char_Index(f->face, cp) != 0) return s.get();
    }
  }
  for (auto& s : sources_) {
    Face* f = face_of(*s);
    if (f && FT_Get_Char_Index(f->face, cp) != 0) return s.get();
  }
  while (!unscanned_.empty()) {
    fs::path p = unscanned_.front();
    unscanned_.erase(unscanned_.begin());
    Source* s = add_source(p, 0);
    Face* f = face_of(*s);
    if (f && FT_Get_Char_Index(f->face, cp) != 0) return s;
  }
  return nullptr;
}

bool FontLibrary::known_missing(char32_t cp) const {
  return cp < 0x10000 ? missing_[cp] : wide_missing_.count(cp) > 0;
}

// The font text is drawn in now: ImGui's current one (the body font outside a frame).
uint16_t FontLibrary::drawing_key() {
  const ImFont* font = ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
  if (font && font == last_font_) return last_key_;
  for (size_t k = 0; k < fonts_.size(); ++k) {
    if (fonts_[k] && fonts_[k] == font) {
      last_font_ = font;
      last_key_ = uint16_t(k);
      return last_key_;
    }
  }
  return 0;
}

uint32_t FontLibrary::add_glyph(char32_t cp, uint16_t key, bool pinned) {
  uint32_t i = 0;
  if (!free_glyphs_.empty()) {
    i = free_glyphs_.back();
    free_glyphs_.pop_back();
  } else {
    i = uint32_t(glyphs_.size());
    glyphs_.emplace_back();
  }
  Glyph& g = glyphs_[i];
  g = Glyph{};
  g.cp = cp;
  g.key = key;
  g.live = true;
  g.pinned = pinned;
  g.used = epoch_;
  glyph_of_[glyph_id(key, cp)] = i;
  wanted_.push_back(i);
  return i;
}

void FontLibrary::drop_glyph(uint32_t i) {
  Glyph& g = glyphs_[i];
  glyph_of_.erase(glyph_id(g.key, g.cp));
  g.live = false;
  g.placed = false;
  free_glyphs_.push_back(i);
}

void FontLibrary::want_base(uint16_t key) {
  Source* main = main_source(keys_[key]);
  if (!main || !data_of(main->path)) return;  // ImGui's own font holds them
  for (size_t i = 0; kBaseRanges[i]; i += 2)
    for (char32_t c = kBaseRanges[i]; c <= kBaseRanges[i + 1]; ++c)
      if (is_base(c) && !glyph_of_.count(glyph_id(key, c))) add_glyph(c, key, true);
}

bool FontLibrary::need(char32_t cp) {
  if (is_base(cp) || known_missing(cp)) return false;
  const uint16_t key = drawing_key();
  if (auto it = glyph_of_.find(glyph_id(key, cp)); it != glyph_of_.end()) {
    Glyph& g = glyphs_[it->second];
    g.used = epoch_;
    return !g.placed;
  }
  add_glyph(cp, key, false);
  if (!assigned_.count(cp)) unresolved_.push_back(cp);
  rebuild_pending_ = true;
  // When the last build found no room for what was drawn, a frame of its own would not show
  // more: the build waits for the next frame drawn anyway.
  if (!stalled_ && on_rebuild_queued_) on_rebuild_queued_();
  return true;
}

void FontLibrary::queue_rebuild() {
  rebuild_pending_ = true;
  if (on_rebuild_queued_) on_rebuild_queued_();
}

void FontLibrary::note(char32_t cp) {
  if (cp >= 0x80 && cp <= 0x10FFFF && !invisible(cp)) need(cp);
}

void FontLibrary::note_text(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    if (uint8_t(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    note(decode(utf8, i));
  }
}

std::string_view FontLibrary::prepare(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && uint8_t(s[i]) < 0x80) ++i;
  if (i == s.size()) return s;
  // Only text with characters to drop is copied.
  bool copy = false;
  scratch_.clear();
  size_t pos = i;
  while (pos < s.size()) {
    const size_t start = pos;
    char32_t cp = decode(s, pos);
    bool rewrite = false;
    char32_t out = cp;
    if (cp == kReplacement && pos - start == 1 && uint8_t(s[start]) >= 0x80) {
      rewrite = true;  // invalid byte
    } else if (invisible(cp)) {
      rewrite = true;
      out = 0;
    } else if (cp >= 0x80) {
      need(cp);
    }
    if (rewrite && !copy) {
      copy = true;
      scratch_.assign(s.substr(0, start));
    }
    if (copy) {
      if (rewrite) {
        if (out) encode(out, scratch_);
      } else {
        scratch_.append(s.substr(start, pos - start));
      }
    }
  }
  return copy ? std::string_view(scratch_) : s;
}

void FontLibrary::resolve_pending() {
  for (char32_t cp : unresolved_) {
    if (assigned_.count(cp) || known_missing(cp)) continue;
    if (Source* s = find_source_for(cp)) {
      assigned_.emplace(cp, s);
    } else if (cp < 0x10000) {
      missing_.set(cp);
    } else {
      wide_missing_.insert(cp);
    }
  }
  unresolved_.clear();
}

bool FontLibrary::covers(char32_t cp, const FontKey& key) const {
  const auto k = std::find(keys_.begin(), keys_.end(), key);
  if (k == keys_.end()) return false;
  const auto it = glyph_of_.find(glyph_id(uint16_t(k - keys_.begin()), cp));
  if (it == glyph_of_.end()) return false;
  const Glyph& g = glyphs_[it->second];
  return g.placed && g.drawable;
}

bool FontLibrary::covers(char32_t cp) const {
  for (const FontKey& key : keys_)
    if (covers(cp, key)) return true;
  return false;
}

FontLibrary::Source* FontLibrary::main_source(const FontKey& key) {
  Source* primary = primary_.empty() ? nullptr : sources_.front().get();
  return key.mono ? mono_src_.get() : key.bold ? bold_src_.get() : key.italic && italic_src_ ? italic_src_.get() : primary;
}

namespace {

// Sizes the face, unless it is at that size already (glyphs are rendered font by font).
bool size_face(FontLibrary::Face& f, FT_Size_Request_Type type, long height) {
  if (f.size_type == int(type) && f.size_height == height) return true;
  FT_Size_RequestRec req{};
  req.type = type;
  req.height = height;
  f.size_type = -1;
  if (FT_Request_Size(f.face, &req) != 0) return false;
  f.size_type = int(type);
  f.size_height = height;
  return true;
}

// Straight-alpha white with the coverage of a grey FreeType bitmap, as ImGui blits it.
void copy_coverage(const FT_Bitmap& bm, FontLibrary::Bitmap& out) {
  out.rgba.assign(size_t(out.w) * size_t(out.h) * 4, 0);
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
  for (unsigned y = 0; y < bm.rows && int(y) < out.h; ++y)
    for (unsigned x = 0; x < bm.width && int(x) < out.w; ++x) {
      uint8_t* d = &out.rgba[(size_t(y) * size_t(out.w) + x) * 4];
      d[0] = d[1] = d[2] = 255;
      d[3] = bm.buffer[y * bm.pitch + x];
    }
}

// A glyph of a font's own file, rendered as ImGui's FreeType builder renders the glyphs it
// bakes (its size request, hinting and slant), so that text looks and measures the same.
bool render_as_imgui(FontLibrary::Face& f, char32_t cp, float pixels, bool oblique, FontLibrary::Bitmap& out) {
  if (!size_face(f, FT_SIZE_REQUEST_TYPE_REAL_DIM, long(uint32_t(pixels)) * 64)) return false;
  const FT_UInt index = FT_Get_Char_Index(f.face, cp);
  if (index == 0 || FT_Load_Glyph(f.face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot slot = f.face->glyph;
  if (oblique) FT_GlyphSlot_Oblique(slot);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  out.w = int(slot->bitmap.width);
  out.h = int(slot->bitmap.rows);
  out.left = float(slot->bitmap_left);
  out.top = float(slot->bitmap_top);
  out.advance = float(((slot->advance.x + 63) & -64) / 64);
  out.colored = false;
  copy_coverage(slot->bitmap, out);
  return true;
}

// A glyph of a fallback font: a colour bitmap (scaled to the line) or an outline.
// `em` is the em size in pixels that matches the primary font's letters at this size.
bool render_fallback(FontLibrary::Face& f, char32_t cp, float em, bool embolden, FontLibrary::Bitmap& out) {
  FT_Face face = f.face;
  if (f.color_bitmap) {
    if (face->num_fixed_sizes > 0 && f.size_type != -2) {
      FT_Select_Size(face, 0);
      f.size_type = -2;
    }
    if (FT_Load_Char(face, cp, FT_LOAD_COLOR) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.rows == 0 || bm.width == 0) return false;
    out.h = std::max(1, int(std::lround(em * 1.1f)));
    out.w = std::max(1, int(std::lround(double(bm.width) * out.h / bm.rows)));
    out.rgba.assign(size_t(out.w) * out.h * 4, 0);
    // Area average in premultiplied space (as FreeType gives it), then straight alpha.
    for (int y = 0; y < out.h; ++y) {
      const int sy0 = int(uint64_t(y) * bm.rows / out.h), sy1 = std::max(sy0 + 1, int(uint64_t(y + 1) * bm.rows / out.h));
      for (int x = 0; x < out.w; ++x) {
        const int sx0 = int(uint64_t(x) * bm.width / out.w), sx1 = std::max(sx0 + 1, int(uint64_t(x + 1) * bm.width / out.w));
        uint32_t acc[4] = {0, 0, 0, 0}, n = 0;
        for (int sy = sy0; sy < sy1; ++sy)
          for (int sx = sx0; sx < sx1; ++sx) {
            const uint8_t* p = bm.buffer + sy * bm.pitch + sx * 4;  // B, G, R, A
            acc[0] += p[2], acc[1] += p[1], acc[2] += p[0], acc[3] += p[3];
            ++n;
          }
        uint8_t* d = &out.rgba[(size_t(y) * out.w + x) * 4];
        const uint32_t a = acc[3] / n;
        d[3] = uint8_t(a);
        for (int c = 0; c < 3; ++c) d[c] = a ? uint8_t(std::min<uint32_t>(255, (acc[c] / n) * 255 / a)) : 0;
      }
    }
    out.left = 0;
    out.top = 0;
    out.advance = float(out.w + 1);
    out.colored = true;
    return true;
  }
  if (!size_face(f, FT_SIZE_REQUEST_TYPE_NOMINAL, std::lround(em * 64))) return false;
  if (FT_Load_Char(face, cp, FT_LOAD_TARGET_LIGHT) != 0) return false;
  if (embolden && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(face->glyph);
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) != 0)
    return false;
  const FT_Bitmap& bm = face->glyph->bitmap;
  out.advance = float(face->glyph->advance.x) / 64.f;
  out.left = float(face->glyph->bitmap_left);
  out.top = float(face->glyph->bitmap_top);
  out.w = std::max(1, int(bm.width));
  out.h = std::max(1, int(bm.rows));
  out.colored = false;
  copy_coverage(bm, out);
  return true;
}

}  // namespace

float FontLibrary::em_ratio() {
  // Fallback letters get the primary font's em size, so mixed scripts look alike in size
  // (ImGui sizes the primary font by its whole line height).
  Source* primary = primary_.empty() ? nullptr : sources_.front().get();
  if (Face* pf = primary ? face_of(*primary) : nullptr; pf && pf->face->ascender - pf->face->descender > 0)
    return float(pf->face->units_per_EM) / float(pf->face->ascender - pf->face->descender);
  return 1.f / 1.2f;
}

bool FontLibrary::render(const Glyph& g, Bitmap& out) {
  const FontKey& key = keys_[g.key];
  const float pixels = key.size * scale_;
  Source* primary = primary_.empty() ? nullptr : sources_.front().get();
  Source* src = primary;
  if (!is_base(g.cp)) {
    const auto it = assigned_.find(g.cp);
    src = it == assigned_.end() ? nullptr : it->second;
  }
  if (!src) return false;
  // The primary font's characters come from the size's own file (bold, italic, monospace);
  // what that file lacks from the regular one.
  if (src == primary) {
    Source* main = main_source(key);
    if (Face* mf = main ? face_of(*main) : nullptr; mf && FT_Get_Char_Index(mf->face, g.cp) != 0)
      return render_as_imgui(*mf, g.cp, pixels, key.italic && main == primary, out);
  }
  Face* bold = key.bold ? bold_face_of(*src) : nullptr;
  if (bold && FT_Get_Char_Index(bold->face, g.cp) == 0) bold = nullptr;
  Face* f = bold ? bold : face_of(*src);
  if (!f || FT_Get_Char_Index(f->face, g.cp) == 0) return false;
  return render_fallback(*f, g.cp, pixels * em_ratio(), key.bold && !bold, out);
}

int FontLibrary::most_side() const {
  int side = std::min(kToolkitMostSide, int(std::ceil(kMostSidePoints * std::max(1.f, scale_))));
  if (texture_limit_ > 0) side = std::min(side, texture_limit_);
  return std::max(side, kLeastSide) & ~1;
}

bool FontLibrary::can_let_go(uint32_t drawn) const {
  for (const Glyph& g : glyphs_)
    if (g.live && g.placed && !g.pinned && g.used != drawn) return true;
  return false;
}

void FontLibrary::build_shells(ImFontAtlas& atlas, int width, int region_rows) {
  // ImGui bakes each font's metrics and its space, and its own pieces (lines, cursors); the
  // glyphs live in a rectangle of the atlas it leaves to us.
  static const ImWchar kSpaceOnly[] = {0x20, 0x20, 0};
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas.TexDesiredWidth = width;
  Source* primary = primary_.empty() ? nullptr : sources_.front().get();
  fonts_.assign(keys_.size(), nullptr);
  for (size_t k = 0; k < keys_.size(); ++k) {
    const FontKey& key = keys_[k];
    Source* main = main_source(key);
    const std::vector<uint8_t>* bytes = main ? data_of(main->path) : nullptr;
    ImFontConfig cfg;
    cfg.SizePixels = key.size * scale_;
    // Colour pixels from the start: fallback glyphs may be in colour.
    cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
    if (!bytes) {
      fonts_[k] = atlas.AddFontDefault(&cfg);
      continue;
    }
    // Marked as owned so ImGui does not copy the file for every size; handed back to us
    // right after the build, before anything could free it.
    cfg.FontDataOwnedByAtlas = true;
    cfg.OversampleH = cfg.OversampleV = 1;
    if (key.italic && main == primary) cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_Oblique;
    fonts_[k] = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(bytes->data()), int(bytes->size()), cfg.SizePixels,
                                           &cfg, kSpaceOnly);
  }
  region_rect_ = atlas.AddCustomRectRegular(width, region_rows);
  atlas.Build();
  for (ImFontConfig& cfg : atlas.ConfigData) {
    for (auto& [path, bytes] : data_)
      if (cfg.FontData == bytes.data()) cfg.FontDataOwnedByAtlas = false;
  }
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tw, &th);
  atlas.TexPixelsUseColors = true;
  own_glyphs_.assign(keys_.size(), {});
  baked_.clear();
  for (size_t k = 0; k < keys_.size(); ++k) {
    for (const ImFontGlyph& g : fonts_[k]->Glyphs)
      if (g.Codepoint != '\t') own_glyphs_[k].push_back(g);
    baked_[keys_[k]] = fonts_[k];
  }
  last_font_ = nullptr;
}

void FontLibrary::list_glyphs(ImFontAtlas& atlas, uint16_t key, const std::vector<uint32_t>& glyphs, bool whole) {
  ImFont* font = key < fonts_.size() ? fonts_[key] : nullptr;
  const ImFontAtlasCustomRect* region = region_rect_ >= 0 ? atlas.GetCustomRectByIndex(region_rect_) : nullptr;
  if (!font || !region) return;
  if (whole) {
    font->Glyphs.clear();
    for (const ImFontGlyph& g : own_glyphs_[key]) font->Glyphs.push_back(g);
    font->MetricsTotalSurface = 0;
  } else if (!font->Glyphs.empty() && font->Glyphs.back().Codepoint == '\t') {
    font->Glyphs.pop_back();  // the lookup table adds it again, last
  }
  const float tw = float(atlas.TexWidth), th = float(atlas.TexHeight);
  // Outlines on the baseline (as ImGui places its own), colour pictures centred on the line.
  const float baseline = std::round(font->Ascent), line = font->Ascent - font->Descent;
  for (uint32_t i : glyphs) {
    const Glyph& g = glyphs_[i];
    if (!g.live || !g.placed || !g.drawable) continue;
    const float x0 = g.left, y0 = g.colored ? std::round((line - float(g.h)) / 2) : baseline - g.top;
    const int u = region->X + g.x, v = region->Y + g.y;
    font->AddGlyph(nullptr, ImWchar(g.cp), x0, y0, x0 + float(g.w), y0 + float(g.h), float(u) / tw, float(v) / th,
                   float(u + g.w) / tw, float(v + g.h) / th, g.advance);
    font->Glyphs.back().Colored = g.colored;
  }
  font->FallbackChar = kFallback;
  font->BuildLookupTable();
}

AtlasChange FontLibrary::build(ImFontAtlas& atlas) {
  rebuild_pending_ = false;
  resolve_pending();
  const uint32_t drawn = epoch_++;  // what was drawn since the last build carries this
  const int side = most_side();
  const int cap_rows = side - kToolkitRows;
  const size_t keys_before = fonts_.size();
  bool shells = !built_ || keys_added_;

  // A new scale or atlas size: the glyphs drawn of late are rendered again, the others go.
  const bool relayout = !packer_ || built_scale_ != scale_ || packer_->width != side || packer_->rows != cap_rows;
  if (relayout) {
    for (uint32_t i = 0; i < glyphs_.size(); ++i) {
      Glyph& g = glyphs_[i];
      if (!g.live || !g.placed) continue;
      if (g.pinned || g.used == drawn) {
        g.placed = false;
        wanted_.push_back(i);
      } else {
        drop_glyph(i);
      }
    }
    packer_ = std::make_unique<Packer>(side, cap_rows);
    region_rows_ = 0;
    shells = true;
  }
  built_ = true;
  built_scale_ = scale_;
  keys_added_ = false;
  for (size_t k = keys_before; k < keys_.size(); ++k) want_base(uint16_t(k));

  std::vector<uint32_t> wanted;
  for (uint32_t i : wanted_) {
    Glyph& g = glyphs_[i];
    if (!g.live || g.placed) continue;
    if (!g.pinned && known_missing(g.cp)) {
      drop_glyph(i);
      continue;
    }
    wanted.push_back(i);
  }
  wanted_.clear();
  // Nothing drawn went out of use since the last build found no room: these would not fit
  // either. They are not rendered; they come back when drawn again.
  if (stalled_ && !shells && !can_let_go(drawn)) {
    for (uint32_t i : wanted) {
      if (glyphs_[i].pinned) {
        wanted_.push_back(i);
      } else {
        drop_glyph(i);
      }
    }
    return {};
  }

  // Rendered font by font, so that each face is sized once for a run of glyphs.
  std::sort(wanted.begin(), wanted.end(), [&](uint32_t a, uint32_t b) {
    return std::pair(glyphs_[a].key, glyphs_[a].cp) < std::pair(glyphs_[b].key, glyphs_[b].cp);
  });
  std::vector<Bitmap> bitmaps(wanted.size());
  std::vector<stbrp_rect> new_pinned, new_drawn;  // id: the index in `wanted`
  std::vector<uint32_t> placed_now;               // glyphs given a place in this build
  for (size_t j = 0; j < wanted.size(); ++j) {
    Glyph& g = glyphs_[wanted[j]];
    Bitmap& bm = bitmaps[j];
    g.drawable = render(g, bm);
    g.w = g.drawable ? bm.w : 0;
    g.h = g.drawable ? bm.h : 0;
    g.left = bm.left;
    g.top = bm.top;
    g.advance = bm.advance;
    g.colored = bm.colored;
    if (g.w == 0 || g.h == 0) {  // takes no room: the font's fallback, or a glyph that draws nothing
      g.placed = true;
      placed_now.push_back(wanted[j]);
      continue;
    }
    (g.pinned ? new_pinned : new_drawn).push_back(stbrp_rect{int(j), g.w + kPadding, g.h + kPadding, 0, 0, 0});
  }
  auto all_packed = [](const std::vector<stbrp_rect>& rects) {
    return std::all_of(rects.begin(), rects.end(), [](const stbrp_rect& r) { return r.was_packed != 0; });
  };
  packer_->pack(new_pinned);
  packer_->pack(new_drawn);

  // No room left: the glyphs are placed again in an empty region, the base characters first,
  // then those drawn since the last build, the new ones, and the others by how recently they
  // were drawn, up to half the region; the rest go, and are baked again when drawn again.
  struct Move {
    uint32_t glyph;
    int x, y;  // where its pixels were
  };
  std::vector<Move> moves;
  const bool compact = !relayout && (!all_packed(new_pinned) || !all_packed(new_drawn));
  if (compact) {
    std::vector<uint32_t> old_pinned, old_drawn, old_rest;
    for (uint32_t i = 0; i < glyphs_.size(); ++i) {
      const Glyph& g = glyphs_[i];
      if (!g.live || !g.placed || g.w == 0 || g.h == 0) continue;
      (g.pinned ? old_pinned : g.used == drawn ? old_drawn : old_rest).push_back(i);
    }
    std::stable_sort(old_rest.begin(), old_rest.end(),
                     [&](uint32_t a, uint32_t b) { return glyphs_[a].used > glyphs_[b].used; });
    auto rects_of = [&](const std::vector<uint32_t>& list, size_t count) {
      std::vector<stbrp_rect> rects;
      for (size_t n = 0; n < count; ++n) {
        const Glyph& g = glyphs_[list[n]];
        rects.push_back(stbrp_rect{int(list[n]), g.w + kPadding, g.h + kPadding, 0, 0, 0});
      }
      return rects;
    };
    auto area = [](const std::vector<stbrp_rect>& rects) {
      long long a = 0;
      for (const stbrp_rect& r : rects)
        if (r.was_packed) a += (long long)r.w * r.h;
      return a;
    };
    packer_ = std::make_unique<Packer>(side, cap_rows);
    std::vector<stbrp_rect> keep_pinned = rects_of(old_pinned, old_pinned.size());
    std::vector<stbrp_rect> keep_drawn = rects_of(old_drawn, old_drawn.size());
    packer_->pack(keep_pinned);
    packer_->pack(new_pinned);
    packer_->pack(keep_drawn);
    packer_->pack(new_drawn);
    long long room = (long long)side * cap_rows / 2 -
                     (area(keep_pinned) + area(new_pinned) + area(keep_drawn) + area(new_drawn));
    size_t recent = 0;
    for (; recent < old_rest.size(); ++recent) {
      const Glyph& g = glyphs_[old_rest[recent]];
      room -= (long long)(g.w + kPadding) * (g.h + kPadding);
      if (room < 0) break;
    }
    std::vector<stbrp_rect> keep_rest = rects_of(old_rest, recent);
    packer_->pack(keep_rest);
    for (size_t n = recent; n < old_rest.size(); ++n) drop_glyph(old_rest[n]);
    for (const auto* kept : {&keep_pinned, &keep_drawn, &keep_rest}) {
      for (const stbrp_rect& r : *kept) {
        Glyph& g = glyphs_[uint32_t(r.id)];
        if (r.was_packed) {
          moves.push_back(Move{uint32_t(r.id), g.x, g.y});
          g.x = r.x + kPadding;
          g.y = r.y + kPadding;
        } else if (g.pinned) {
          g.placed = false;
          wanted_.push_back(uint32_t(r.id));
        } else {
          drop_glyph(uint32_t(r.id));
        }
      }
    }
  }
  size_t left_out = 0;
  for (const auto* added : {&new_pinned, &new_drawn}) {
    for (const stbrp_rect& r : *added) {
      const uint32_t i = wanted[size_t(r.id)];
      Glyph& g = glyphs_[i];
      if (r.was_packed) {
        g.placed = true;
        g.x = r.x + kPadding;
        g.y = r.y + kPadding;
        placed_now.push_back(i);
      } else {
        ++left_out;
        if (g.pinned) {
          wanted_.push_back(i);
        } else {
          drop_glyph(i);
        }
      }
    }
  }
  stalled_ = left_out > 0 && placed_now.empty();

  // The region grows by half (in steps of 64 rows) up to its bound when its glyphs reach
  // below it.
  int rows = std::max(region_rows_, 64);
  if (packer_->bottom > rows) rows = std::min(cap_rows, (std::max(packer_->bottom, rows + rows / 2) + 63) / 64 * 64);
  if (rows != region_rows_) shells = true;

  // The region's pixels as they were, for the glyphs that stay.
  std::vector<uint32_t> before;
  int before_width = 0, before_rows = 0;
  const ImFontAtlasCustomRect* region = region_rect_ >= 0 && atlas.TexPixelsRGBA32
                                            ? atlas.GetCustomRectByIndex(region_rect_)
                                            : nullptr;
  if (!relayout && (shells || compact) && region && region->IsPacked()) {
    before_width = region->Width;
    before_rows = region->Height;
    before.resize(size_t(before_width) * size_t(before_rows));
    for (int y = 0; y < before_rows; ++y)
      std::memcpy(&before[size_t(y) * before_width],
                  atlas.TexPixelsRGBA32 + size_t(region->Y + y) * size_t(atlas.TexWidth) + region->X,
                  size_t(before_width) * 4);
  }
  if (shells) {
    build_shells(atlas, side, rows);
    region_rows_ = rows;
  }
  region = region_rect_ >= 0 ? atlas.GetCustomRectByIndex(region_rect_) : nullptr;
  unsigned int* tex = atlas.TexPixelsRGBA32;
  if (!region || !region->IsPacked() || !tex) return AtlasChange{true, 0, 0};
  const int tw = atlas.TexWidth;
  // Every write stays within the region: a glyph that would not is not written.
  auto inside = [&](int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && x + w <= region->Width && y + h <= region->Height;
  };
  auto row = [&](int x, int y) { return tex + size_t(region->Y + y) * size_t(tw) + size_t(region->X + x); };
  if (compact) {
    if (!shells)
      for (int y = 0; y < region->Height; ++y) std::memset(row(0, y), 0, size_t(region->Width) * 4);
    for (const Move& m : moves) {
      const Glyph& g = glyphs_[m.glyph];
      if (!inside(g.x, g.y, g.w, g.h) || m.x < 0 || m.y < 0 || m.x + g.w > before_width || m.y + g.h > before_rows)
        continue;
      for (int y = 0; y < g.h; ++y)
        std::memcpy(row(g.x, g.y + y), &before[size_t(m.y + y) * before_width + m.x], size_t(g.w) * 4);
    }
  } else if (!before.empty()) {
    const int width = std::min(before_width, int(region->Width)), height = std::min(before_rows, int(region->Height));
    for (int y = 0; y < height; ++y) std::memcpy(row(0, y), &before[size_t(y) * before_width], size_t(width) * 4);
  }
  int first = region->Height, end = 0;
  for (size_t j = 0; j < wanted.size(); ++j) {
    const Glyph& g = glyphs_[wanted[j]];
    if (!g.live || !g.placed || g.w == 0 || g.h == 0 || !inside(g.x, g.y, g.w, g.h)) continue;
    const Bitmap& bm = bitmaps[j];
    for (int y = 0; y < g.h; ++y) std::memcpy(row(g.x, g.y + y), &bm.rgba[size_t(y) * g.w * 4], size_t(g.w) * 4);
    first = std::min(first, g.y);
    end = std::max(end, g.y + g.h);
  }

  // The fonts' glyph lists: all of them again when glyphs moved or the fonts are new, else
  // the new glyphs added to theirs.
  const bool whole = shells || compact;
  std::vector<std::vector<uint32_t>> by_key(keys_.size());
  if (whole) {
    for (uint32_t i = 0; i < glyphs_.size(); ++i)
      if (glyphs_[i].live && glyphs_[i].placed) by_key[glyphs_[i].key].push_back(i);
  } else {
    for (uint32_t i : placed_now) by_key[glyphs_[i].key].push_back(i);
  }
  for (size_t k = 0; k < keys_.size(); ++k)
    if (whole || !by_key[k].empty()) list_glyphs(atlas, uint16_t(k), by_key[k], whole);
  ImGui::GetIO().FontDefault = get(14);

  if (shells) return AtlasChange{true, 0, 0};
  if (compact) return AtlasChange{false, region->Y, region->Y + region->Height};
  if (end > first) return AtlasChange{false, region->Y + first, region->Y + end};
  return {};
}

void FontLibrary::set_texture_limit(int pixels) {
  const int before = most_side();
  texture_limit_ = std::max(0, pixels);
  if (most_side() != before) queue_rebuild();
}

void FontLibrary::set_scale(float scale) {
  if (scale == scale_) return;
  scale_ = scale;
  queue_rebuild();
}

ImFont* FontLibrary::get(float size, bool bold, bool mono, bool italic) {
  const FontKey key{size, bold, mono, italic};
  if (auto it = baked_.find(key); it != baked_.end()) return it->second;
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    keys_.push_back(key);
    keys_added_ = true;
    queue_rebuild();
  }
  ImFont* best = nullptr;
  float best_d = 1e9f;
  for (auto& [k, f] : baked_) {
    const float d = std::abs(k.size - size) + (k.bold != bold ? 0.5f : 0) + (k.italic != italic ? 0.25f : 0) +
                    (k.mono != mono ? 100 : 0);
    if (d < best_d) best_d = d, best = f;
  }
  if (best) return best;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.empty() ? nullptr : atlas->Fonts[0];
}

void text_outside(std::string_view text) {
  FontLibrary* fonts = FontLibrary::current();
  const std::string_view t = fonts ? fonts->prepare(text) : text;
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
}

void text_outside_wrapped(std::string_view text) {
  ImGui::PushTextWrapPos(0.0f);
  text_outside(text);
  ImGui::PopTextWrapPos();
}

}  // namespace vm
