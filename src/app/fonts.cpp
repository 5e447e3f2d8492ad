#include "app/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/paths.h"

namespace vm {
namespace fs = std::filesystem;

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kMaxWideCharacters = 6400;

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

std::vector<ImWchar> to_ranges(std::vector<char32_t> cps) {
  std::sort(cps.begin(), cps.end());
  std::vector<ImWchar> r;
  for (char32_t c : cps) {
    if (!r.empty() && char32_t(r.back()) + 1 == c) {
      r.back() = ImWchar(c);
    } else {
      r.push_back(ImWchar(c));
      r.push_back(ImWchar(c));
    }
  }
  r.push_back(0);
  return r;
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

struct CustomBitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // straight alpha
  float advance = 0, x0 = 0;
  float top = 0;  // outline glyphs: baseline to the bitmap's top
  bool colored = false;
};

FontLibrary* g_current = nullptr;

}  // namespace

struct FontLibrary::Face {
  FT_Face face = nullptr;
  bool color_bitmap = false;  // a colour emoji font made of fixed-size bitmaps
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

struct FontLibrary::Slot {
  char32_t cp = 0;
  Source* source = nullptr;
  bool resolved = false;
  bool baked = false;  // in the atlas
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

bool FontLibrary::need(char32_t cp) {
  if (cp < 0x10000) {
    if (covered_[cp] || missing_[cp]) return false;
    if (!pending_set_[cp]) {
      pending_set_.set(cp);
      pending_.push_back(cp);
      queue_rebuild();
    }
    return true;
  }
  // Beyond U+FFFF: one glyph each, up to a bound that keeps the atlas small whatever the
  // text holds.
  if (slot_of_.count(cp) || wide_missing_.count(cp) || slots_.size() >= kMaxWideCharacters) return false;
  slot_of_.emplace(cp, slots_.size());
  slots_.push_back(Slot{cp, nullptr, false});
  queue_rebuild();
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

bool FontLibrary::resolve_pending() {
  bool found = false;
  for (char32_t cp : pending_) {
    if (covered_[cp] || missing_[cp]) continue;
    if (Source* s = find_source_for(cp)) {
      assigned_[cp] = s;
      found = true;
    } else {
      missing_.set(cp);
    }
  }
  pending_.clear();
  pending_set_.reset();
  for (auto& slot : slots_) {
    if (slot.resolved) continue;
    slot.resolved = true;
    slot.source = find_source_for(slot.cp);
    if (!slot.source) wide_missing_[slot.cp] = true;
    found = found || slot.source;
  }
  return found;
}

bool FontLibrary::covers(char32_t cp) const {
  if (cp < 0x10000) return covered_[cp];
  auto it = slot_of_.find(cp);
  if (it == slot_of_.end()) return false;
  const Slot& s = slots_[it->second];
  return s.resolved && s.source != nullptr && s.baked;
}

bool FontLibrary::known_missing(char32_t cp) const {
  if (cp < 0x10000) return missing_[cp];
  return wide_missing_.count(cp) > 0;
}

namespace {

// A glyph drawn by FreeType for a character ImGui cannot bake itself: a colour bitmap
// (scaled to the line) or an outline beyond U+FFFF.
// `em` is the em size in pixels that matches the primary font's letters at this size.
std::optional<CustomBitmap> render_custom(FT_Face face, bool color_bitmap, char32_t cp, float size, float em,
                                          bool embolden) {
  CustomBitmap out;
  if (color_bitmap) {
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    if (FT_Load_Char(face, cp, FT_LOAD_COLOR) != 0) return std::nullopt;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return std::nullopt;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.rows == 0 || bm.width == 0) return std::nullopt;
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
    out.advance = float(out.w + 1);
    out.colored = true;
    return out;
  }
  FT_Size_RequestRec req{};
  req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  req.height = FT_Long(std::lround(em * 64));
  if (FT_Request_Size(face, &req) != 0) return std::nullopt;
  if (FT_Load_Char(face, cp, FT_LOAD_TARGET_LIGHT) != 0) return std::nullopt;
  if (embolden && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(face->glyph);
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) != 0)
    return std::nullopt;
  const FT_Bitmap& bm = face->glyph->bitmap;
  out.advance = float(face->glyph->advance.x) / 64.f;
  out.x0 = float(face->glyph->bitmap_left);
  out.top = float(face->glyph->bitmap_top);
  out.w = std::max(1, int(bm.width));
  out.h = std::max(1, int(bm.rows));
  out.rgba.assign(size_t(out.w) * out.h * 4, 0);
  if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x) {
        uint8_t* d = &out.rgba[(size_t(y) * out.w + x) * 4];
        d[0] = d[1] = d[2] = 255;
        d[3] = bm.buffer[y * bm.pitch + x];
      }
  }
  return out;
}

}  // namespace

bool FontLibrary::build(ImFontAtlas& atlas) {
  const bool found = resolve_pending();
  rebuild_pending_ = false;
  if (built_ && !found && !keys_added_ && built_scale_ == scale_) return false;
  built_ = true;
  built_scale_ = scale_;
  keys_added_ = false;
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas.TexPixelsUseColors = true;
  baked_.clear();
  ranges_.clear();
  covered_.reset();

  // ImGui copies a font file for every font it bakes, so it bakes only the three main
  // files; every other character becomes a glyph of our own, rendered from the shared
  // FreeType faces.
  Source* primary_src = primary_.empty() ? nullptr : sources_.front().get();
  std::vector<char32_t> primary_cps;
  for (size_t i = 0; kBaseRanges[i]; i += 2)
    for (char32_t c = kBaseRanges[i]; c <= kBaseRanges[i + 1]; ++c) primary_cps.push_back(c);
  std::vector<std::pair<ImWchar, std::pair<Source*, char32_t>>> custom;  // glyph id -> (source, character)
  for (auto& [cp, src] : assigned_) {
    if (src == primary_src) {
      primary_cps.push_back(cp);
    } else {
      custom.push_back({ImWchar(cp), {src, cp}});
    }
  }
  for (const Slot& slot : slots_)
    if (slot.source) custom.push_back({ImWchar(slot.cp), {slot.source, slot.cp}});
  ranges_.push_back(to_ranges(primary_cps));
  const ImWchar* primary_ranges = ranges_.back().data();

  // Fallback letters get the primary font's em size, so mixed scripts look alike in size
  // (ImGui sizes the primary font by its whole line height).
  float em_ratio = 1.f / 1.2f;
  if (Face* pf = primary_src ? face_of(*primary_src) : nullptr; pf && pf->face->ascender - pf->face->descender > 0)
    em_ratio = float(pf->face->units_per_EM) / float(pf->face->ascender - pf->face->descender);

  struct Pending {
    int rect;
    ImFont* font;
    ImWchar id;
    CustomBitmap bitmap;
  };
  std::vector<Pending> rects;
  std::vector<std::pair<ImFont*, FontKey>> fonts;
  auto add_custom = [&](ImFont* font, const FontKey& key, ImWchar id, Source* src, char32_t cp) {
    Face* bold_face = key.bold ? bold_face_of(*src) : nullptr;
    if (bold_face && FT_Get_Char_Index(bold_face->face, cp) == 0) bold_face = nullptr;
    Face* f = bold_face ? bold_face : face_of(*src);
    if (!f) return;
    const float pixels = key.size * scale_;
    auto bm = render_custom(f->face, f->color_bitmap, cp, pixels, pixels * em_ratio, key.bold && !bold_face);
    if (!bm) return;
    const int rect = atlas.AddCustomRectFontGlyph(font, id, bm->w, bm->h, bm->advance, ImVec2(bm->x0, 0));
    rects.push_back({rect, font, id, std::move(*bm)});
  };

  for (const FontKey& key : keys_) {
    const float pixels = key.size * scale_;
    Source* main_src = key.mono ? mono_src_.get()
                       : key.bold ? bold_src_.get()
                       : key.italic && italic_src_ ? italic_src_.get()
                                                   : primary_src;
    const std::vector<uint8_t>* bytes = main_src ? data_of(main_src->path) : nullptr;
    if (!bytes) {
      ImFontConfig cfg;
      cfg.SizePixels = pixels;
      fonts.push_back({atlas.AddFontDefault(&cfg), key});
      continue;
    }
    ImFontConfig cfg;
    // Marked as owned so ImGui does not copy the file for every size; handed back to us
    // right after the build, before anything could free it.
    cfg.FontDataOwnedByAtlas = true;
    cfg.OversampleH = cfg.OversampleV = 1;
    if (key.italic && main_src == primary_src) cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_Oblique;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(bytes->data()), int(bytes->size()), pixels,
                                              &cfg, primary_ranges);
    fonts.push_back({font, key});
    // What the bold, italic or monospace file lacks comes from the regular one.
    if (main_src != primary_src) {
      Face* mf = face_of(*main_src);
      for (char32_t cp : primary_cps)
        if (mf && FT_Get_Char_Index(mf->face, cp) == 0 && (!primary_src || face_of(*primary_src)))
          add_custom(font, key, ImWchar(cp), primary_src, cp);
    }
    for (auto& [id, what] : custom) add_custom(font, key, id, what.first, what.second);
  }

  atlas.Build();
  for (ImFontConfig& cfg : atlas.ConfigData) {
    for (auto& [path, bytes] : data_)
      if (cfg.FontData == bytes.data()) cfg.FontDataOwnedByAtlas = false;
  }
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tw, &th);
  for (auto& p : rects) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(p.rect);
    if (!r->IsPacked()) continue;
    for (int y = 0; y < p.bitmap.h; ++y)
      std::copy_n(&p.bitmap.rgba[size_t(y) * p.bitmap.w * 4], size_t(p.bitmap.w) * 4,
                  pixels + (size_t(r->Y + y) * tw + r->X) * 4);
    auto* g = const_cast<ImFontGlyph*>(p.font->FindGlyphNoFallback(p.id));
    if (!g) continue;
    // Place the glyph on the line: colour pictures centred, outlines on the baseline.
    const float line = p.font->Ascent - p.font->Descent;
    const float y0 = p.bitmap.colored ? std::round((line - p.bitmap.h) / 2) : std::round(p.font->Ascent) - p.bitmap.top;
    g->Y0 = y0;
    g->Y1 = y0 + p.bitmap.h;
    g->Colored = p.bitmap.colored;
    g->Visible = p.bitmap.w > 0 && p.bitmap.h > 0;
  }

  for (auto& [font, key] : fonts) baked_[key] = font;
  ImGui::GetIO().FontDefault = get(14);

  for (char32_t c : primary_cps) covered_.set(c);
  for (auto& [cp, src] : assigned_) covered_.set(cp);
  for (Slot& slot : slots_) slot.baked = slot.source != nullptr;
  return true;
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
