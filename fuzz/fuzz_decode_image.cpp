// Any bytes, however crafted, must give a picture whose pixels fill exactly its size, or
// nothing: no crash, no read out of bounds, no use of uninitialised memory, bounded memory;
// and a picture decoded has the size its header gives.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELMORA_FUZZ=ON -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_decode_image
//   mkdir -p corpus-img && for f in png jpg bmp webp; do
//     convert assets/icon.png -resize 24x24 corpus-img/seed.$f
//     convert assets/logo_dark.png -resize 40x10 -interlace JPEG corpus-img/progressive.$f; done
//   build-fuzz/fuzz/fuzz_decode_image corpus-img -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small limit keeps each run quick; the limit itself is checked the same at any size.
  constexpr uint32_t kSide = 1024;
  const std::span<const uint8_t> bytes(data, size);
  const auto header = vm::read_image_size(bytes);
  const auto image = vm::decode_color_image(bytes, kSide);
  if (!image) return 0;
  if (image->width == 0 || image->height == 0 || image->width > kSide || image->height > kSide) std::abort();
  if (image->rgba.size() != size_t(image->width) * image->height * 4) std::abort();
  if (!header || header->width != image->width || header->height != image->height) std::abort();
  // Every byte is read, so that MemorySanitizer or Valgrind would see one left unset.
  unsigned sum = 0;
  for (uint8_t b : image->rgba) sum += b;
  for (size_t i = 3; i < image->rgba.size(); i += 4)
    if (image->rgba[i] == 0 && (image->rgba[i - 1] | image->rgba[i - 2] | image->rgba[i - 3]) != 0) std::abort();
  static volatile unsigned sink;
  sink = sum;
  return 0;
}
