// Device contexts, bitmaps, palettes, pens, brushes, regions and block copies over 32-bit RGB
// pixels. The pixel rules are the ones the programs were written against: rectangles and ellipses
// exclude their right and bottom edge, lines exclude their end point, text is drawn with its top-left
// corner at the given point.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform::gfx {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  Rect Intersect(const Rect& o) const;
  Rect Union(const Rect& o) const;  // bounding box; an empty side is ignored
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour as the programs pass it: 0x00BBGGRR, or palette-relative (0x01000000 | index).
using ColorRef = uint32_t;
constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) | (static_cast<ColorRef>(b) << 16);
}
constexpr ColorRef PaletteIndex(uint16_t index) { return 0x01000000u | index; }
constexpr bool IsPaletteIndex(ColorRef c) { return (c >> 24) == 1; }
constexpr uint8_t GetRValue(ColorRef c) { return c & 0xFF; }
constexpr uint8_t GetGValue(ColorRef c) { return (c >> 8) & 0xFF; }
constexpr uint8_t GetBValue(ColorRef c) { return (c >> 16) & 0xFF; }

// A framebuffer pixel: 0x00RRGGBB.
using Pixel = uint32_t;
constexpr Pixel MakePixel(uint8_t r, uint8_t g, uint8_t b) {
  return (static_cast<Pixel>(r) << 16) | (static_cast<Pixel>(g) << 8) | b;
}
constexpr Pixel ColorRefToPixel(ColorRef c) { return MakePixel(GetRValue(c), GetGValue(c), GetBValue(c)); }
constexpr ColorRef PixelToColorRef(Pixel p) { return Rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// A bitmap's pixels: new ones are left as they come, so that a bitmap clears them in one pass
// (a vector would set them one by one, which instrumented builds pay dearly for). Storage of the
// last few freed buffers is handed out again: a window's surface is made and freed for every
// window, and fresh pages cost more than the painting.
class PixelBuffer {
 public:
  using value_type = uint32_t;
  using size_type = size_t;
  using iterator = uint32_t*;
  using const_iterator = const uint32_t*;
  using reference = uint32_t&;
  using const_reference = const uint32_t&;

  PixelBuffer() = default;
  explicit PixelBuffer(size_t n) : data_(Take(n)), size_(n) {}
  PixelBuffer(const PixelBuffer& o) : PixelBuffer(o.size_) {
    if (size_) std::memcpy(data_, o.data_, size_ * sizeof(uint32_t));
  }
  PixelBuffer(PixelBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PixelBuffer& operator=(PixelBuffer o) noexcept {
    swap(o);
    return *this;
  }
  ~PixelBuffer() { Give(data_, size_); }
  void swap(PixelBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t* data() { return data_; }
  const uint32_t* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  uint32_t& operator[](size_t i) { return data_[i]; }
  const uint32_t& operator[](size_t i) const { return data_[i]; }
  friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_ * sizeof(uint32_t)) == 0);
  }

 private:
  static uint32_t* Take(size_t n);
  static void Give(uint32_t* p, size_t n);
  uint32_t* data_ = nullptr;
  size_t size_ = 0;
};

// 32-bit RGB pixels, top row first. New bitmaps are black. At and Set do not check their
// coordinates: drawing goes through a device context, which clips.
class Bitmap {
 public:
  Bitmap(int width, int height);
  Bitmap(int width, int height, Pixel fill);
  int width() const { return width_; }
  int height() const { return height_; }
  Pixel At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  void Set(int x, int y, Pixel p) { pixels_[static_cast<size_t>(y) * width_ + x] = p; }
  void Fill(Pixel p);
  // Keeps the overlapping top-left part; new area is black.
  void Resize(int width, int height);
  const PixelBuffer& pixels() const { return pixels_; }
  PixelBuffer& pixels() { return pixels_; }

 private:
  int width_;
  int height_;
  PixelBuffer pixels_;
};

struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
};

// A logical palette of up to 256 entries. Palette-relative colours index the palette selected into
// the device context; an index past its end gives entry 0.
class Palette {
 public:
  explicit Palette(std::span<const PaletteEntry> entries);
  size_t size() const { return entries_.size(); }
  const PaletteEntry& Entry(size_t i) const { return entries_[i]; }
  void SetEntry(size_t i, const PaletteEntry& e) { entries_[i] = e; }
  // The palette a context has before any is selected: the 16 standard colours and 4 greys.
  static std::shared_ptr<Palette> Default();

 private:
  std::vector<PaletteEntry> entries_;
};

class Pen {
 public:
  enum class Style { kSolid, kNull };
  static std::shared_ptr<Pen> Solid(ColorRef color, int width = 1);
  static std::shared_ptr<Pen> Null();
  Style style() const { return style_; }
  ColorRef color() const { return color_; }
  int width() const { return width_; }

 private:
  Pen(Style s, ColorRef c, int w) : style_(s), color_(c), width_(w) {}
  Style style_;
  ColorRef color_;
  int width_;
};

class Brush {
 public:
  enum class Style { kSolid, kNull };
  static std::shared_ptr<Brush> Solid(ColorRef color);
  static std::shared_ptr<Brush> Null();  // hollow: shapes are outlined only
  Style style() const { return style_; }
  ColorRef color() const { return color_; }

 private:
  Brush(Style s, ColorRef c) : style_(s), color_(c) {}
  Style style_;
  ColorRef color_;
};

// A set of pixels, kept as bands of rows that share one list of sorted, merged horizontal spans.
// Bands are kept as few as can be (neighbours with equal spans are one), so that equal sets compare
// equal and a rectangle costs one band however tall it is.
class Region {
 public:
  using Span = std::pair<int, int>;  // [first, second)
  // The spans of a band, sorted. Nearly every band has one or two: those are kept in place, as
  // regions are made, combined and copied for every paint and every context.
  class SpanList {
   public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Span* begin() const { return data(); }
    const Span* end() const { return data() + size_; }
    Span* begin() { return data(); }
    Span* end() { return data() + size_; }
    const Span& front() const { return data()[0]; }
    const Span& back() const { return data()[size_ - 1]; }
    Span& back() { return data()[size_ - 1]; }
    const Span& operator[](size_t i) const { return data()[i]; }
    void clear() {
      size_ = 0;
      heap_.clear();
    }
    void push_back(const Span& s) {
      if (size_ < kInPlace) {
        in_place_[size_++] = s;
        return;
      }
      if (size_ == kInPlace) heap_.assign(in_place_.begin(), in_place_.end());
      heap_.push_back(s);
      ++size_;
    }
    friend bool operator==(const SpanList& a, const SpanList& b) {
      return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

   private:
    static constexpr size_t kInPlace = 2;
    const Span* data() const { return size_ > kInPlace ? heap_.data() : in_place_.data(); }
    Span* data() { return size_ > kInPlace ? heap_.data() : in_place_.data(); }
    size_t size_ = 0;
    std::array<Span, kInPlace> in_place_{};
    std::vector<Span> heap_;  // all of them, once there are more than fit in place
  };
  struct Band {
    int top = 0;
    int bottom = 0;  // exclusive
    SpanList spans;
    friend bool operator==(const Band&, const Band&) = default;
  };

  Region() = default;
  static Region FromRect(const Rect& r);
  bool Empty() const { return bands_.empty(); }
  bool Contains(int x, int y) const;
  Rect Bounds() const;  // empty rect when the region is empty
  void Clear() { bands_.clear(); }
  void AddRect(const Rect& r);       // union
  void Union(const Region& other);
  void Intersect(const Region& other);
  void IntersectRect(const Rect& r);
  void SubtractRect(const Rect& r);
  void Offset(int dx, int dy);
  bool IntersectsRect(const Rect& r) const;
  // Every span as a rectangle one pixel high, top row first.
  std::vector<Rect> Spans() const;
  // The sorted spans of one row, nullptr when the row is empty.
  const SpanList* Row(int y) const;
  // The band holding row y, nullptr when the row is empty.
  const Band* BandAt(int y) const;
  const std::vector<Band>& bands() const { return bands_; }
  friend bool operator==(const Region&, const Region&) = default;

 private:
  std::vector<Band> bands_;  // top to bottom, disjoint, none empty
};

class Font;
struct TextMetrics;

// Binary raster operations of block copies.
enum class Rop : uint32_t {
  kSrcCopy = 0x00CC0020,
  kSrcPaint = 0x00EE0086,  // OR
  kSrcAnd = 0x008800C6,
  kSrcInvert = 0x00660046,  // XOR
  kPatCopy = 0x00F00021,    // the selected brush
  kDstInvert = 0x00550009,
  kBlackness = 0x00000042,
  kWhiteness = 0x00FF0062,
};

enum class BkMode { kTransparent = 1, kOpaque = 2 };

enum DeviceCap { kHorzRes = 8, kVertRes = 10, kBitsPixel = 12, kPlanes = 14, kNumColors = 24 };

// The screen depth the programs behave for (QV_SCREEN_BPP: 4, 8 or 24; default 24) and the screen
// size (QV_SCREEN=WxH). The presenter sets them at start-up; tests may set them too.
int ScreenBitsPerPixel();
void SetScreenBitsPerPixel(int bpp);
Size ScreenSize();
void SetScreenSize(Size s);

// A drawing target: a window's surface (made by the window layer) or a memory bitmap.
// Coordinates are logical: device = logical + viewport origin. The clip region given to
// SelectClipRgn is in device coordinates, as the programs expect.
class DeviceContext {
 public:
  // A context on a window surface: device (0, 0) is `origin` in the surface, and nothing outside
  // `visible` (surface coordinates) is ever touched.
  DeviceContext(std::shared_ptr<Bitmap> surface, Point origin, Region visible);
  // A memory context with a 1 x 1 bitmap selected, as after creating a compatible context.
  static std::unique_ptr<DeviceContext> CreateCompatible(const DeviceContext* dc);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  bool IsMemory() const { return memory_; }

  // Selection: each returns the object it replaced.
  std::shared_ptr<Pen> SelectPen(std::shared_ptr<Pen> pen);
  std::shared_ptr<Brush> SelectBrush(std::shared_ptr<Brush> brush);
  std::shared_ptr<Font> SelectFont(std::shared_ptr<Font> font);
  // Memory contexts only (nullptr on a window context or for a null bitmap).
  std::shared_ptr<Bitmap> SelectBitmap(std::shared_ptr<Bitmap> bitmap);
  std::shared_ptr<Palette> SelectPalette(std::shared_ptr<Palette> palette, bool background);
  int RealizePalette();  // number of entries mapped
  const std::shared_ptr<Pen>& pen() const { return pen_; }
  const std::shared_ptr<Brush>& brush() const { return brush_; }
  const std::shared_ptr<Font>& font() const { return font_; }
  const std::shared_ptr<Bitmap>& bitmap() const { return bitmap_; }
  const std::shared_ptr<Palette>& palette() const { return palette_; }

  // A colour as this context draws it (palette-relative colours through the selected palette).
  Pixel Resolve(ColorRef c) const;

  // Clipping. nullptr removes the clip region. The region is copied.
  void SelectClipRgn(const Region* rgn);
  void SelectClipRgn(Region&& rgn);  // the same, taking the caller's copy
  bool HasClipRgn() const { return has_clip_; }
  // True when some pixel of the logical rectangle may be drawn.
  bool RectVisible(const Rect& r) const;
  bool PtVisible(int x, int y) const;
  Rect GetClipBox() const;  // logical

  Point SetViewportOrg(Point p);
  Point GetViewportOrg() const { return viewport_; }

  ColorRef SetTextColor(ColorRef c);
  ColorRef GetTextColor() const { return text_color_; }
  ColorRef SetBkColor(ColorRef c);
  ColorRef GetBkColor() const { return bk_color_; }
  BkMode SetBkMode(BkMode m);
  BkMode GetBkMode() const { return bk_mode_; }

  // Drawing.
  Point MoveTo(int x, int y);  // returns the previous position
  Point GetCurrentPosition() const { return pos_; }
  void LineTo(int x, int y);   // the end point is not drawn; it becomes the current position
  void Rectangle(int left, int top, int right, int bottom);  // pen outline, brush interior
  void Ellipse(int left, int top, int right, int bottom);    // inside the same box
  void FillRect(const Rect& r, const Brush& brush);          // no outline
  ColorRef SetPixel(int x, int y, ColorRef c);
  ColorRef GetPixel(int x, int y) const;  // 0xFFFFFFFF outside the target
  void TextOut(int x, int y, std::string_view text);
  Size GetTextExtent(std::string_view text) const;
  void GetTextMetrics(TextMetrics& tm) const;
  bool BitBlt(int x, int y, int w, int h, const DeviceContext* src, int sx, int sy,
              Rop rop = Rop::kSrcCopy);

  int GetDeviceCaps(int cap) const;

  // What this context draws on: the window's surface or the selected bitmap.
  const Bitmap* target() const { return target_.get(); }

 private:
  DeviceContext();
  void Plot(int dx, int dy, Pixel p);            // device coordinates, clipped
  bool DeviceVisible(int dx, int dy) const;
  void FillSpan(int dy, int dx0, int dx1, Pixel p);  // [dx0, dx1)
  void FillBox(int dy0, int dy1, int dx0, int dx1, Pixel p);  // rows [dy0, dy1), columns [dx0, dx1)
  // Calls fn(target row, first, last) for each run of target columns of [dx0, dx1) that may be
  // drawn on in device row dy.
  template <class F>
  void ForEachVisible(int dy, int dx0, int dx1, F&& fn) const;
  Rect DeviceBounds() const;

  bool memory_ = false;
  std::shared_ptr<Bitmap> target_;  // surface or selected bitmap
  Point origin_;                    // device (0, 0) in the target
  Region visible_;                  // window contexts: in target coordinates
  bool has_clip_ = false;
  Region clip_;                     // device coordinates
  Point viewport_;
  Point pos_;
  std::shared_ptr<Pen> pen_;
  std::shared_ptr<Brush> brush_;
  std::shared_ptr<Font> font_;
  std::shared_ptr<Bitmap> bitmap_;
  std::shared_ptr<Palette> palette_;
  ColorRef text_color_ = Rgb(0, 0, 0);
  ColorRef bk_color_ = Rgb(255, 255, 255);
  BkMode bk_mode_ = BkMode::kOpaque;
};

// Stock objects. Every new context starts with the black pen, the white brush, the system font
// and the default palette.
enum class StockObject { kBlackPen, kWhitePen, kNullPen, kWhiteBrush, kBlackBrush, kNullBrush };
std::shared_ptr<Pen> StockPen(StockObject which);
std::shared_ptr<Brush> StockBrush(StockObject which);

// A bitmap with the size of the given one's context (its contents black).
std::shared_ptr<Bitmap> CreateCompatibleBitmap(const DeviceContext* dc, int width, int height);

// Device-independent pixel data: rows padded to 4 bytes, bottom-up for a positive height and
// top-down for a negative one; 1, 4 and 8 bits per pixel index `colors` (blue, green, red,
// reserved), 24 bits are blue, green, red.
struct RgbQuad {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};
struct DibInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bit_count = 0;
  std::vector<RgbQuad> colors;
};
// nullptr when the header is not supported or the data are too short.
std::shared_ptr<Bitmap> CreateDIBitmap(const DibInfo& info, std::span<const uint8_t> bits);
size_t DibRowBytes(int32_t width, uint16_t bit_count);

}  // namespace qv::platform::gfx
