// Bitmap files as designs name them: whatever the header claims, the loader reads only what the
// file holds and allocates only what its header and size allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plates/bmpfile.h"

using namespace qv::plates;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmpHeader h;
  BmpStatus status = BmpStatus::kOk;
  auto bmp = DecodeBmp(std::span<const uint8_t>(data, size), h, status);
  if ((bmp != nullptr) != (status == BmpStatus::kOk)) __builtin_trap();
  if (bmp) {
    BmpLayout l;
    if (ParseBmpHeader(std::span<const uint8_t>(data, size), size, h, l) != BmpStatus::kOk) __builtin_trap();
    // Accepted: the rows lay inside the file and the picture has the header's size.
    if (l.bits_at + l.bits_size > size) __builtin_trap();
    if (bmp->width() != h.width || bmp->height() != std::abs(h.height)) __builtin_trap();
  }
  return 0;
}
