#pragma once
// Textures in OpenGL for the window (and the benchmarks that upload as the window does).
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "app/fonts.h"
#include "app/gui_context.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace vm {

// Textures in OpenGL; freeing stops once the context is gone.
class GlTextures : public TextureBackend {
 public:
  ImTextureID create(const ColorImage& img) override {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(img.width), GLsizei(img.height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, img.rgba.data());
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
  }
  void destroy(ImTextureID id) override {
    if (!alive) return;
    GLuint tex = GLuint(reinterpret_cast<intptr_t>(id));
    glDeleteTextures(1, &tex);
  }
  bool alive = true;
};

// Brings the font atlas's texture up to date after a build of the fonts: a new texture when
// the atlas was made anew, else only the rows that got new glyphs are copied into it.
inline void upload_font_atlas(ImFontAtlas& atlas, const AtlasChange& change) {
  if (change.whole) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    return;
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  const int first = std::max(0, change.first_row), end = std::min(height, change.end_row);
  // No texture yet: the first frame makes it from the whole atlas.
  if (!pixels || !atlas.TexID || end <= first) return;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<intptr_t>(atlas.TexID)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, end - first, GL_RGBA, GL_UNSIGNED_BYTE,
                  pixels + size_t(first) * size_t(width) * 4);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

}  // namespace vm
