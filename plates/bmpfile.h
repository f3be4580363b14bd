// Bitmap files as designs show them: a 14-byte file header, the 40-byte information header, a
// colour table of 2^n entries for 1, 4 and 8 bits per pixel (none for 24), then the rows, each
// padded to 4 bytes. Headers that do not add up are refused before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/gfx/gfx.h"

namespace qv::plates {

constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpInfoHeaderSize = 40;
constexpr size_t kBmpHeadersSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;
// Larger pictures than any screen shows are refused rather than allocated.
constexpr int32_t kBmpMaxSide = 16384;
constexpr uint64_t kBmpMaxPixels = 32u * 1024 * 1024;

struct BmpHeader {
  uint32_t off_bits = 0;   // file header: where the writer put the rows
  uint32_t info_size = 0;  // 40 for the files we read
  int32_t width = 0;
  int32_t height = 0;      // negative: rows stored top-down
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t clr_used = 0;
};

// Where the parts of an accepted file lie.
struct BmpLayout {
  uint64_t colors_at = kBmpHeadersSize;
  uint32_t color_count = 0;
  uint64_t bits_at = 0;
  uint64_t bits_size = 0;
};

enum class BmpStatus {
  kOk,
  kNotBitmap,   // shorter than its headers, or an information header other than 40 bytes
  kBadHeader,   // size, depth or compression we cannot show
  kTooLarge,    // beyond kBmpMaxSide / kBmpMaxPixels
  kTruncated,   // colour table or rows past the end of the file
  kReadError,   // the file could not be read where its header says its data are
};
const char* BmpStatusText(BmpStatus s);

// Parses the first kBmpHeadersSize bytes (fewer give kNotBitmap) of a file of `file_size` bytes.
BmpStatus ParseBmpHeader(std::span<const uint8_t> head, uint64_t file_size, BmpHeader& header,
                         BmpLayout& layout);

// Reads `count` bytes at `offset`; false on a read error or a short read.
using BmpReadAt = std::function<bool(uint64_t offset, uint8_t* dst, size_t count)>;

// The picture of a bitmap file, or nullptr with the reason in `status`.
std::shared_ptr<platform::gfx::Bitmap> LoadBmp(const BmpReadAt& read_at, uint64_t file_size,
                                               BmpHeader& header, BmpStatus& status);
// The same over a file held in memory.
std::shared_ptr<platform::gfx::Bitmap> DecodeBmp(std::span<const uint8_t> file, BmpHeader& header,
                                                 BmpStatus& status);

}  // namespace qv::plates
