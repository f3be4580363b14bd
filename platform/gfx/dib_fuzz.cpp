// Device-independent pixel data as it comes from bitmap files: header fields, colour table, rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"

using namespace qv::platform::gfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return v;
  };
  DibInfo info;
  info.width = static_cast<int32_t>(le(0, 4));
  info.height = static_cast<int32_t>(le(4, 4));
  info.bit_count = static_cast<uint16_t>(le(8, 2));
  size_t ncolors = le(10, 2);
  size_t at = 12;
  for (; ncolors > 0 && at + 4 <= size; --ncolors, at += 4)
    info.colors.push_back({data[at], data[at + 1], data[at + 2], data[at + 3]});
  auto bmp = CreateDIBitmap(info, std::span<const uint8_t>(data + at, size - at));
  if (bmp) {
    // Whatever was accepted must have its whole pixel data behind it.
    const size_t need = DibRowBytes(info.width, info.bit_count) * static_cast<size_t>(bmp->height());
    if (need > size - at || bmp->width() != info.width) __builtin_trap();
  }
  return 0;
}
