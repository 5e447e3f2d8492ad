#pragma once
// Test helpers for the window's state: a private configuration folder, a headless ImGui
// context (no renderer: textures are numbers) that runs whole frames of update, and a
// mouse that finds a widget by its id before clicking it.
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/gui_context.h"
#include "app/hooks.h"
#include "app/imgui/item_hooks.h"
#include "app/pump.h"
#include "app/shell.h"
#include "cloud/request.h"
#include "platform/save_dialog.h"

namespace vm::test {

// A fresh folder as APPDATA for the scope, so the configuration file lands there.
class ConfigHome {
 public:
  ConfigHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-app-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    if (const char* old = ::getenv("APPDATA")) old_ = old;
    ::setenv("APPDATA", dir_.c_str(), 1);
  }
  ~ConfigHome() {
    flush_config_saves();  // no queued save may land in the folder after it goes
    hold_config_saves(false);
    if (old_) {
      ::setenv("APPDATA", old_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path file() const { return dir_ / "Velmora" / "config.json"; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

class CountingTextures : public TextureBackend {
 public:
  ImTextureID create(const ColorImage&) override {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(++created));
  }
  void destroy(ImTextureID) override { ++destroyed; }
  int created = 0;
  int destroyed = 0;
};

// A test never opens the system's save dialog: this one stands in unless a test installs
// its own (FakeSaveDialog), and reaching it fails the test.
inline void guard_save_dialog() {
  set_save_dialog([](const SaveDialogRequest& r) -> SaveDialogResult {
    ADD_FAILURE() << "the save dialog was opened without a test's answer (" << r.default_name << ")";
    return std::optional<std::filesystem::path>();
  });
}

// Answers the save dialog for the scope, as a user would: with a path, a cancel or a
// failure; records what each opening asked for.
class FakeSaveDialog {
 public:
  explicit FakeSaveDialog(SaveDialogResult answer) : answer_(std::move(answer)) {
    set_save_dialog([this](const SaveDialogRequest& r) {
      requests.push_back(r);
      return answer_;
    });
  }
  ~FakeSaveDialog() { guard_save_dialog(); }
  FakeSaveDialog(const FakeSaveDialog&) = delete;
  FakeSaveDialog& operator=(const FakeSaveDialog&) = delete;

  static SaveDialogResult chosen(const std::filesystem::path& p) { return std::optional<std::filesystem::path>(p); }
  static SaveDialogResult cancelled() { return std::optional<std::filesystem::path>(); }

  std::vector<SaveDialogRequest> requests;

 private:
  SaveDialogResult answer_;
};

// The boxes a frame lays out for one id, told on to the watcher already in place (a layout
// watch may be running).
class BoxesOf : public ItemWatcher {
 public:
  BoxesOf(ImGuiID id, std::vector<ImRect>& out)
      : id_(id), out_(out), outer_(static_cast<ItemWatcher*>(ImGui::GetCurrentContext()->TestEngine)) {
    watch_items(*ImGui::GetCurrentContext(), this);
  }
  ~BoxesOf() { watch_items(*ImGui::GetCurrentContext(), outer_); }
  BoxesOf(const BoxesOf&) = delete;
  BoxesOf& operator=(const BoxesOf&) = delete;
  void item_added(const ImRect& box, ImGuiID id) override {
    if (id == id_) out_.push_back(box);
    if (outer_) outer_->item_added(box, id);
  }
  void item_info(ImGuiID id, const char* label, int status_flags) override {
    if (outer_) outer_->item_info(id, label, status_flags);
  }

 private:
  ImGuiID id_;
  std::vector<ImRect>& out_;
  ItemWatcher* outer_;
};

// One ImGui context of 1240 x 820 with the program's fonts, and the GuiContext around it.
class Headless {
 public:
  Headless() {
    http_global_init();  // as the program does before any worker exists
    guard_save_dialog();
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1240, 820);
    io.DeltaTime = 1.f / 60.f;
    textures = std::make_shared<CountingTextures>();
    repainter = std::make_shared<Repainter>([this] { ++wakes; });
    gui = std::make_unique<GuiContext>(textures, repainter);
    rebuild_fonts();
  }
  ~Headless() {
    repainter->close();  // workers still running must not reach this object
    // The content scale is the process's: a test that ends early (a failed assertion at
    // 150%) leaves the next one at 100%.
    gui->set_content_scale(1.f);
    gui.reset();
    ImGui::DestroyContext(ctx_);
  }

  void rebuild_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    if (gui->fonts().build(*io.Fonts) || !io.Fonts->IsBuilt()) {
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
      io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
    }
  }

  // One whole frame of update, as the program's loop runs it.
  void frame(App& app) {
    ImGui::GetIO().DeltaTime = 1.f / 60.f;
    fed_frame(app);
  }
  // The same once the window's input queue has fed ImGui (its time step too).
  void fed_frame(App& app) {
    if (gui->fonts().rebuild_pending()) rebuild_fonts();
    ImGui::NewFrame();
    update(app, *gui);
    ImGui::Render();
  }

  // One frame as the window's loop runs it (a waiting font build first) with nothing but
  // outside texts, each in its font, wrapped, one below the other over the whole screen.
  void text_frame(const std::vector<std::pair<FontKey, std::string>>& lines) {
    if (gui->fonts().rebuild_pending()) rebuild_fonts();
    ImGui::GetIO().DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("texts", nullptr, ImGuiWindowFlags_NoDecoration);
    for (const auto& [key, text] : lines) {
      ImGui::PushFont(gui->fonts().get(key.size, key.bold, key.mono, key.italic));
      text_outside_wrapped(text);
      ImGui::PopFont();
    }
    ImGui::End();
    ImGui::Render();
  }

  // One frame, returning the text it showed, read back from the glyphs drawn (see
  // screen_text).
  std::string frame_text(App& app) {
    frame(app);
    return screen_text();
  }

  // The text of the last frame as drawn: every glyph quad of the draw lists read back to its
  // character through the font atlas, in drawing order. Spaces are left out (they draw
  // nothing); "|" stands between separate pieces of text. Items not drawn (clipped,
  // scrolled away) are not there.
  static std::string screen_text() {
    std::string out;
    float last_right = -1e9f, last_top = -1e9f;
    visit_drawn_glyphs([&](const ImFontGlyph& g, const ImFont& font, ImVec2 at) {
      const float size = font.FontSize;
      const bool same_line = std::abs(at.y - last_top) < size * 0.5f;
      if (!out.empty() && !(same_line && at.x >= last_right - 1 && at.x - last_right < size * 0.7f)) out += '|';
      char buf[5] = {};
      ImTextCharToUtf8(buf, g.Codepoint);
      out += buf;
      last_right = at.x + g.AdvanceX;
      last_top = at.y;
    });
    return out;
  }

  // Where a text was drawn in the last frame: the top of its line (the glyph quads as
  // screen_text reads them, spaces left out, so "Run Research" is looked for as
  // "RunResearch"); nothing when it was not drawn.
  static std::optional<float> text_top(std::string_view part) {
    float top = 0;
    if (!find_drawn(part, 0, [&](ImVec2 at, const ImRect&) { top = at.y; })) return std::nullopt;
    return top;
  }

  // The quad of the first glyph of the n-th drawing of a text (spaces left out) in the last
  // frame; nothing when it was not drawn that often.
  static std::optional<ImRect> text_rect(std::string_view part, int nth = 0) {
    ImRect quad;
    if (!find_drawn(part, nth, [&](ImVec2, const ImRect& q) { quad = q; })) return std::nullopt;
    return quad;
  }

  // Every glyph quad of the last frame's draw lists, read back to its glyph through the font
  // atlas, in drawing order, with the top-left corner of its line box on screen (and, for a
  // visitor that takes it, the quad itself).
  template <class Visit>
  static void visit_drawn_glyphs(Visit&& visit) {
    ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return;
    std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, const ImFont*>> glyphs;
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
      for (const ImFontGlyph& g : f->Glyphs)
        if (g.Visible) glyphs.emplace(std::pair{g.U0, g.V0}, std::pair{&g, f});
    for (int l = 0; l < dd->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& v = dd->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 3 < v.Size; ++i) {
        auto it = glyphs.find({v[i].uv.x, v[i].uv.y});
        if (it == glyphs.end()) continue;
        const ImFontGlyph& g = *it->second.first;
        if (v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1) continue;
        const ImVec2 at(v[i].pos.x - g.X0, v[i].pos.y - g.Y0);
        if constexpr (std::is_invocable_v<Visit&, const ImFontGlyph&, const ImFont&, ImVec2, const ImRect&>)
          visit(g, *it->second.second, at, ImRect(v[i].pos, v[i + 2].pos));
        else
          visit(g, *it->second.second, at);
        i += 3;
      }
    }
  }

  // Finds the n-th drawing of a text (spaces left out) and hands its first glyph's line
  // corner and quad to `found`; false when it was not drawn that often.
  template <class Found>
  static bool find_drawn(std::string_view part, int nth, Found&& found) {
    std::string want, text;
    for (char c : part)
      if (c != ' ') want += c;
    std::vector<std::pair<ImVec2, ImRect>> where;  // per byte of text
    visit_drawn_glyphs([&](const ImFontGlyph& g, const ImFont&, ImVec2 at, const ImRect& quad) {
      char buf[5] = {};
      ImTextCharToUtf8(buf, g.Codepoint);
      text += buf;
      where.resize(text.size(), {at, quad});
    });
    size_t hit = text.find(want);
    for (int k = 0; k < nth && hit != std::string::npos; ++k) hit = text.find(want, hit + 1);
    if (hit == std::string::npos) return false;
    found(where[hit].first, where[hit].second);
    return true;
  }

  // Whether the widget was hovered in the frame just drawn (with the mouse where it is now;
  // the previous frame's hover would answer for the previous probe).
  static bool hovered(ImGuiID id) { return ImGui::GetCurrentContext()->HoveredId == id; }

  // Moves the mouse over the region until the widget with this id is hovered (one frame
  // per probe); its position, or nothing. One frame first tells where every item lies, so
  // only points of the widget's own boxes are tried: a sweep of the whole region took
  // thousands of frames, minutes in a sanitizer build on a busy machine.
  std::optional<ImVec2> find_id(App& app, ImGuiID id, ImVec2 from, ImVec2 to, ImVec2 step = ImVec2(6, 6)) {
    ImGui::GetIO().MousePos = from;
    std::vector<ImRect> boxes;
    {
      BoxesOf watch(id, boxes);
      frame(app);
    }
    if (hovered(id)) return from;
    const ImRect region(from, to);
    for (const ImRect& box : boxes) {
      ImRect in = box;
      in.ClipWithFull(region);
      if (in.Min.x > in.Max.x || in.Min.y > in.Max.y) continue;
      // The middle first: it is hovered unless something lies over the widget.
      std::vector<ImVec2> points{in.GetCenter()};
      for (float y = in.Min.y; y <= in.Max.y; y += step.y)
        for (float x = in.Min.x; x <= in.Max.x; x += step.x) points.emplace_back(x, y);
      for (ImVec2 at : points) {
        ImGui::GetIO().MousePos = at;
        frame(app);
        if (hovered(id)) return at;
      }
    }
    return std::nullopt;
  }

  // Keys for text fields: Enter is mapped (a window back end would do this).
  static constexpr int kEnterKey = 257;
  void map_keys() { ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterKey; }
  // Types the text into the focused field, then optionally presses Enter (a frame each).
  void type(App& app, const char* text, bool enter) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8(text);
    frame(app);
    if (!enter) return;
    io.KeysDown[kEnterKey] = true;
    frame(app);
    io.KeysDown[kEnterKey] = false;
    frame(app);
  }

  // The window whose name holds the text (a child window is named "parent/id_XXXXXXXX").
  static ImGuiWindow* window_like(std::string_view part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
  }

  // Whether the window was drawn in the last frame.
  static bool window_drawn(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active;
  }

  // Moves the mouse over the region until the widget with this id is hovered; its
  // position, or nothing. Each probe is one frame.
  std::optional<ImVec2> find(App& app, const char* window, const char* label, ImVec2 from, ImVec2 to,
                             float step = 6.f) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (!w) return std::nullopt;
    const ImGuiID id = w->GetID(label);
    for (float y = from.y; y <= to.y; y += step) {
      for (float x = from.x; x <= to.x; x += step) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame(app);
        if (hovered(id)) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }

  // Presses and releases the left button at the point (two frames), then one more frame.
  void click(App& app, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    frame(app);
    io.MouseDown[0] = false;
    frame(app);
    frame(app);
  }

  std::shared_ptr<CountingTextures> textures;
  std::shared_ptr<Repainter> repainter;
  std::unique_ptr<GuiContext> gui;
  int wakes = 0;

 private:
  ImGuiContext* ctx_ = nullptr;
};

// Waits (up to the limit) for the next message on the App's channel.
// Generous: only a failing test waits that long, and sanitizer builds on a busy machine are slow.
inline std::optional<AppMessage> wait_message(App& app, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto m = app.receiver.try_recv()) return std::move(m->message);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Applies the messages that come until no screenshot decode runs, with a frame after each
// (a frame starts the decode of a screenshot waiting on screen); false when one never ends.
inline bool settle_screenshots(App& app, Headless& h) {
  h.frame(app);
  while (app.qa_screenshot_textures.decoding) {
    auto m = wait_message(app);
    if (!m) return false;
    apply_message(app, *h.gui, *m);
    h.frame(app);
  }
  return true;
}

// Whether a frame's text shows the part; compared without spaces and breaks, which the
// text read back from the screen does not keep (wrapped lines join up).
inline bool has(const std::string& text, std::string_view part) {
  auto squeeze = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '|') out += c;
    return out;
  };
  return squeeze(text).find(squeeze(part)) != std::string::npos;
}

// The run of a frame's text that begins with `start` (spaces left out, as the screen's text
// has none) up to its next break: one line of one text. Empty when it was not drawn.
inline std::string drawn_run(const std::string& text, std::string_view start) {
  std::string want;
  for (char c : start)
    if (c != ' ') want += c;
  const size_t at = text.find(want);
  if (at == std::string::npos) return {};
  const size_t end = text.find('|', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Stops a loopback server and joins its thread however the test leaves the scope, so a
// failed assertion fails the test instead of ending the process.
template <class Server>
struct ServerThread {
  Server& server;
  std::thread thread;
  ServerThread(Server& s) : server(s), thread([&s] { s.listen_after_bind(); }) {}
  ~ServerThread() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace vm::test
