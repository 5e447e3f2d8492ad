#pragma once
// What the frame and the workers need of the window without knowing GLFW or OpenGL:
// named textures, repaint requests (timed and from any thread) and the fonts.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/fonts.h"
#include "app/image.h"

namespace vm {

using SteadyClock = std::chrono::steady_clock;

// Creates and frees the renderer's textures; OpenGL in the program, a counter in tests.
class TextureBackend {
 public:
  virtual ~TextureBackend() = default;
  virtual ImTextureID create(const ColorImage& image) = 0;
  virtual void destroy(ImTextureID id) = 0;
};

// One registered picture. Freed in the renderer when the last handle goes.
class Texture {
 public:
  Texture(std::string name, ImTextureID id, uint32_t width, uint32_t height,
          std::shared_ptr<TextureBackend> backend);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  const std::string& name() const { return name_; }
  ImTextureID id() const { return id_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Width for the given height, keeping the picture's proportion.
  float width_for_height(float h) const;

 private:
  std::string name_;
  ImTextureID id_;
  uint32_t width_, height_;
  std::shared_ptr<TextureBackend> backend_;
};
using TextureHandle = std::shared_ptr<Texture>;

// The repaint side of the GUI context, shared with workers: any thread may ask for a
// frame now or after a delay. Outlives the window safely: once closed, requests do nothing.
class Repainter {
 public:
  explicit Repainter(std::function<void()> wake = {});
  // A frame at once, for a change (a reply, a new measure, new fonts): the loop lets the
  // layout settle after it (FramePacer).
  void request_repaint();
  // A frame at a time (a spinner's turn, a clock's tick): one frame.
  void request_repaint_after(std::chrono::milliseconds delay);
  // The loop's side: the earliest instant a frame is wanted, and forgetting it once drawn.
  std::optional<SteadyClock::time_point> next_repaint() const;
  void clear_due(SteadyClock::time_point now);
  // Whether a frame at once was asked for since the last call.
  bool take_change();
  // After this no request wakes the loop (the window is gone).
  void close();

 private:
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::optional<SteadyClock::time_point> next_;
  bool changed_ = false;
  bool closed_ = false;
};

// Which wakes of the window's loop draw a frame. The toolkit lays a frame out from the sizes
// of the frame before (scrollbars, wrapped text, measured rows), so one frame after a change
// can leave a stale layout on screen (a scrollbar the content no longer needs) until the
// next input. After input or a change two more frames follow; a timed repaint alone draws one.
class FramePacer {
 public:
  // Frames are still owed: the loop polls instead of waiting.
  bool settling() const { return owed_ > 0; }
  // On each wake of the loop: whether it draws a frame.
  bool draw(bool input_or_change, bool timed_due) {
    if (input_or_change) {
      owed_ = kSettleFrames;
      return true;
    }
    if (owed_ > 0) {
      --owed_;
      return true;
    }
    return timed_due;
  }

 private:
  static constexpr int kSettleFrames = 2;
  int owed_ = 1 + kSettleFrames;  // the first frame, and its settling
};

// The toolkit handle handed to create_app, update and the pump.
class GuiContext {
 public:
  GuiContext(std::shared_ptr<TextureBackend> textures, std::shared_ptr<Repainter> repainter);

  // Registers a picture under a name (linear filtering, clamped edges, no mipmaps).
  TextureHandle register_texture(std::string name, const ColorImage& image);

  // A clone for a worker.
  std::shared_ptr<Repainter> repainter() const { return repainter_; }
  void request_repaint() { repainter_->request_repaint(); }
  void request_repaint_after(std::chrono::milliseconds delay) {
    repainter_->request_repaint_after(delay);
  }

  FontLibrary& fonts() { return fonts_; }

  // The window's content scale (see ui_scale): sizes and, from the next build on, fonts.
  // The window calls it before the first frame and whenever the window moves to a monitor
  // of another scale.
  void set_content_scale(float scale);

 private:
  std::shared_ptr<TextureBackend> textures_;
  std::shared_ptr<Repainter> repainter_;
  FontLibrary fonts_;
};

// Nothing when the bytes are no picture; else the picture as a texture under the name.
std::optional<TextureHandle> load_texture_from_bytes(GuiContext& gui, std::string name,
                                                     std::span<const uint8_t> bytes);

}  // namespace vm
