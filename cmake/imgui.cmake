# Dear ImGui, built here from Debian's source package as Debian builds it (the core, the C++
# string helpers and the FreeType font builder, with stb's rectangle packer and TrueType
# reader taken from libstb), the same on Linux and Windows, with two settings of our own:
# 32-bit characters, so that text beyond the Basic Multilingual Plane (emoji among it) is
# typed and kept whole, and the item hooks (src/app/imgui/item_hooks.h), through which tests
# list every item a frame lays out. Both change the library's types and calls, so they are
# public: everything that includes imgui.h sees them.
#
#   velmora_imgui           the library, for the window's code and its tests
#   velmora_imgui_backends  its GLFW and OpenGL 3 back ends, for the program only
if(NOT VELMORA_IMGUI_SOURCE)
  execute_process(
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/debian-source" imgui "${CMAKE_BINARY_DIR}/imgui-source"
    OUTPUT_VARIABLE VELMORA_IMGUI_SOURCE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "Dear ImGui's Debian source could not be unpacked (scripts/debian-source imgui)")
  endif()
endif()
set(S "${VELMORA_IMGUI_SOURCE}")

pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

add_library(velmora_imgui STATIC
  ${S}/imgui.cpp ${S}/imgui_draw.cpp ${S}/imgui_tables.cpp ${S}/imgui_widgets.cpp
  ${S}/misc/cpp/imgui_stdlib.cpp ${S}/misc/freetype/imgui_freetype.cpp
  "${CMAKE_SOURCE_DIR}/src/app/imgui/item_hooks.cpp")
target_include_directories(velmora_imgui SYSTEM PUBLIC ${S} ${S}/misc/cpp ${S}/misc/freetype)
target_include_directories(velmora_imgui PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_definitions(velmora_imgui
  PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_TEST_ENGINE
  PRIVATE IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
# Not our code: its warnings are upstream's, and never errors of ours.
set_source_files_properties(${S}/imgui.cpp ${S}/imgui_draw.cpp ${S}/imgui_tables.cpp
  ${S}/imgui_widgets.cpp ${S}/misc/cpp/imgui_stdlib.cpp ${S}/misc/freetype/imgui_freetype.cpp
  PROPERTIES COMPILE_OPTIONS "-w;-Wno-error")
target_link_libraries(velmora_imgui PUBLIC PkgConfig::STB PkgConfig::FREETYPE)
if(WIN32)
  target_link_libraries(velmora_imgui PUBLIC imm32)
endif()

if(VELMORA_GUI)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  add_library(velmora_imgui_backends STATIC
    ${S}/backends/imgui_impl_glfw.cpp ${S}/backends/imgui_impl_opengl3.cpp)
  set_source_files_properties(${S}/backends/imgui_impl_glfw.cpp ${S}/backends/imgui_impl_opengl3.cpp
    PROPERTIES COMPILE_OPTIONS "-w;-Wno-error")
  target_link_libraries(velmora_imgui_backends PUBLIC velmora_imgui PkgConfig::GLFW ${CMAKE_DL_LIBS})
  if(VELMORA_SANITIZE)
    # This version's OpenGL loader fills its 54 function pointers through an array declared
    # with 53; the union around it holds all 54, so the last store stays inside it, but the
    # bounds check stops the window at every start.
    set_source_files_properties(${S}/backends/imgui_impl_opengl3.cpp
      PROPERTIES COMPILE_OPTIONS "-w;-Wno-error;-fno-sanitize=bounds")
  endif()
endif()
