# Cross-building the Windows program (x86-64) with MinGW-w64's POSIX-threads GCC.
# VELMORA_WIN_DEPS names the folder that scripts/windows-deps filled with the libraries'
# Windows forms; it stands where /usr stands for the Linux build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT VELMORA_WIN_DEPS AND DEFINED ENV{VELMORA_WIN_DEPS})
  set(VELMORA_WIN_DEPS "$ENV{VELMORA_WIN_DEPS}")
endif()
# Try-compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(VELMORA_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VELMORA_WIN_DEPS}")
  # Header-only libraries and the libraries' headers, as /usr/include is on Linux.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${VELMORA_WIN_DEPS}/include")
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${VELMORA_WIN_DEPS}/include")
  set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every library is static, so pkg-config must name what they need in turn.
set(PKG_CONFIG_ARGN --static)

# One executable that runs alone: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 10 is the oldest system the program runs on.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# Tests run under Wine.
find_program(VELMORA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORA_WINE}")
endif()
