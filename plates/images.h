// Pictures of designs: bitmap files loaded once into a program-wide list by upper-cased name and
// painted, unscaled, whenever a design is drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/gfx.h"

namespace qv::plates {

constexpr size_t ImageListSize = 128;       // slots 0..ImageListSize
constexpr size_t kImageFileNameMax = 128;

class BMPMan {
 public:
  int16_t ImgX = 0, ImgY = 0;  // from the header of the last accepted file
  uint16_t LoadCount = 0;
  std::string FileName;        // at most kImageFileNameMax characters
  uint16_t PixelWidth = 0, PixelHeight = 0;

  // Stores the name and loads the file when it is a bitmap with the 40-byte header that adds up.
  // A file that cannot be read where its header says leaves a line on the console and no bitmap.
  bool LoadBitmapFile(const std::string& name);
  // Selects and realises the program's palette in `dc` and copies the bitmap to (x, y); nothing
  // when no bitmap is loaded.
  void Paint(platform::gfx::DeviceContext& dc, int x, int y) const;
  bool loaded() const { return BitmapHandle != nullptr; }
  const std::shared_ptr<platform::gfx::Bitmap>& bitmap() const { return BitmapHandle; }

 private:
  std::shared_ptr<platform::gfx::Bitmap> BitmapHandle;
};

// The object for that bitmap file, loaded on first use; later requests in any letter case return
// it again. nullptr when all ImageListSize + 1 slots are taken.
BMPMan* AddImageHandle(const std::string& name);
BMPMan* FindImageHandle(const std::string& name);
// Empties the list (tests; the program keeps its images to the end).
void ClearImageList();

// True for a picture's short name that may become a file name in the current directory: not
// empty, no path separator, no drive and no "..".
bool IsPlainImageName(std::string_view name);

}  // namespace qv::plates
