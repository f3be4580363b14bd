/*
 * Loads bitmap files through LoadBmp and keeps them in one table shared by the whole program.
 * AddImageHandle looks a name up first and goes to the disk just for a new one; the object then
 * stays in its slot until ClearImageList. Names are compared after being cut and upper-cased, and
 * the table owns the objects whose pointers it hands out.
 */
#include "plates/images.h"

#include <array>
#include <cstring>

#include "draw/w_draw.h"
#include "foundation/console.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"
#include "plates/bmpfile.h"

namespace qv::plates {

namespace gfx = platform::gfx;
namespace fs = platform::fs;

namespace {

std::array<std::unique_ptr<BMPMan>, ImageListSize + 1> g_images;

std::string ImageKey(std::string_view name) {
  return foundation::UpperAscii(name.substr(0, kImageFileNameMax));
}

// Large reads go in pieces, as the loader always did.
constexpr size_t kReadPiece = 61440;

}  // namespace

bool BMPMan::LoadBitmapFile(const std::string& name) {
  FileName = name.substr(0, kImageFileNameMax);
  fs::File f;
  if (!f.Open(FileName, fs::File::Mode::kReadOnly)) return false;
  const int64_t size = f.Size();
  if (size < 0) return false;
  int read_errno = 0;
  auto read_at = [&](uint64_t at, uint8_t* dst, size_t n) {
    if (!f.Seek(static_cast<int64_t>(at))) {
      read_errno = f.error();
      return false;
    }
    while (n > 0) {
      // 100000 bytes go as 61440 and then 38560.
      const size_t piece = std::min(n, kReadPiece);
      const int64_t got = f.Read(dst, piece);
      if (got != static_cast<int64_t>(piece)) {
        // A short read carries no system error, so the console line then gives no reason.
        read_errno = got < 0 ? f.error() : 0;
        return false;
      }
      dst += piece;
      n -= piece;
    }
    return true;
  };
  BmpHeader h;
  BmpStatus status = BmpStatus::kOk;
  auto bmp = LoadBmp(read_at, static_cast<uint64_t>(size), h, status);
  if (status == BmpStatus::kReadError) {
    std::string line = "BITMAP READ ERROR " + FileName;
    if (read_errno != 0) line += std::string(": ") + std::strerror(read_errno);
    foundation::ConsoleLine(line);
    BitmapHandle.reset();
    PixelWidth = PixelHeight = 0;
    return false;
  }
  // A refused file leaves a bitmap loaded earlier in place, while the read error above drops it.
  if (!bmp) return false;
  ImgX = static_cast<int16_t>(h.width);
  ImgY = static_cast<int16_t>(h.height);
  BitmapHandle = std::move(bmp);
  PixelWidth = static_cast<uint16_t>(BitmapHandle->width());
  PixelHeight = static_cast<uint16_t>(BitmapHandle->height());
  return true;
}

void BMPMan::Paint(gfx::DeviceContext& dc, int x, int y) const {
  if (!BitmapHandle) return;
  if (const auto& pal = draw::Engine().AppPal) {
    dc.SelectPalette(pal, false);
    dc.RealizePalette();
  }
  auto mem = gfx::DeviceContext::CreateCompatible(&dc);
  mem->SelectBitmap(BitmapHandle);
  dc.BitBlt(x, y, BitmapHandle->width(), BitmapHandle->height(), mem.get(), 0, 0, gfx::Rop::kSrcCopy);
}

BMPMan* FindImageHandle(const std::string& name) {
  const std::string key = ImageKey(name);
  for (auto& slot : g_images)
    if (slot && ImageKey(slot->FileName) == key) return slot.get();
  return nullptr;
}

BMPMan* AddImageHandle(const std::string& name) {
  const std::string key = ImageKey(name);
  // The key passes through ImageKey a second time unchanged, since it is already cut and
  // upper-cased.
  if (BMPMan* found = FindImageHandle(key)) {
    ++found->LoadCount;
    draw::HourMouse(200);
    return found;
  }
  for (auto& slot : g_images) {
    if (slot) continue;
    draw::HourMouse(1000);
    slot = std::make_unique<BMPMan>();
    // The result is not checked. A file that fails to load still takes the slot, so later requests
    // find the empty picture and do not try the disk again.
    slot->LoadBitmapFile(key);
    slot->LoadCount = 1;
    return slot.get();
  }
  return nullptr;
}

void ClearImageList() {
  // Pointers returned earlier dangle after this.
  for (auto& slot : g_images) slot.reset();
}

bool IsPlainImageName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  // Two dots are refused anywhere in the name, so A..B fails as well.
  return name.find("..") == std::string_view::npos;
}

}  // namespace qv::plates
