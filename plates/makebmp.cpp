/*
 * Converts a picture file into an uncompressed bitmap file for a given screen depth. MakeBMP and
 * MakeBMPCode wrap Convert, which reads the whole source into memory, tells the format from its
 * content, lets ImageMagick decode it and reduces the colours. Encode then packs the RGB bytes
 * into rows of colours or palette indexes, and EncodeBmp puts the headers and the colour table in
 * front. Steps that can fail fill in a Failure, whose code becomes the result. The destination is
 * written last, once the complete file is in memory.
 */
#include "plates/makebmp.h"

#include <Magick++.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/console.h"
#include "platform/fs/fs.h"

namespace qv::plates {

namespace fs = platform::fs;

// The position in this table is the index stored in a 4-bit bitmap, and the same order is written
// as its colour table.
const std::array<BmpColor, 16> kScreenColors16 = {{
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};

namespace {

constexpr size_t kSourceNameMax = kMakeBmpSourceNameMax;
// A photograph is a few megabytes; anything far beyond is refused before it is decoded.
constexpr int64_t kMaxSourceBytes = 256ll * 1024 * 1024;

// Formats we let the imaging component decode: pictures only, nothing that reads other files,
// runs programs or fetches URLs on its behalf.
constexpr const char* kReadable[] = {"BMP", "BMP2", "BMP3", "DIB", "GIF", "GIF87", "JPEG", "PNG",
                                     "TIFF", "TIFF64", "PCD", "PCDS", "PNM", "PBM", "PGM", "PPM",
                                     "PCX", "WEBP", "SGI", "SUN", "RAS", "XBM", "XPM"};

void Put32(std::string& s, uint32_t v) {
  // Bitmap headers are little-endian: 40 becomes the bytes 28 00 00 00 in hexadecimal.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void InitMagick() {
  static std::once_flag once;
  // The limits hold for the whole process. Concurrent callers wait here until the first has
  // finished, so nobody decodes before they are set.
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    // Hostile files must fail, not exhaust the machine; the system policy may lower these further.
    Magick::ResourceLimits::width(16384);
    Magick::ResourceLimits::height(16384);
    Magick::ResourceLimits::area(128ull * 1024 * 1024);
    Magick::ResourceLimits::memory(256ull * 1024 * 1024);
    Magick::ResourceLimits::map(512ull * 1024 * 1024);
    Magick::ResourceLimits::disk(1024ull * 1024 * 1024);
    Magick::ResourceLimits::listLength(64);
    Magick::ResourceLimits::thread(1);
    // Format detection only sees the coders that are loaded.
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    MagickCore::GetMagickInfo("*", ex);
    MagickCore::DestroyExceptionInfo(ex);
  });
}

struct Failure {
  int code;
  std::string why;
};

// On true, data holds the whole file, which may be empty; on false, f says why. Convert deals with
// the empty case.
bool ReadSource(const std::string& name, std::vector<uint8_t>& data, Failure& f) {
  // A device or FIFO holds no picture, and opening a FIFO would wait for a writer.
  struct stat st {};
  // When stat fails, for instance because the file is missing, the code goes on to Open, whose
  // error gives the better message.
  if (const auto native = fs::MapPath(name); native && stat(native->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    f = {kMakeBmpCannotRead, name + (S_ISDIR(st.st_mode) ? ": is a directory, not a picture" : ": not a picture (not a file)")};
    return false;
  }
  fs::File file;
  if (!file.Open(name, fs::File::Mode::kReadOnly)) {
    f = {kMakeBmpCannotRead, name + ": " + std::strerror(file.error())};
    return false;
  }
  const int64_t size = file.Size();
  if (size < 0) {
    f = {kMakeBmpCannotRead, name + ": " + std::strerror(file.error())};
    return false;
  }
  if (size > kMaxSourceBytes) {
    f = {kMakeBmpTooLarge, name + ": file too large"};
    return false;
  }
  data.resize(static_cast<size_t>(size));
  // A short read counts as a failure, so a buffer with an unread, zeroed tail never reaches the
  // decoder.
  if (file.Read(data.data(), data.size()) != size) {
    f = {kMakeBmpCannotRead, name + ": read error"};
    return false;
  }
  return true;
}

// The coder for the file's content. The component names the first coder whose signature matches;
// several share one, so those names are taken to the coder that reads the picture.
std::string DetectFormat(const std::vector<uint8_t>& data) {
  if (data.empty()) return "";
  char format[MagickPathExtent] = {};
  if (!MagickCore::GetImageMagick(data.data(), data.size(), format)) return "";
  const std::string f = format;
  if (f == "APNG") return "PNG";
  if (f == "JPE" || f == "JPG" || f == "PJPEG") return "JPEG";
  if (f == "TIF") return "TIFF";
  if (f == "RAS") return "SUN";  // Sun raster, whichever of its two names the signature gives
  // WebP and AVI both begin with a RIFF header, and the kind stands in bytes 8 to 11, hence the
  // minimum of 12. A real AVI keeps its name and is then refused by Readable.
  if (f == "AVI") return data.size() >= 12 && std::memcmp(data.data() + 8, "WEBP", 4) == 0 ? "WEBP" : f;
  return f;
}

bool Readable(const std::string& format) {
  // The comparison is exact, so the empty name that DetectFormat gives for unknown content is
  // refused too.
  return std::any_of(std::begin(kReadable), std::end(kReadable),
                     [&](const char* f) { return format == f; });
}

// Packs a colour as 0xRRGGBB, so that equal colours and only those share a key.
uint32_t Key(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }

size_t Nearest(const std::vector<BmpColor>& pal, uint8_t r, uint8_t g, uint8_t b) {
  size_t best = 0;
  int best_d = INT32_MAX;
  for (size_t i = 0; i < pal.size(); ++i) {
    const int dr = pal[i].red - r, dg = pal[i].green - g, db = pal[i].blue - b;
    // Squared distance is enough for comparing. It is at most 3 * 255 * 255 = 195075, which fits
    // an int; on a tie the earlier entry stays.
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

// The picture's pixels as a bitmap file at `bpp`; `palette` is used for 1 and 4 bits, the colours
// the picture holds (at most 256 after quantising) for 8.
std::string Encode(const std::vector<uint8_t>& rgb, int w, int h, int bpp, std::vector<BmpColor> palette) {
  const size_t row = BmpRowBytes(w, static_cast<uint16_t>(bpp));
  // The rows must start at zero: the 4-bit and 1-bit cases only OR bits in, and the padding is
  // never written.
  std::vector<uint8_t> bits(row * static_cast<size_t>(h), 0);
  std::unordered_map<uint32_t, uint8_t> index;
  if (bpp == 8) {
    // Colours are numbered in order of first appearance, and emplace ignores those already known.
    // Stopping at 256 entries keeps each index within a byte.
    for (size_t i = 0; i + 2 < rgb.size() && palette.size() < 256; i += 3) {
      const uint32_t k = Key(rgb[i], rgb[i + 1], rgb[i + 2]);
      if (index.emplace(k, static_cast<uint8_t>(palette.size())).second)
        palette.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    }
  } else {
    for (size_t i = 0; i < palette.size(); ++i)
      index.emplace(Key(palette[i].red, palette[i].green, palette[i].blue), static_cast<uint8_t>(i));
  }
  for (int y = 0; y < h; ++y) {
    // Bitmap rows are stored bottom-up: the picture's row 0 goes to the last row, h - 1.
    uint8_t* out = bits.data() + row * static_cast<size_t>(h - 1 - y);
    const uint8_t* in = rgb.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      const uint8_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
      // Pixels of 24 bits are stored blue first and need no palette.
      if (bpp == 24) {
        out[3 * x] = b;
        out[3 * x + 1] = g;
        out[3 * x + 2] = r;
        continue;
      }
      auto it = index.find(Key(r, g, b));
      // A colour that is not in the palette takes the closest entry.
      const size_t i = it != index.end() ? it->second : Nearest(palette, r, g, b);
      // With 4 bits the even pixel takes the high half of the byte, so x = 5 is the low half of
      // byte 2. With 1 bit the leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
      if (bpp == 8) out[x] = static_cast<uint8_t>(i);
      else if (bpp == 4) out[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? i << 4 : i);
      else if (i != 0) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return EncodeBmp(w, h, static_cast<uint16_t>(bpp), palette, bits);
}

// Image::map takes its colours from another image, so the palette is laid out as one row with a
// pixel per colour. The byte values are scaled to 0..1 for ColorRGB.
Magick::Image PaletteImage(const std::vector<BmpColor>& colors) {
  Magick::Image pal(Magick::Geometry(colors.size(), 1), Magick::Color("black"));
  pal.type(Magick::TrueColorType);
  for (size_t i = 0; i < colors.size(); ++i)
    pal.pixelColor(i, 0, Magick::ColorRGB(colors[i].red / 255.0, colors[i].green / 255.0,
                                          colors[i].blue / 255.0));
  return pal;
}

int Convert(const std::string& source, const std::string& dest, int screen_bpp, Failure& f) {
  // Depths above 8, such as 16 or 32, all produce a 24-bit file; 1, 4 and 8 are kept and others,
  // such as 2, are refused.
  int bpp = screen_bpp > 8 ? 24 : screen_bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
    f = {kMakeBmpBadDepth, "unsupported screen depth " + std::to_string(screen_bpp)};
    return f.code;
  }
  const std::string name = source.substr(0, kSourceNameMax);
  std::vector<uint8_t> data;
  if (!ReadSource(name, data, f)) return f.code;

  if (data.empty()) {
    // Nothing to decode (an empty file, /dev/null): the imaging component must not see it.
    f = {kMakeBmpCannotRead, name + ": not a picture (the file is empty)"};
    return f.code;
  }
  InitMagick();
  const std::string detected = DetectFormat(data);
  if (!Readable(detected)) {
    f = {kMakeBmpUnknownFormat, name + ": not a picture format we read"};
    return f.code;
  }
  // The rule is on the name, as stored designs expect: only ".PCD" in capitals takes the Photo CD
  // path, and then the file must be one.
  const bool photo_cd = name.find(".PCD") != std::string::npos;
  // The converse is allowed: a Photo CD file under another name passes and is read by its detected
  // format.
  if (photo_cd && detected != "PCD" && detected != "PCDS") {
    f = {kMakeBmpBadPicture, name + ": not a Photo CD image"};
    return f.code;
  }
  try {
    Magick::Image image;
    // Keeps decoder warnings from being thrown as exceptions; errors still are.
    image.quiet(true);
    // Photo CD picks its resolution by scene; other files keep their first picture only.
    if (!photo_cd && detected != "PCD" && detected != "PCDS") image.subRange(1);
    // The coder is named outright, so the format that passed the list above is the one used for
    // decoding.
    image.read(Magick::Blob(data.data(), data.size()), Magick::Geometry(), photo_cd ? "PCD" : detected);
    const int w = static_cast<int>(image.columns()), h = static_cast<int>(image.rows());
    if (w <= 0 || h <= 0) {
      f = {kMakeBmpBadPicture, name + ": no picture in the file"};
      return f.code;
    }
    // Bounds the RGB buffer below: 16384 * 16384 * 3 is about 805 million bytes.
    if (w > 16384 || h > 16384) {
      f = {kMakeBmpTooLarge, name + ": picture too large"};
      return f.code;
    }
    if (image.colorSpace() != Magick::sRGBColorspace && image.colorSpace() != Magick::GRAYColorspace)
      image.colorSpace(Magick::sRGBColorspace);
    if (image.matte()) {
      // The background must be set before the alpha channel is removed, because transparent parts
      // are blended onto it.
      image.backgroundColor(Magick::Color("white"));
      image.alphaChannel(Magick::RemoveAlphaChannel);
    }
    const bool few_colours = image.classType() == Magick::PseudoClass && image.colorMapSize() <= 256;
    const bool gray = image.colorSpace() == Magick::GRAYColorspace && image.depth() <= 8;
    // Palette and grey pictures become true colour first, so the reduction below starts from
    // direct colours.
    if (few_colours || gray) image.type(Magick::TrueColorType);

    std::vector<BmpColor> palette;
    if (bpp <= 8) {
      image.quantizeDither(true);
      image.quantizeDitherMethod(Magick::FloydSteinbergDitherMethod);
      if (bpp == 8) {
        // Here the picture chooses its own colours. The palette stays empty, and Encode gathers it
        // from the pixels.
        image.quantizeColorSpace(Magick::sRGBColorspace);
        image.quantizeColors(256);
        image.quantize();
      } else {
        palette = bpp == 4 ? std::vector<BmpColor>(kScreenColors16.begin(), kScreenColors16.end())
                           : std::vector<BmpColor>{{0, 0, 0}, {255, 255, 255}};
        // The same palette goes to Encode, so the mapped pixels are normally found there by exact
        // key.
        image.map(PaletteImage(palette), true);
      }
    }
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    image.write(0, 0, w, h, "RGB", Magick::CharPixel, rgb.data());
    const std::string file = Encode(rgb, w, h, bpp, std::move(palette));
    if (const int e = fs::WriteFileAtomic(dest, file); e != 0) {
      f = {kMakeBmpCannotWrite, dest + ": " + std::strerror(e)};
      return f.code;
    }
  } catch (const Magick::ErrorResourceLimit& e) {
    // This handler has to stand before the one for std::exception, its base class, or a hit limit
    // would be reported as a bad picture.
    f = {kMakeBmpTooLarge, name + ": " + e.what()};
    return f.code;
  } catch (const std::exception& e) {
    f = {kMakeBmpBadPicture, name + ": " + e.what()};
    return f.code;
  }
  return kMakeBmpOk;
}

}  // namespace

size_t BmpRowBytes(int32_t width, uint16_t bit_count) {
  // Rounds up to whole groups of 32 bits: 3 pixels at 24 bits are 72 bits, so 3 groups or 12
  // bytes.
  return ((static_cast<size_t>(width) * bit_count + 31) / 32) * 4;
}

std::string EncodeBmp(int32_t width, int32_t height, uint16_t bit_count, std::span<const BmpColor> colors,
                      std::span<const uint8_t> bits) {
  const uint32_t ncolors = bit_count <= 8 ? (1u << bit_count) : 0;
  // The pixels start after the 14-byte and 40-byte headers and the colour table: at 1078 for 8
  // bits (256 entries of 4 bytes) and at 54 for 24 bits.
  const uint32_t off = 14 + 40 + 4 * ncolors;
  // The height may be negative, which in a bitmap means rows from the top down. The header keeps
  // the sign, the size does not.
  const uint32_t image = static_cast<uint32_t>(BmpRowBytes(width, bit_count) * static_cast<uint32_t>(std::abs(height)));
  std::string s;
  s.reserve(off + image);
  s += "BM";
  Put32(s, off + image);
  Put32(s, 0);
  Put32(s, off);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(width));
  Put32(s, static_cast<uint32_t>(height));
  Put16(s, 1);
  Put16(s, bit_count);
  Put32(s, 0);  // uncompressed
  Put32(s, image);
  Put32(s, 2835);  // 72 dpi
  Put32(s, 2835);
  Put32(s, ncolors);
  Put32(s, 0);
  for (uint32_t i = 0; i < ncolors; ++i) {
    // The table always has its full length; entries without a given colour are filled with a
    // default one.
    const BmpColor c = i < colors.size() ? colors[i] : BmpColor{};
    s.push_back(static_cast<char>(c.blue));
    s.push_back(static_cast<char>(c.green));
    s.push_back(static_cast<char>(c.red));
    s.push_back(0);
  }
  // Surplus bits are cut and missing ones become zeros in the resize, so the file's length agrees
  // with its header.
  s.append(reinterpret_cast<const char*>(bits.data()), std::min<size_t>(bits.size(), image));
  s.resize(off + image, '\0');
  return s;
}

int MakeBMPCode(const std::string& source, const std::string& dest, int screen_bpp, std::string* error) {
  Failure f{kMakeBmpOk, ""};
  const int code = Convert(source, dest, screen_bpp, f);
  if (code != kMakeBmpOk) {
    // The console gets the code only; the reason goes to the caller, through error if it was
    // given. On success error is left untouched.
    foundation::ConsoleLine("ERROR = " + std::to_string(code));
    if (error) *error = "ERROR = " + std::to_string(code) + ": " + f.why;
  }
  return code;
}

bool MakeBMP(const std::string& source, const std::string& dest, int screen_bpp, std::string* error) {
  return MakeBMPCode(source, dest, screen_bpp, error) == kMakeBmpOk;
}

}  // namespace qv::plates
