/* The stb implementations Dear ImGui uses: its rectangle packer and TrueType reader. (The
   program decodes pictures with libjpeg-turbo, libpng and libwebp, and BMP with its own
   private copy of stb_image.) */
#define STB_RECT_PACK_IMPLEMENTATION
#include "stb_rect_pack.h"
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
