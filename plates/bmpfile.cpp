/*
 * Reads an uncompressed bitmap file into a Bitmap through a callback that fetches bytes at an
 * offset. ParseBmpHeader checks the header and works out where the colour table and the rows lie;
 * LoadBmp then reads both and passes them to CreateDIBitmap. DecodeBmp does the same for a file
 * already in memory by supplying a callback over its bytes. Failures give a null pointer and a
 * status.
 */
#include "plates/bmpfile.h"

#include <algorithm>
#include <cstdlib>

namespace qv::plates {

namespace gfx = platform::gfx;

namespace {

// Built byte by byte, so neither the alignment of the data nor the host's byte order matters. The
// caller makes sure that four bytes exist at the offset.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
}  // namespace

const char* BmpStatusText(BmpStatus s) {
  switch (s) {
    case BmpStatus::kOk: return "ok";
    case BmpStatus::kNotBitmap: return "not a bitmap with a 40-byte header";
    case BmpStatus::kBadHeader: return "unsupported size, depth or compression";
    case BmpStatus::kTooLarge: return "picture too large";
    case BmpStatus::kTruncated: return "colour table or pixel data past the end of the file";
    case BmpStatus::kReadError: return "read error";
  }
  return "?";
}

BmpStatus ParseBmpHeader(std::span<const uint8_t> head, uint64_t file_size, BmpHeader& h,
                         BmpLayout& l) {
  // The fixed-offset reads below rely on this length check.
  if (head.size() < kBmpHeadersSize || file_size < kBmpHeadersSize) return BmpStatus::kNotBitmap;
  h.off_bits = Le32(head, 10);
  h.info_size = Le32(head, 14);
  if (h.info_size != kBmpInfoHeaderSize) return BmpStatus::kNotBitmap;
  h.width = static_cast<int32_t>(Le32(head, 18));
  h.height = static_cast<int32_t>(Le32(head, 22));
  h.bit_count = Le16(head, 28);
  h.compression = Le32(head, 30);
  h.clr_used = Le32(head, 46);
  const uint16_t bc = h.bit_count;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 24) return BmpStatus::kBadHeader;
  // Compressed rows would be read as raw ones; a top-down file is only defined uncompressed.
  if (h.compression != 0) return BmpStatus::kBadHeader;
  // A negative height is allowed and marks a top-down picture. INT32_MIN is refused because its
  // magnitude does not fit an int32_t.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return BmpStatus::kBadHeader;
  const int64_t rows = std::abs(static_cast<int64_t>(h.height));
  if (h.width > kBmpMaxSide || rows > kBmpMaxSide ||
      static_cast<uint64_t>(h.width) * static_cast<uint64_t>(rows) > kBmpMaxPixels)
    return BmpStatus::kTooLarge;

  l.colors_at = kBmpHeadersSize;
  // Depths 1, 4 and 8 give full tables of 2, 16 and 256 colours of four bytes; 24-bit pixels hold
  // their colours themselves.
  l.color_count = bc == 24 ? 0 : (1u << bc);
  l.bits_at = l.colors_at + 4ull * l.color_count;
  // Writers that store only the colours used say so twice: in the count and in the offset of the
  // rows. Only then is the shorter table believed; otherwise the full table is assumed.
  if (l.color_count != 0 && h.clr_used > 0 && h.clr_used < l.color_count &&
      h.off_bits == kBmpHeadersSize + 4ull * h.clr_used) {
    // For example, an 8-bit file with 16 colours used and its rows 64 bytes after the headers gets
    // a table of 16 entries instead of 256.
    l.color_count = h.clr_used;
    l.bits_at = h.off_bits;
  }
  l.bits_size = gfx::DibRowBytes(h.width, bc) * static_cast<uint64_t>(rows);
  // The first comparison keeps the subtraction from going below zero, and subtracting avoids a sum
  // that could wrap.
  if (l.bits_at > file_size || l.bits_size > file_size - l.bits_at) return BmpStatus::kTruncated;
  return BmpStatus::kOk;
}

std::shared_ptr<gfx::Bitmap> LoadBmp(const BmpReadAt& read_at, uint64_t file_size, BmpHeader& h,
                                     BmpStatus& status) {
  uint8_t head[kBmpHeadersSize] = {};
  const size_t head_len = static_cast<size_t>(std::min<uint64_t>(file_size, kBmpHeadersSize));
  if (head_len < kBmpHeadersSize) {
    status = BmpStatus::kNotBitmap;
    return nullptr;
  }
  if (!read_at(0, head, head_len)) {
    status = BmpStatus::kReadError;
    return nullptr;
  }
  BmpLayout l;
  // Must succeed before the buffers below are allocated: it bounds the picture size and proves
  // that the table and rows lie within file_size.
  status = ParseBmpHeader(std::span<const uint8_t>(head, head_len), file_size, h, l);
  if (status != BmpStatus::kOk) return nullptr;

  gfx::DibInfo info;
  info.width = h.width;
  // The sign is passed on, since it carries the row order.
  info.height = h.height;
  info.bit_count = h.bit_count;
  if (l.color_count > 0) {
    std::vector<uint8_t> table(4ull * l.color_count);
    if (!read_at(l.colors_at, table.data(), table.size())) {
      status = BmpStatus::kReadError;
      return nullptr;
    }
    info.colors.resize(l.color_count);
    for (size_t i = 0; i < l.color_count; ++i)
      info.colors[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};
  }
  std::vector<uint8_t> bits(l.bits_size);
  if (!read_at(l.bits_at, bits.data(), bits.size())) {
    status = BmpStatus::kReadError;
    return nullptr;
  }
  auto bmp = gfx::CreateDIBitmap(info, bits);
  // The status is still kOk from parsing here, so a refused bitmap has to replace it.
  if (!bmp) status = BmpStatus::kBadHeader;
  return bmp;
}

std::shared_ptr<gfx::Bitmap> DecodeBmp(std::span<const uint8_t> file, BmpHeader& header,
                                       BmpStatus& status) {
  // Captures the span, not the bytes, which must stay valid during the call. Testing the offset
  // first keeps file.size() - at from wrapping.
  auto read_at = [file](uint64_t at, uint8_t* dst, size_t n) {
    if (at > file.size() || n > file.size() - at) return false;
    std::copy_n(file.data() + at, n, dst);
    return true;
  };
  return LoadBmp(read_at, file.size(), header, status);
}

}  // namespace qv::plates
