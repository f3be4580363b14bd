/*
 * Draws lines, boxes, ellipses, text and block copies into bitmaps held in memory, and supplies
 * the palettes, pens and brushes for it. Logical coordinates gain viewport_ to become device
 * coordinates, and adding origin_ gives columns and rows of target_. Colours go through Resolve;
 * shapes are broken into spans or boxes, which are cut to the target, to visible_ in window
 * contexts and to clip_ when one is selected. Bitmap storage is recycled through a small pool
 * guarded by a mutex. Screen size and depth are process-wide values, read from the environment on
 * first use unless set earlier.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested next; either way
// QV_ASAN ends up as 1 or 0.
#define QV_ASAN 1
#endif
#endif
#if !defined(QV_ASAN) && defined(__SANITIZE_ADDRESS__)
#define QV_ASAN 1
#endif
#if QV_ASAN
#include <sanitizer/asan_interface.h>
#else
#define QV_ASAN 0
#endif

namespace qv::platform::gfx {

namespace {

// 0 means not known yet: the next ScreenBitsPerPixel call reads the environment. Setting 0 by hand
// therefore brings the environment's value back.
int g_bpp = 0;
Size g_screen{0, 0};

// Whatever is not 4 or 8 becomes 24, text that atoi reads as 0 included, so the result is nonzero
// and the environment is read once.
int BppFromEnv() {
  const char* v = std::getenv("QV_SCREEN_BPP");
  if (!v) return 24;
  int n = std::atoi(v);
  return (n == 4 || n == 8) ? n : 24;
}

// Both numbers must lie in 1..16384: "1024x768" gives {1024, 768}, while "1024" or "0x600" falls
// back to 800 by 600.
Size ScreenFromEnv() {
  const char* v = std::getenv("QV_SCREEN");
  int w = 0, h = 0;
  if (v && std::sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384) return {w, h};
  return {800, 600};
}

}  // namespace

int ScreenBitsPerPixel() {
  if (g_bpp == 0) g_bpp = BppFromEnv();
  return g_bpp;
}
void SetScreenBitsPerPixel(int bpp) { g_bpp = bpp; }
Size ScreenSize() {
  if (g_screen.cx == 0) g_screen = ScreenFromEnv();
  return g_screen;
}
void SetScreenSize(Size s) { g_screen = s; }

namespace {

// A fill by doubling copies rather than a store per pixel: instrumented builds pay a call for each
// turn of a loop, and the copies are the library's fastest stores anyway.
void FillPixels(Pixel* p, size_t n, Pixel v) {
  // An empty bitmap comes here with n = 0 and has no p[0] to write.
  if (n == 0) return;
  p[0] = v;
  // The filled front part is the source of the next copy, and k is at most done, so source and
  // destination do not overlap. For n = 10 the filled count runs 1, 2, 4, 8, 10.
  for (size_t done = 1; done < n;) {
    const size_t k = std::min(done, n - done);
    std::memcpy(p + done, p, k * sizeof(Pixel));
    done += k;
  }
}

// memcpy allows p to be unaligned, which a load through a cast pointer would not.
uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// The high bit of each zero byte of w; the lowest one set marks the first zero byte exactly.
uint64_t ZeroBytes(uint64_t w) { return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull; }

// The first byte of bits[from, n) that is set (nonzero) or not (zero), or n.
int NextByte(const uint8_t* bits, int from, int n, bool set) {
  int col = from;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole stretches of 32 first: large text has long runs of either.
    for (; col + 32 <= n; col += 32) {
      // For a set byte, the OR tells whether these 32 hold one. For a zero byte, low bits that are
      // all 1 prove there is none; a nonzero value with a clear low bit, such as 2, merely ends
      // this loop early and leaves the decision to the exact test below.
      const uint64_t a = Word(bits + col), b = Word(bits + col + 8), c = Word(bits + col + 16), d = Word(bits + col + 24);
      if (set ? (a | b | c | d) != 0 : ((a & b & c & d) & 0x0101010101010101ull) != 0x0101010101010101ull) break;
    }
    for (; col + 8 <= n; col += 8) {
      const uint64_t w = Word(bits + col);
      const uint64_t hit = set ? w : ZeroBytes(w);
      // On little endian the first byte is the lowest, so trailing zero bits divided by 8 give its
      // index. Bytes 0, 0, 1 give 16 / 8 = 2; a first zero in the third byte is marked at its top
      // bit, 23 / 8 = 2.
      if (hit) return col + std::countr_zero(hit) / 8;
    }
  }
  while (col < n && (bits[col] != 0) != set) ++col;
  return col;
}

}  // namespace

// Pooled storage. Buffers in the pool are poisoned under the address sanitizer, so that a stale
// pointer into a freed bitmap is still caught until its storage is handed out again, as the
// sanitizer's own quarantine does; a buffer handed out for fewer pixels has its tail poisoned.
namespace {

// p points at the pixels, past the header; capacity counts pixels and may exceed what the last
// owner asked for.
struct Pooled {
  uint32_t* p;
  size_t capacity;
};
constexpr size_t kPoolBuffers = 4;
constexpr size_t kPoolSmallest = 4096;      // pixels; smaller bitmaps are cheap to make
constexpr size_t kPoolLargest = 4u << 20;  // and larger ones are not kept for long
std::mutex g_pool_lock;
std::array<Pooled, kPoolBuffers> g_pool{};
size_t g_pool_count = 0;

void Poison(const void* p, size_t bytes) {
#if QV_ASAN
  ASAN_POISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}
void Unpoison(const void* p, size_t bytes) {
#if QV_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

// Each buffer remembers its capacity in the word before its pixels.
constexpr size_t kHeader = 2;  // keeps the pixels 8-byte aligned

// The returned pointer is not the one new[] gave, so a buffer must be deleted as p - kHeader.
uint32_t* NewBuffer(size_t capacity) {
  auto* raw = new uint32_t[capacity + kHeader];
  std::memcpy(raw, &capacity, sizeof capacity);
  return raw + kHeader;
}
size_t CapacityOf(const uint32_t* p) {
  size_t c;
  std::memcpy(&c, p - kHeader, sizeof c);
  return c;
}

}  // namespace

// The contents are whatever was left there, so the caller must write before reading. Zero pixels
// give null, which Give accepts in turn.
uint32_t* PixelBuffer::Take(size_t n) {
  if (n == 0) return nullptr;
  if (n >= kPoolSmallest) {
    std::lock_guard hold(g_pool_lock);
    // The smallest pooled buffer that holds n without wasting more than half of it.
    size_t best = g_pool_count;
    // A request for 5000 prefers a buffer of 6000 to one of 9000 and passes over one of 10002,
    // whose half, 5001, is above 5000.
    for (size_t i = 0; i < g_pool_count; ++i)
      if (g_pool[i].capacity >= n && g_pool[i].capacity / 2 <= n &&
          (best == g_pool_count || g_pool[i].capacity < g_pool[best].capacity))
        best = i;
    if (best < g_pool_count) {
      uint32_t* p = g_pool[best].p;
      // The last entry fills the hole, keeping the used entries packed at the front.
      g_pool[best] = g_pool[--g_pool_count];
      // Only the n pixels asked for are opened; the rest keeps the poison that Give laid over the
      // full capacity.
      Unpoison(p, n * sizeof(uint32_t));
      return p;
    }
  }
  // The lock is already released here, so a slow allocation does not hold up other threads.
  return NewBuffer(n);
}

void PixelBuffer::Give(uint32_t* p, size_t n) {
  if (!p) return;
  // Take may have handed out a larger buffer than n. Recording n instead would make the buffer
  // look smaller after each round trip.
  const size_t capacity = std::max(n, CapacityOf(p));
  if (capacity >= kPoolSmallest && capacity <= kPoolLargest) {
    std::lock_guard hold(g_pool_lock);
    if (g_pool_count == kPoolBuffers) {
      // The oldest goes.
      uint32_t* old = g_pool[0].p;
      // Lifts the poison laid by Give before the memory goes back to the heap.
      Unpoison(old, g_pool[0].capacity * sizeof(uint32_t));
      delete[] (old - kHeader);
      for (size_t i = 1; i < g_pool_count; ++i) g_pool[i - 1] = g_pool[i];
      --g_pool_count;
    }
    // Done under the lock and before the entry is visible: otherwise another thread could take the
    // buffer and then have it poisoned under its hands.
    Poison(p, capacity * sizeof(uint32_t));
    g_pool[g_pool_count++] = {p, capacity};
    return;
  }
  delete[] (p - kHeader);
}

Bitmap::Bitmap(int width, int height) : Bitmap(width, height, 0) {}

// Negative sizes count as 0 and give a bitmap without pixels.
Bitmap::Bitmap(int width, int height, Pixel fill)
    : width_(std::max(0, width)), height_(std::max(0, height)), pixels_(static_cast<size_t>(width_) * height_) {
  if (pixels_.empty()) return;
  // Storage from the pool can still hold another bitmap's pixels, so even black has to be written.
  if (fill == 0) std::memset(pixels_.data(), 0, pixels_.size() * sizeof(Pixel));
  else FillPixels(pixels_.data(), pixels_.size(), fill);
}

void Bitmap::Fill(Pixel p) { FillPixels(pixels_.data(), pixels_.size(), p); }

// Keeps the top left part that both sizes share; new area is 0. Rows are copied one by one because
// the distance between them changes with the width.
void Bitmap::Resize(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  Bitmap n(width, height);
  const size_t keep = static_cast<size_t>(std::min(width, width_));
  for (int y = 0; y < std::min(height, height_); ++y)
    if (keep) std::memcpy(&n.pixels_[static_cast<size_t>(y) * width], &pixels_[static_cast<size_t>(y) * width_], keep * sizeof(Pixel));
  width_ = width;
  height_ = height;
  // The old storage leaves with n and is released by its destructor.
  pixels_.swap(n.pixels_);
}

Palette::Palette(std::span<const PaletteEntry> entries) : entries_(entries.begin(), entries.end()) {
  // Entries past the 256th are dropped.
  if (entries_.size() > 256) entries_.resize(256);
}

// One shared object for the whole process, which a new context starts with; a change to it would
// show in other contexts too.
std::shared_ptr<Palette> Palette::Default() {
  static const PaletteEntry kEntries[20] = {
      {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
      {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
      {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
      {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
  };
  static const std::shared_ptr<Palette> p = std::make_shared<Palette>(std::span<const PaletteEntry>(kEntries));
  return p;
}

// Object and count in one allocation: drawing code makes a pen or brush for nearly every shape.
std::shared_ptr<Pen> Pen::Solid(ColorRef color, int width) {
  // make_shared needs a constructor it can reach; a local struct has the access rights of the
  // member function around it and passes them on.
  struct Made : Pen {
    Made(ColorRef c, int w) : Pen(Style::kSolid, c, w) {}
  };
  // A width of zero or less is taken as 1.
  return std::make_shared<Made>(color, std::max(1, width));
}
std::shared_ptr<Pen> Pen::Null() { return std::shared_ptr<Pen>(new Pen(Style::kNull, 0, 1)); }
std::shared_ptr<Brush> Brush::Solid(ColorRef color) {
  struct Made : Brush {
    explicit Made(ColorRef c) : Brush(Style::kSolid, c) {}
  };
  return std::make_shared<Made>(color);
}
std::shared_ptr<Brush> Brush::Null() { return std::shared_ptr<Brush>(new Brush(Style::kNull, 0)); }

// The function-local statics are built once and shared, so callers get the same object each time.
// A value that is not a pen listed here gives the black one.
std::shared_ptr<Pen> StockPen(StockObject which) {
  static const auto black = Pen::Solid(Rgb(0, 0, 0));
  static const auto white = Pen::Solid(Rgb(255, 255, 255));
  static const auto null = Pen::Null();
  switch (which) {
    case StockObject::kWhitePen: return white;
    case StockObject::kNullPen: return null;
    default: return black;
  }
}

std::shared_ptr<Brush> StockBrush(StockObject which) {
  static const auto white = Brush::Solid(Rgb(255, 255, 255));
  static const auto black = Brush::Solid(Rgb(0, 0, 0));
  static const auto null = Brush::Null();
  // Here the fallback is white, which is how kWhiteBrush is served.
  switch (which) {
    case StockObject::kBlackBrush: return black;
    case StockObject::kNullBrush: return null;
    default: return white;
  }
}

// Has no target yet, so drawing does nothing. The Select functions refuse null so that drawing
// code can use pen_, brush_, font_ and palette_ without a check.
DeviceContext::DeviceContext()
    : pen_(StockPen(StockObject::kBlackPen)),
      brush_(StockBrush(StockObject::kWhiteBrush)),
      font_(StockSystemFont()),
      palette_(Palette::Default()) {}

// visible is in target coordinates, unlike clip_, which is in device coordinates.
DeviceContext::DeviceContext(std::shared_ptr<Bitmap> surface, Point origin, Region visible) : DeviceContext() {
  target_ = std::move(surface);
  origin_ = origin;
  visible_ = std::move(visible);
}

DeviceContext::~DeviceContext() = default;

std::unique_ptr<DeviceContext> DeviceContext::CreateCompatible(const DeviceContext*) {
  std::unique_ptr<DeviceContext> dc(new DeviceContext());
  dc->memory_ = true;
  // A one-pixel bitmap stands in until SelectBitmap brings a real one, so target_ is set from the
  // start.
  dc->bitmap_ = std::make_shared<Bitmap>(1, 1);
  dc->target_ = dc->bitmap_;
  return dc;
}

// Returns the pen that was selected, for the caller to put back later. Null changes nothing and
// returns null; the other Select functions follow the same rule.
std::shared_ptr<Pen> DeviceContext::SelectPen(std::shared_ptr<Pen> pen) {
  if (!pen) return nullptr;
  std::swap(pen, pen_);
  return pen;
}
std::shared_ptr<Brush> DeviceContext::SelectBrush(std::shared_ptr<Brush> brush) {
  if (!brush) return nullptr;
  std::swap(brush, brush_);
  return brush;
}
std::shared_ptr<Font> DeviceContext::SelectFont(std::shared_ptr<Font> font) {
  if (!font) return nullptr;
  std::swap(font, font_);
  return font;
}
std::shared_ptr<Bitmap> DeviceContext::SelectBitmap(std::shared_ptr<Bitmap> bitmap) {
  // Only a memory context can change its bitmap; a window context keeps the surface it was built
  // with.
  if (!memory_ || !bitmap) return nullptr;
  std::swap(bitmap, bitmap_);
  // target_ must follow bitmap_, or drawing would go on in the bitmap just handed back.
  target_ = bitmap_;
  return bitmap;
}
std::shared_ptr<Palette> DeviceContext::SelectPalette(std::shared_ptr<Palette> palette, bool) {
  if (!palette) return nullptr;
  std::swap(palette, palette_);
  return palette;
}
int DeviceContext::RealizePalette() { return static_cast<int>(palette_->size()); }

// Looks up a palette reference at the time of drawing, so selecting another palette changes later
// drawing but not pixels already written.
Pixel DeviceContext::Resolve(ColorRef c) const {
  if (IsPaletteIndex(c)) {
    size_t i = c & 0xFFFF;
    // An index past the end of the palette uses entry 0.
    if (i >= palette_->size()) i = 0;
    const PaletteEntry& e = palette_->Entry(i);
    return MakePixel(e.red, e.green, e.blue);
  }
  return ColorRefToPixel(c);
}

// Null removes the clip. An empty region is different: has_clip_ stays true and nothing can be
// drawn.
void DeviceContext::SelectClipRgn(const Region* rgn) {
  if (!rgn) {
    has_clip_ = false;
    clip_.Clear();
    return;
  }
  has_clip_ = true;
  clip_ = *rgn;
}

void DeviceContext::SelectClipRgn(Region&& rgn) {
  has_clip_ = true;
  clip_ = std::move(rgn);
}

// The box around what can be drawn, in device coordinates; holes in the regions are not seen here.
// With origin_ {10, 20} and a 100 by 50 target it starts as {-10, -20, 90, 30}, before visible_
// and clip_ narrow it.
Rect DeviceContext::DeviceBounds() const {
  if (!target_) return {};
  Rect b{-origin_.x, -origin_.y, target_->width() - origin_.x, target_->height() - origin_.y};
  if (!memory_) b = b.Intersect(visible_.Bounds().Offset(-origin_.x, -origin_.y));
  if (has_clip_) b = b.Intersect(clip_.Bounds());
  return b;
}

// The exact test for one pixel: visible_ is asked in target coordinates, clip_ in device
// coordinates.
bool DeviceContext::DeviceVisible(int dx, int dy) const {
  if (!target_) return false;
  const int tx = dx + origin_.x, ty = dy + origin_.y;
  if (tx < 0 || ty < 0 || tx >= target_->width() || ty >= target_->height()) return false;
  if (!memory_ && !visible_.Contains(tx, ty)) return false;
  if (has_clip_ && !clip_.Contains(dx, dy)) return false;
  return true;
}

bool DeviceContext::RectVisible(const Rect& r) const {
  // A cheap test on bounding boxes first; the regions are consulted only if it leaves something.
  Rect d = r.Offset(viewport_.x, viewport_.y).Intersect(DeviceBounds());
  if (d.Empty()) return false;
  if (memory_) return !has_clip_ || clip_.IntersectsRect(d);
  if (!has_clip_) return visible_.IntersectsRect(d.Offset(origin_.x, origin_.y));
  // The rectangle may touch both regions yet miss the part they share, so they have to be
  // intersected. A copy is moved to device coordinates to match clip_.
  Region both = visible_;
  both.Offset(-origin_.x, -origin_.y);
  both.Intersect(clip_);
  return both.IntersectsRect(d);
}

bool DeviceContext::PtVisible(int x, int y) const { return DeviceVisible(x + viewport_.x, y + viewport_.y); }

// The bounding box in logical coordinates, hence the viewport taken off again.
Rect DeviceContext::GetClipBox() const { return DeviceBounds().Offset(-viewport_.x, -viewport_.y); }

// Returns the former origin; the colour and mode setters below swap in the same way.
Point DeviceContext::SetViewportOrg(Point p) {
  std::swap(p, viewport_);
  return p;
}

ColorRef DeviceContext::SetTextColor(ColorRef c) {
  std::swap(c, text_color_);
  return c;
}
ColorRef DeviceContext::SetBkColor(ColorRef c) {
  std::swap(c, bk_color_);
  return c;
}
BkMode DeviceContext::SetBkMode(BkMode m) {
  std::swap(m, bk_mode_);
  return m;
}

// Tests visibility pixel by pixel, which suits sloped lines; shapes with longer runs use FillSpan
// or FillBox.
void DeviceContext::Plot(int dx, int dy, Pixel p) {
  if (DeviceVisible(dx, dy)) target_->Set(dx + origin_.x, dy + origin_.y, p);
}


namespace {

// The parts of target columns [t0, t1) of one row that lie in `visible` (target columns; none:
// the whole row) and in `clip` (device columns, `shift` to the left of target ones; none: no
// clip), through fn(a, b).
template <class F>
void VisibleParts(int t0, int t1, const Region::SpanList* visible, const Region::SpanList* clip, int shift,
                  F&& fn) {
  // Stands in for a missing visible list as a list of one span, so one loop serves both cases.
  const Region::Span whole{t0, t1};
  const Region::Span* v = visible ? visible->begin() : &whole;
  const Region::Span* const v_end = visible ? visible->end() : &whole + 1;
  for (; v != v_end; ++v) {
    const int lo = std::max(v->first, t0), hi = std::min(v->second, t1);
    if (lo >= hi) continue;
    if (!clip) {
      fn(lo, hi);
      continue;
    }
    for (const auto& c : *clip) {
      // For lo = 10, hi = 50, a clip span [0, 20) and shift 15, the clip covers [15, 35) of the
      // target and fn gets (15, 35).
      const int a = std::max(lo, c.first + shift), b = std::min(hi, c.second + shift);
      if (a < b) fn(a, b);
    }
  }
}

}  // namespace

// Calls fn(ty, a, b) with a target row and a half-open range of target columns, left to right, for
// the parts of device columns [dx0, dx1) that may be drawn. The range lies within the target, so
// fn can write without checks of its own.
template <class F>
void DeviceContext::ForEachVisible(int dy, int dx0, int dx1, F&& fn) const {
  if (!target_ || dx0 >= dx1) return;
  const int ty = dy + origin_.y;
  if (ty < 0 || ty >= target_->height()) return;
  const int t0 = std::max(dx0 + origin_.x, 0), t1 = std::min(dx1 + origin_.x, target_->width());
  if (t0 >= t1) return;
  // Spans of the window's visible part, then of the clip region (device coordinates, hence the
  // shift), each cut to [t0, t1).
  const Region::SpanList* visible = nullptr;
  if (!memory_) {
    visible = visible_.Row(ty);
    // A null row means nothing is visible here, whereas VisibleParts takes null as no limit, so it
    // must not be passed on.
    if (!visible) return;
  }
  const Region::SpanList* clip = nullptr;
  if (has_clip_) {
    // Asked by device row, not by ty, since clip_ does not include origin_.
    clip = clip_.Row(dy);
    if (!clip) return;
  }
  VisibleParts(t0, t1, visible, clip, origin_.x, [&](int a, int b) { fn(ty, a, b); });
}

void DeviceContext::FillSpan(int dy, int dx0, int dx1, Pixel p) {
  // Without a target px is null, but ForEachVisible then returns before the callback can use it.
  Pixel* const px = target_ ? target_->pixels().data() : nullptr;
  const int w = target_ ? target_->width() : 0;
  ForEachVisible(dy, dx0, dx1, [&](int ty, int a, int b) {
    FillPixels(px + static_cast<size_t>(ty) * w + a, static_cast<size_t>(b - a), p);
  });
}

void DeviceContext::FillBox(int dy0, int dy1, int dx0, int dx1, Pixel p) {
  if (!target_ || dx0 >= dx1) return;
  // Only rows of the target can take pixels: a box may reach far beyond it.
  dy0 = std::max(dy0, -origin_.y);
  // Device row dy is target row dy + origin_.y, so these limits keep it within 0 and the height.
  dy1 = std::min(dy1, target_->height() - origin_.y);
  Pixel* const px = target_->pixels().data();
  const size_t w = static_cast<size_t>(target_->width());
  static thread_local std::vector<Region::Span> runs;  // kept: nearly every shape is a box
  const int t0 = std::max(dx0 + origin_.x, 0), t1 = std::min(dx1 + origin_.x, target_->width());
  if (t0 >= t1) return;
  for (int dy = dy0; dy < dy1;) {
    // Rows up to the end of the bands this one lies in have its runs: the first is filled, the
    // rest are copies of it.
    int until = dy1;
    const Region::Band* vb = nullptr;
    const Region::Band* cb = nullptr;
    if (!memory_) {
      vb = visible_.BandAt(dy + origin_.y);
      // Band bottoms are target rows here and device rows for the clip. With origin_.y = 20, a
      // visible band ending at 60 and a clip band ending at 30, until becomes min(40, 30) = 30.
      // With no band at this row, the loop moves on by one row.
      until = std::min(until, vb ? vb->bottom - origin_.y : dy + 1);
    }
    if (has_clip_) {
      cb = clip_.BandAt(dy);
      until = std::min(until, cb ? cb->bottom : dy + 1);
    }
    runs.clear();
    // A missing band means nothing to draw, so runs stays empty; the null passed below stands only
    // for a limit that does not apply.
    if ((memory_ || vb) && (!has_clip_ || cb))
      VisibleParts(t0, t1, vb ? &vb->spans : nullptr, cb ? &cb->spans : nullptr, origin_.x,
                   [&](int a, int b) { runs.push_back({a, b}); });
    // Only a run covering the full width leaves no gap between rows; otherwise one long fill would
    // spill into columns outside it.
    if (runs.size() == 1 && runs[0].first == 0 && static_cast<size_t>(runs[0].second) == w) {
      // Whole rows lie end to end: one fill for all of them.
      FillPixels(px + static_cast<size_t>(dy + origin_.y) * w, static_cast<size_t>(until - dy) * w, p);
    } else if (!runs.empty()) {
      // The first row has to be filled before the loop below copies from it.
      const Pixel* first = px + static_cast<size_t>(dy + origin_.y) * w;
      for (const auto& r : runs) FillPixels(px + static_cast<size_t>(dy + origin_.y) * w + r.first, static_cast<size_t>(r.second - r.first), p);
      if (runs.size() == 1 && runs[0].second - runs[0].first == 1) {
        // A column: the edges of rectangles and vertical lines, a store a row rather than a copy.
        for (int y = dy + 1; y < until; ++y) px[static_cast<size_t>(y + origin_.y) * w + runs[0].first] = p;
      } else {
        for (int y = dy + 1; y < until; ++y) {
          Pixel* line = px + static_cast<size_t>(y + origin_.y) * w;
          for (const auto& r : runs) std::memcpy(line + r.first, first + r.first, (r.second - r.first) * sizeof(Pixel));
        }
      }
    }
    dy = until;
  }
}

Point DeviceContext::MoveTo(int x, int y) {
  Point old = pos_;
  pos_ = {x, y};
  return old;
}

// The end point is not drawn, so joined lines do not paint their shared pixel twice, and a line of
// no length draws nothing. The position moves even with a null pen.
void DeviceContext::LineTo(int x, int y) {
  const Point from = pos_;
  pos_ = {x, y};
  if (pen_->style() == Pen::Style::kNull) return;
  const Pixel p = Resolve(pen_->color());
  int x0 = from.x + viewport_.x, y0 = from.y + viewport_.y;
  const int x1 = x + viewport_.x, y1 = y + viewport_.y;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  if (dy == 0) {  // the common case, a whole span at once
    // Leftwards the half-open range shifts by one to keep the start and leave out the end: from x
    // = 10 to 4 it fills [5, 11).
    if (sx > 0) FillSpan(y0, x0, x1, p); else FillSpan(y0, x1 + 1, x0 + 1, p);
    return;
  }
  if (dx == 0) {  // and the next, a column one pixel wide
    if (sy > 0) FillBox(y0, y1, x0, x0 + 1, p); else FillBox(y1 + 1, y0 + 1, x0, x0 + 1, p);
    return;
  }
  // Bresenham's method: err weighs the steps in x against those in y. From (0, 0) to (4, 2) it
  // starts at 2 and plots (0, 0), (1, 0), (2, 1), (3, 1), stopping at the end point.
  int err = dx - dy;
  while (x0 != x1 || y0 != y1) {
    Plot(x0, y0, p);
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x0 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Corners may come in either order. Right and bottom are exclusive: Rectangle(0, 0, 10, 5) has its
// outline in columns 0 and 9 and rows 0 and 4.
void DeviceContext::Rectangle(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  left += viewport_.x;
  right += viewport_.x;
  top += viewport_.y;
  bottom += viewport_.y;
  if (pen_->style() == Pen::Style::kNull) {
    // Without an outline the fill stops one pixel short at the right and bottom.
    if (brush_->style() == Brush::Style::kNull) return;
    // For the same box without a pen, columns 0 to 8 and rows 0 to 3 are filled.
    const Pixel f = Resolve(brush_->color());
    FillBox(top, bottom - 1, left, right - 1, f);
    return;
  }
  if (right <= left || bottom <= top) return;
  const Pixel p = Resolve(pen_->color());
  if (brush_->style() != Brush::Style::kNull) {
    const Pixel f = Resolve(brush_->color());
    FillBox(top + 1, bottom - 1, left + 1, right - 1, f);
  }
  FillSpan(top, left, right, p);
  // A box one row high has its only row drawn already; the check on the right edge does the same
  // for one column. The sides leave out the corner rows, which belong to the two spans.
  if (bottom - 1 > top) FillSpan(bottom - 1, left, right, p);
  FillBox(top + 1, bottom - 1, left, left + 1, p);
  if (right - 1 > left) FillBox(top + 1, bottom - 1, right - 1, right, p);
}

void DeviceContext::Ellipse(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  left += viewport_.x;
  top += viewport_.y;
  // Pixels whose centres lie inside the ellipse that touches the box's edges; each row one span.
  const double rx = w / 2.0, ry = h / 2.0;
  // Kept for the whole shape before drawing starts, because the outline of a row depends on the
  // rows above and below it.
  std::vector<std::pair<int, int>> spans(h);  // [first, second) relative to left
  for (int r = 0; r < h; ++r) {
    const double yy = (r + 0.5 - ry) / ry;
    const double t = 1.0 - yy * yy;
    if (t < 0) {
      spans[r] = {0, 0};
      continue;
    }
    const double half = rx * std::sqrt(t);
    // Column c is inside when its centre c + 0.5 lies within half of the middle. For a 4 by 4 box,
    // row 0 has half about 1.32, giving a = 1 and b = 3; row 1 has about 1.94, giving [0, 4).
    int a = static_cast<int>(std::ceil(rx - half - 0.5));
    int b = static_cast<int>(std::floor(rx + half - 0.5)) + 1;
    a = std::clamp(a, 0, w);
    b = std::clamp(b, 0, w);
    if (a >= b) {  // keep the shape closed on thin rows
      // A row too thin to hold a pixel centre gets the one pixel nearest the middle, kept within
      // the box.
      a = std::clamp(static_cast<int>(rx - 0.5), 0, w - 1);
      b = a + 1;
    }
    spans[r] = {a, b};
  }
  const bool outline = pen_->style() != Pen::Style::kNull;
  const bool fill = brush_->style() != Brush::Style::kNull;
  if (!outline && !fill) return;
  const Pixel p = outline ? Resolve(pen_->color()) : 0;
  const Pixel f = fill ? Resolve(brush_->color()) : 0;
  for (int r = 0; r < h; ++r) {
    const auto [a, b] = spans[r];
    if (a >= b) continue;
    if (!outline) {
      FillSpan(top + r, left + a, left + b, f);
      continue;
    }
    // A pixel is of the outline unless its four neighbours are all inside: the inner part of a
    // row is where it overlaps the rows above and below, less its own ends.
    int lo = a + 1, hi = b - 1;
    if (r == 0 || r == h - 1) {
      // The first and last rows lack a neighbour inside, so they have no inner part and are drawn
      // wholly with the pen.
      hi = lo;
    } else {
      // In the 4 by 4 case row 1 is [0, 4) and row 0 is [1, 3), so the inner part is [1, 3) and
      // the pen takes columns 0 and 3.
      lo = std::max({lo, spans[r - 1].first, spans[r + 1].first});
      hi = std::min({hi, spans[r - 1].second, spans[r + 1].second});
    }
    if (lo >= hi) {
      FillSpan(top + r, left + a, left + b, p);
      continue;
    }
    // With a null brush the inner part is left as it was; only the two ends are drawn.
    FillSpan(top + r, left + a, left + lo, p);
    if (fill) FillSpan(top + r, left + lo, left + hi, f);
    FillSpan(top + r, left + hi, left + b, p);
  }
}

// Uses the brush given, not the selected one, and draws no outline. The right and bottom edges are
// exclusive, and a rectangle with swapped edges fills nothing.
void DeviceContext::FillRect(const Rect& r, const Brush& brush) {
  if (brush.style() == Brush::Style::kNull) return;
  const Pixel f = Resolve(brush.color());
  const Rect d = r.Offset(viewport_.x, viewport_.y);
  FillBox(d.top, d.bottom, d.left, d.right, f);
}

// Returns the colour as written, so a palette reference comes back as its resolved colour;
// 0xFFFFFFFF means the pixel could not be drawn.
ColorRef DeviceContext::SetPixel(int x, int y, ColorRef c) {
  const Pixel p = Resolve(c);
  const int dx = x + viewport_.x, dy = y + viewport_.y;
  if (!DeviceVisible(dx, dy)) return 0xFFFFFFFF;
  target_->Set(dx + origin_.x, dy + origin_.y, p);
  return PixelToColorRef(p);
}

// Reads whatever the surface holds: visible_ and clip_ do not matter, only the target's edges do.
ColorRef DeviceContext::GetPixel(int x, int y) const {
  if (!target_) return 0xFFFFFFFF;
  const int tx = x + viewport_.x + origin_.x, ty = y + viewport_.y + origin_.y;
  if (tx < 0 || ty < 0 || tx >= target_->width() || ty >= target_->height()) return 0xFFFFFFFF;
  return PixelToColorRef(target_->At(tx, ty));
}

void DeviceContext::TextOut(int x, int y, std::string_view text) {
  if (text.empty()) return;
  const int dx = x + viewport_.x, dy = y + viewport_.y;
  const Size ext = font_->TextExtent(text);
  // Takes logical coordinates and also fails without a target, which is why target_ is used
  // unchecked below.
  if (!RectVisible({x, y, x + ext.cx, y + ext.cy})) return;
  // Clip first: only the part of the text that can show is rendered.
  const Rect shown = Rect{dx, dy, dx + ext.cx, dy + ext.cy}.Intersect(DeviceBounds());
  if (shown.Empty()) return;
  // The background covers the text's full extent, as far as it shows, and must be painted before
  // the glyphs.
  if (bk_mode_ == BkMode::kOpaque) {
    const Pixel b = Resolve(bk_color_);
    FillBox(shown.top, shown.bottom, shown.left, shown.right, b);
  }
  const Pixel p = Resolve(text_color_);
  // The mask's storage is kept from text to text, unless a large text made it large.
  static thread_local TextMask m;
  struct Trim {
    TextMask& m;
    ~Trim() {
      // Runs on each way out after this point, the early return included. Above 1 MiB the storage
      // is freed; clear() alone would keep it.
      if (m.bits.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(m.bits);
    }
  } trim{m};
  // The area is asked for relative to the text's own corner, and m.left and m.top place the mask
  // in that same frame.
  RenderTextArea(*font_, text, shown.Offset(-dx, -dy), m);
  if (m.width <= 0) return;
  Pixel* const px = target_->pixels().data();
  const size_t tw = static_cast<size_t>(target_->width());
  static thread_local std::vector<Region::Span> runs;  // of a row, in target columns; kept
  for (int row = 0; row < m.height; ++row) {
    const uint8_t* bits = m.bits.data() + static_cast<size_t>(row) * m.width;
    // Eight mask bytes at a time through the empty and the full stretches: a text is mostly both.
    runs.clear();
    const int n = m.width;
    for (int col = 0; col < n;) {
      // Mask bytes 0 0 1 1 1 0 1 give the runs [2, 5) and [6, 7), moved to target columns when
      // stored.
      col = NextByte(bits, col, n, true);
      if (col == n) break;
      const int from = col;
      col = NextByte(bits, col, n, false);
      runs.push_back({dx + m.left + from + origin_.x, dx + m.left + col + origin_.x});
    }
    if (runs.empty()) continue;
    size_t k = 0;
    // ForEachVisible expects device columns, so origin_.x is taken off the ends; what it passes
    // back is in target columns like the runs.
    ForEachVisible(dy + m.top + row, runs.front().first - origin_.x, runs.back().second - origin_.x,
                   [&](int ty, int a, int b) {
                     Pixel* line = px + static_cast<size_t>(ty) * tw;
                     while (k < runs.size() && runs[k].second <= a) ++k;
                     // Parts arrive left to right, so runs that ended before this one are skipped
                     // for good. k stays on the first run that reaches in, since it may continue
                     // in the next part.
                     for (size_t i = k; i < runs.size() && runs[i].first < b; ++i) {
                       const int lo = std::max(a, runs[i].first), hi = std::min(b, runs[i].second);
                       if (lo < hi) FillPixels(line + lo, static_cast<size_t>(hi - lo), p);
                     }
                   });
  }
}

Size DeviceContext::GetTextExtent(std::string_view text) const { return font_->TextExtent(text); }

void DeviceContext::GetTextMetrics(TextMetrics& tm) const { tm = font_->metrics(); }

// Returns false for an empty block, a missing target or a missing source that rop needs; a block
// that is clipped away entirely still gives true.
bool DeviceContext::BitBlt(int x, int y, int w, int h, const DeviceContext* src, int sx, int sy, Rop rop) {
  if (w <= 0 || h <= 0 || !target_) return false;
  const bool needs_src = rop == Rop::kSrcCopy || rop == Rop::kSrcPaint || rop == Rop::kSrcAnd || rop == Rop::kSrcInvert;
  if (needs_src && (!src || !src->target_)) return false;
  const int dx0 = x + viewport_.x, dy0 = y + viewport_.y;
  // The part of the block the source has pixels for: the rest of the destination stays.
  int i0 = 0, i1 = w, j0 = 0, j1 = h, ox = 0, oy = 0;
  const Pixel* sp = nullptr;
  size_t sw = 0;
  std::vector<Pixel> buf;
  if (needs_src) {
    const Bitmap& s = *src->target_;
    // ox and oy are the source surface's column and row for the block's column 0 and row 0, and
    // may be negative.
    ox = sx + src->viewport_.x + src->origin_.x;
    oy = sy + src->viewport_.y + src->origin_.y;
    // With ox = -3, w = 10 and a source 8 wide, i0 is 3 and i1 is min(10, 11) = 10: block columns
    // 3 to 9 read source columns 0 to 6.
    i0 = std::max(0, -ox);
    i1 = std::min(w, s.width() - ox);
    j0 = std::max(0, -oy);
    j1 = std::min(h, s.height() - oy);
    if (i0 >= i1 || j0 >= j1) return true;
    sp = s.pixels().data();
    sw = static_cast<size_t>(s.width());
    if (src->target_ == target_) {
      // Read whole first, so that copies within one surface may overlap.
      const size_t bw = static_cast<size_t>(i1 - i0);
      buf.resize(bw * static_cast<size_t>(j1 - j0));
      for (int j = j0; j < j1; ++j)
        std::memcpy(buf.data() + (j - j0) * bw, sp + static_cast<size_t>(oy + j) * sw + ox + i0, bw * sizeof(Pixel));
      sp = buf.data();
      sw = bw;
      // buf begins at block column i0 and row j0, so these offsets let the row formula below serve
      // both cases.
      ox = -i0;
      oy = -j0;
    }
  }
  // A null brush gives 0, so kPatCopy then writes black.
  const Pixel pat = brush_->style() == Brush::Style::kNull ? 0 : Resolve(brush_->color());
  Pixel* const px = target_->pixels().data();
  const size_t tw = static_cast<size_t>(target_->width());
  // Device rows outside the target take nothing.
  j0 = std::max(j0, -origin_.y - dy0);
  // Limiting the rows here saves walking through a tall block that lies mostly outside;
  // ForEachVisible limits the columns.
  j1 = std::min(j1, target_->height() - origin_.y - dy0);
  for (int j = j0; j < j1; ++j) {
    const Pixel* srow = sp ? sp + static_cast<size_t>(oy + j) * sw + ox : nullptr;
    ForEachVisible(dy0 + j, dx0 + i0, dx0 + i1, [&](int ty, int a, int b) {
      Pixel* d = px + static_cast<size_t>(ty) * tw + a;
      // Column a is block column a - origin_.x - dx0, which is at least i0, so the read stays
      // within the part the source has.
      const Pixel* sv = srow ? srow + (a - origin_.x - dx0) : nullptr;  // source of column a
      const size_t n = static_cast<size_t>(b - a);
      switch (rop) {
        case Rop::kSrcCopy: std::memcpy(d, sv, n * sizeof(Pixel)); break;
        case Rop::kSrcPaint: for (size_t k = 0; k < n; ++k) d[k] = (d[k] | sv[k]) & 0xFFFFFF; break;
        case Rop::kSrcAnd: for (size_t k = 0; k < n; ++k) d[k] = d[k] & sv[k]; break;
        case Rop::kSrcInvert: for (size_t k = 0; k < n; ++k) d[k] = (d[k] ^ sv[k]) & 0xFFFFFF; break;
        case Rop::kPatCopy: FillPixels(d, n, pat); break;
        // The mask keeps the bits above the 24 colour bits clear, which the inversion would
        // otherwise set.
        case Rop::kDstInvert: for (size_t k = 0; k < n; ++k) d[k] = ~d[k] & 0xFFFFFF; break;
        case Rop::kBlackness: FillPixels(d, n, 0); break;
        case Rop::kWhiteness: FillPixels(d, n, 0xFFFFFF); break;
      }
    });
  }
  return true;
}

int DeviceContext::GetDeviceCaps(int cap) const {
  const int bpp = ScreenBitsPerPixel();
  switch (cap) {
    case kHorzRes: return ScreenSize().cx;
    case kVertRes: return ScreenSize().cy;
    // Depth 4 is reported as four planes of one bit, the others as one plane, so bits times planes
    // gives the depth.
    case kBitsPixel: return bpp == 4 ? 1 : bpp;
    case kPlanes: return bpp == 4 ? 4 : 1;
    // Depth 8 reports 20, as many as Palette::Default has entries; -1 is the answer for deeper
    // screens.
    case kNumColors: return bpp == 4 ? 16 : bpp == 8 ? 20 : -1;
    default: return 0;
  }
}

// Null for a size outside 1..16384 in either direction. The pixels start as 0.
std::shared_ptr<Bitmap> CreateCompatibleBitmap(const DeviceContext*, int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  return std::make_shared<Bitmap>(width, height);
}

// Rows are padded to whole groups of four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31)
// / 32 * 4 gives 16 bytes for 15 used. width must not be negative, as the cast would make it huge.
size_t DibRowBytes(int32_t width, uint16_t bit_count) {
  return ((static_cast<size_t>(width) * bit_count + 31) / 32) * 4;
}

// Converts a device-independent bitmap to the pixel format used here; null when the header is not
// supported or the bits are too short.
std::shared_ptr<Bitmap> CreateDIBitmap(const DibInfo& info, std::span<const uint8_t> bits) {
  const int bc = info.bit_count;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 24 && bc != 32) return nullptr;
  if (info.width <= 0 || info.width > 16384 || info.height == 0 || info.height < -16384 || info.height > 16384)
    return nullptr;
  // The range check above comes first, since abs of the smallest int cannot be represented.
  const int w = info.width, h = std::abs(info.height);
  const size_t row = DibRowBytes(w, info.bit_count);
  // Checked once for the full image, last row's padding included, so the loops below read without
  // further checks.
  if (bits.size() < row * h) return nullptr;
  auto bmp = std::make_shared<Bitmap>(w, h);
  auto color = [&](size_t i) -> Pixel {
    // A pixel may name a colour the table does not have; it becomes 0, black.
    if (i >= info.colors.size()) return 0;
    const RgbQuad& q = info.colors[i];
    return MakePixel(q.red, q.green, q.blue);
  };
  for (int r = 0; r < h; ++r) {
    const uint8_t* src = bits.data() + row * r;
    // A positive height means the bottom row is stored first: with h = 3, stored row 0 goes to y =
    // 2. A negative height means top row first.
    const int y = info.height > 0 ? h - 1 - r : r;
    for (int x = 0; x < w; ++x) {
      Pixel p = 0;
      switch (bc) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5. With 4
        // bits, even columns take the upper half of the byte.
        case 1: p = color((src[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: p = color((x % 2 == 0) ? (src[x / 2] >> 4) : (src[x / 2] & 15)); break;
        case 8: p = color(src[x]); break;
        // Bytes are stored blue, green, red; the 32-bit form has a fourth byte, which is ignored.
        case 24: p = MakePixel(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]); break;
        case 32: p = MakePixel(src[x * 4 + 2], src[x * 4 + 1], src[x * 4]); break;
      }
      bmp->Set(x, y, p);
    }
  }
  return bmp;
}

}  // namespace qv::platform::gfx
