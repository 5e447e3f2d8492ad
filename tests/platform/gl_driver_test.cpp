#include "platform/gl_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch.h"

namespace {

using vm::test::ScopedEnv;
using vm::test::ScratchDir;

#if !defined(_WIN32)
TEST(GlDriver, LoadsNothingWhereMesaIsNotTheDriver) {
  {
    ScopedEnv vendor("__GLX_VENDOR_LIBRARY_NAME", "nvidia");
    EXPECT_FALSE(vm::preload_gl_driver());
  }
  {
    ScopedEnv indirect("LIBGL_ALWAYS_INDIRECT", "1");
    EXPECT_FALSE(vm::preload_gl_driver());
  }
  // Mesa's folder list given, with no driver in any of them.
  ScratchDir dir;
  ScopedEnv dirs("LIBGL_DRIVERS_PATH", dir.path().string() + "::" + (dir.path() / "none").string());
  EXPECT_FALSE(vm::preload_gl_driver());
}

TEST(GlDriver, LoadsMesasDriverWhereItIsInstalled) {
  std::filesystem::path installed;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                           "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so", "/usr/lib64/dri/swrast_dri.so",
                           "/usr/lib/dri/swrast_dri.so"}) {
    if (std::filesystem::exists(path)) {
      installed = path;
      break;
    }
  }
  if (installed.empty() || std::filesystem::exists("/proc/driver/nvidia/version")) {
    GTEST_SKIP() << "Mesa's driver is not the one in use here";
  }
  ScopedEnv vendor("__GLX_VENDOR_LIBRARY_NAME", std::nullopt);
  ScopedEnv indirect("LIBGL_ALWAYS_INDIRECT", std::nullopt);
  {
    ScopedEnv dirs("LIBGL_DRIVERS_PATH", std::nullopt);
    EXPECT_TRUE(vm::preload_gl_driver());
  }
  // Found through Mesa's own list too, behind a folder without it.
  ScratchDir empty;
  ScopedEnv dirs("LIBGL_DRIVERS_PATH", empty.path().string() + ":" + installed.parent_path().string());
  EXPECT_TRUE(vm::preload_gl_driver());
}
#else
TEST(GlDriver, NothingToLoadOnWindows) { EXPECT_FALSE(vm::preload_gl_driver()); }
#endif

// The driver's largest texture is asked of the context current on this thread: with none
// (no window here), no answer rather than a made-up one. The window's own answer is tested
// under a virtual display (tests/main).
TEST(GlDriver, NoLargestTextureWithoutAContext) { EXPECT_FALSE(vm::max_texture_size()); }

}  // namespace
