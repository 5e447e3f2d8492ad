// The font atlas in a real window (under Xvfb, Mesa's software OpenGL), built and uploaded
// before each frame as the program does: the texture the glyphs are drawn from stays within
// what the driver takes, holds exactly the atlas's pixels after every build (a new texture or
// rows copied into it), and no OpenGL call fails, through passes of 185 new ideographs.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/fonts.h"
#include "app/gui_context.h"
#include "ideographs.h"
#include "main/gl_textures.h"
#include "platform/gl_driver.h"

namespace vm {
namespace {

using test::ideographs;
constexpr int kPass = 185;

class FontTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!glfwInit()) GTEST_SKIP() << "no display";
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(1240, 820, "fonts", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1240, 820);
    gui_ = std::make_unique<GuiContext>(std::make_shared<GlTextures>(), std::make_shared<Repainter>());
    gui_->fonts().build(*io.Fonts);  // as the program does before its window opens
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &driver_most_);
  }
  void TearDown() override {
    if (!window_) return;
    ImGui_ImplOpenGL3_Shutdown();
    gui_.reset();
    ImGui::DestroyContext();
    glfwDestroyWindow(window_);
    glfwTerminate();
  }
  FontLibrary& fonts() { return gui_->fonts(); }

  // One frame as the program's loop draws it: the fonts built and uploaded first when a build
  // waits, then the texts, each in its font.
  void frame(const std::vector<std::pair<FontKey, std::string>>& lines) {
    ImGuiIO& io = ImGui::GetIO();
    if (fonts().rebuild_pending()) upload_font_atlas(*io.Fonts, fonts().build(*io.Fonts));
    ImGui_ImplOpenGL3_NewFrame();
    io.DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("texts", nullptr, ImGuiWindowFlags_NoDecoration);
    for (const auto& [key, text] : lines) {
      ImGui::PushFont(fonts().get(key.size, key.bold, key.mono, key.italic));
      text_outside_wrapped(text);
      ImGui::PopFont();
    }
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, 1240, 820);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
  }

  // The texture the glyphs are drawn from, as the driver has it, against the atlas.
  void expect_texture_is_the_atlas(int limit) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_LE(w, limit);
    EXPECT_LE(h, limit);
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<intptr_t>(atlas->TexID)));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    ASSERT_EQ(tw, w);
    ASSERT_EQ(th, h);
    std::vector<unsigned char> read(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(std::memcmp(read.data(), pixels, read.size()), 0) << "the texture is not the atlas";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  GLFWwindow* window_ = nullptr;
  std::unique_ptr<GuiContext> gui_;
  GLint driver_most_ = 0;
};

TEST_F(FontTexture, ThePlatformReportsTheDriversLargestTexture) {
  ASSERT_GT(driver_most_, 0);
  EXPECT_EQ(max_texture_size(), std::optional<int>(driver_most_));
}

// The limit the program sets from its driver, and a smaller one that makes the atlas let
// glyphs go and place the others anew.
TEST_F(FontTexture, PassesOfNewIdeographsKeepTheTextureTheAtlas) {
  struct Case {
    int limit;
    int passes;
  } cases[] = {{0, 108}, {1024, 30}};  // 0: the driver's own
  int from = 0;
  for (const Case& c : cases) {
    const int limit = c.limit ? c.limit : driver_most_;
    SCOPED_TRACE(limit);
    fonts().set_texture_limit(limit);
    for (int pass = 0; pass < c.passes; ++pass, from = (from + kPass) % 20000) {
      const std::string text = ideographs(from, kPass);
      for (int i = 0; i < 4; ++i) frame({{FontKey{14}, text}, {FontKey{16, true}, text}, {FontKey{12}, text}});
      expect_texture_is_the_atlas(limit);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vm
