/*
 * Turns bitmaps into 8-bit RGB PNG data and back through libpng. WritePng encodes wholly in memory
 * with EncodePng before it touches the disk, so an encoding error leaves the target as it was.
 * ReadPng checks the signature itself, then has libpng convert what the file holds to three bytes
 * a pixel. libpng reports an error by jumping back to the setjmp point, where its structures are
 * freed and the call fails.
 */
#include "platform/gfx/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fs/fs.h"

namespace qv::platform::gfx {

namespace fs = platform::fs;

namespace {

// Closes the file on each of the many returns of ReadPng.
struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

void SetError(std::string* error, const std::string& what) {
  if (error) *error = what;
}

}  // namespace

bool EncodePng(const Bitmap& bitmap, std::string& out, std::string* error) {
  // Data is appended as it is made, so after a failure midway out may hold part of a file; it
  // counts only when the result is true.
  out.clear();
  if (bitmap.width() <= 0 || bitmap.height() <= 0) {
    SetError(error, "empty bitmap");
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    // Either pointer may be null here; libpng frees what there is.
    png_destroy_write_struct(&png, &info);
    SetError(error, "out of memory");
    return false;
  }
  // Made before setjmp, so that a jump back does not pass over its construction.
  std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    SetError(error, "cannot encode the picture");
    return false;
  }
  // The string travels as libpng's io pointer, since a captureless lambda cannot hold it. The
  // flush does nothing, as a string has nothing to flush.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, bitmap.width(), bitmap.height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      const Pixel p = bitmap.At(x, y);
      // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0xC80A14 gives the bytes 200,
      // 10, 20.
      row[x * 3] = (p >> 16) & 0xFF;
      row[x * 3 + 1] = (p >> 8) & 0xFF;
      row[x * 3 + 2] = p & 0xFF;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error) {
  std::string data;
  if (!EncodePng(bitmap, data, error)) return false;
  // Whole or not at all, and never a device or FIFO replaced by a file.
  if (const int err = fs::WriteNativeFileAtomic(path, data, 0666); err != 0) {
    SetError(error, path + ": " + std::strerror(err));
    return false;
  }
  return true;
}

std::unique_ptr<Bitmap> ReadPng(const std::string& path, std::string* error) {
  File file;
  file.f = std::fopen(path.c_str(), "rb");
  if (!file.f) {
    SetError(error, path + ": " + std::strerror(errno));
    return nullptr;
  }
  uint8_t sig[8];
  // A file shorter than eight bytes fails here too.
  if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    SetError(error, path + ": not a PNG file");
    return nullptr;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    SetError(error, "out of memory");
    return nullptr;
  }
  std::unique_ptr<Bitmap> bmp;
  std::vector<uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    SetError(error, path + ": damaged PNG file");
    return nullptr;
  }
  png_init_io(png, file.f);
  // The eight signature bytes are already read; without this libpng would look for them at the
  // ninth.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > 16384 || h > 16384) {
    png_destroy_read_struct(&png, &info, nullptr);
    SetError(error, path + ": unsupported size");
    return nullptr;
  }
  // Palette and low-depth grey become full bytes, 16-bit samples lose their low byte, grey becomes
  // RGB and alpha goes.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  // Makes the row size below that of the converted rows.
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  // The copy at the end reads three bytes for each pixel of a row.
  if (row.size() < w * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    SetError(error, path + ": unsupported format");
    return nullptr;
  }
  bmp = std::make_unique<Bitmap>(static_cast<int>(w), static_cast<int>(h));
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(row.size()));
  std::vector<png_bytep> ptrs(h);
  for (png_uint_32 y = 0; y < h; ++y) ptrs[y] = rows[y].data();
  png_read_image(png, ptrs.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  for (png_uint_32 y = 0; y < h; ++y)
    for (png_uint_32 x = 0; x < w; ++x)
      bmp->Set(static_cast<int>(x), static_cast<int>(y), MakePixel(rows[y][x * 3], rows[y][x * 3 + 1], rows[y][x * 3 + 2]));
  return bmp;
}

}  // namespace qv::platform::gfx
