#include "platform/gl_driver.h"

#if defined(_WIN32)
#include <windows.h>

#include <initializer_list>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/env.h"
#endif

namespace vm {

#if defined(_WIN32)

bool preload_gl_driver() { return false; }

void keep_window_libraries_loaded() {
  // The window system loads these itself and frees them when it ends (or when no window can
  // be made), while threads they started may still be running their code: a controller
  // library polls for devices on a thread of its own. Loaded here too, they stay.
  for (const wchar_t* name :
       {L"opengl32.dll", L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll", L"dinput8.dll"}) {
    LoadLibraryW(name);
  }
}

#else

namespace {

// Where Mesa looks for its drivers when LIBGL_DRIVERS_PATH is not set.
constexpr const char* kDriverDirs[] = {
#if defined(__x86_64__)
    "/usr/lib/x86_64-linux-gnu/dri",
#elif defined(__aarch64__)
    "/usr/lib/aarch64-linux-gnu/dri",
#endif
    "/usr/lib64/dri",
    "/usr/lib/dri",
};

// Every Mesa driver is the same library; the software one is there on every system.
constexpr std::string_view kDriverFile = "/swrast_dri.so";

bool open_driver_in(std::string_view dir) {
  if (dir.empty()) return false;
  const std::string path = std::string(dir) + std::string(kDriverFile);
  if (access(path.c_str(), R_OK) != 0) return false;
  // As Mesa's own loader opens it, so that its later open only finds it loaded. The handle
  // is kept: the library stays for the whole run.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

}  // namespace

bool preload_gl_driver() {
  // Another vendor's OpenGL chosen by name, or indirect rendering: Mesa's driver is not used.
  if (auto vendor = env_var("__GLX_VENDOR_LIBRARY_NAME"); vendor && !vendor->empty() && *vendor != "mesa") {
    return false;
  }
  if (auto indirect = env_var("LIBGL_ALWAYS_INDIRECT"); indirect && !indirect->empty()) return false;
  // With NVIDIA's own kernel driver running, its OpenGL is the one in use.
  if (access("/proc/driver/nvidia/version", F_OK) == 0) return false;
  if (auto dirs = env_var("LIBGL_DRIVERS_PATH")) {
    // Mesa reads this list in order and takes the first driver found.
    std::string_view rest = *dirs;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      if (open_driver_in(rest.substr(0, colon))) return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return false;
  }
  for (const char* dir : kDriverDirs) {
    if (open_driver_in(dir)) return true;
  }
  return false;
}

#endif

#if !defined(_WIN32)
void keep_window_libraries_loaded() {}
#endif

namespace {

constexpr unsigned kMaxTextureSize = 0x0D33;  // GL_MAX_TEXTURE_SIZE
#if defined(_WIN32)
using GetIntegerv = void(WINAPI*)(unsigned, int*);
#else
using GetIntegerv = void (*)(unsigned, int*);
#endif

// OpenGL's own glGetIntegerv, from the library the window's context came with (asked only
// of a library already loaded).
GetIntegerv find_get_integerv() {
#if defined(_WIN32)
  HMODULE gl = GetModuleHandleW(L"opengl32.dll");
  if (!gl) return nullptr;
  // No current context, no answer (the call would do nothing).
  using GetCurrentContext = void*(WINAPI*)();
  auto current = reinterpret_cast<GetCurrentContext>(
      reinterpret_cast<void (*)()>(GetProcAddress(gl, "wglGetCurrentContext")));
  if (!current || !current()) return nullptr;
  return reinterpret_cast<GetIntegerv>(reinterpret_cast<void (*)()>(GetProcAddress(gl, "glGetIntegerv")));
#else
  for (const char* name : {"libGL.so.1", "libOpenGL.so.0", "libGL.so"}) {
    void* lib = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) continue;
    void* f = dlsym(lib, "glGetIntegerv");
    dlclose(lib);  // only the count NOLOAD added: the library stays
    if (f) return reinterpret_cast<GetIntegerv>(f);
  }
  return reinterpret_cast<GetIntegerv>(dlsym(RTLD_DEFAULT, "glGetIntegerv"));
#endif
}

}  // namespace

std::optional<int> max_texture_size() {
  const GetIntegerv get = find_get_integerv();
  if (!get) return std::nullopt;
  int size = 0;  // left as it is when no context is current
  get(kMaxTextureSize, &size);
  if (size <= 0) return std::nullopt;
  return size;
}

}  // namespace vm
