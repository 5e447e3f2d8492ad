#pragma once
// Textures in OpenGL for the window (and the benchmarks that upload as the window does).
#include <GLFW/glfw3.h>

#include <cstdint>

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

}  // namespace vm
