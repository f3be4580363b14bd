/*
 * Rectangle arithmetic, and regions kept as bands: stretches of rows, sorted from top to bottom,
 * that share one sorted list of x spans. All ranges are half open. Union, intersection and
 * subtraction go through one sweep that cuts both operands into stretches of rows, combines the
 * spans of each and joins equal neighbours again. Bands and spans stay sorted, disjoint and
 * non-empty, which the binary searches and Bounds depend on.
 */
#include <algorithm>
#include <limits>
#include <span>

#include "platform/gfx/gfx.h"

namespace qv::platform::gfx {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  // Rectangles that do not meet would give an inverted one: [0, 10) and [20, 30) make left 20,
  // right 10. The default rectangle stands for all such results.
  if (r.Empty()) return {};
  return r;
}

Rect Rect::Union(const Rect& o) const {
  // An empty rectangle adds nothing, wherever it lies, so it must not stretch the result.
  if (Empty()) return o;
  if (o.Empty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

namespace {

using SpanList = Region::SpanList;
using Band = Region::Band;

// The rectangle must not be empty, or the band would hold an empty span.
Band RectBand(const Rect& r) {
  Band b{r.top, r.bottom, {}};
  b.spans.push_back({r.left, r.right});
  return b;
}

// Appends [lo, hi) to sorted spans, merging it with a last span it touches.
void Push(SpanList& out, int lo, int hi) {
  if (lo >= hi) return;
  // Spans must come in order of their start, as only the last is looked at: [10, 20) then [20, 25)
  // leaves [10, 25).
  if (!out.empty() && out.back().second >= lo) {
    out.back().second = std::max(out.back().second, hi);
    return;
  }
  out.push_back({lo, hi});
}

enum class Op { kUnion, kIntersect, kSubtract };

// Combines the spans of one stretch of rows in a single pass over both lists. The output is
// cleared first, so it must be neither of the inputs.
void Combine(const SpanList& a, const SpanList& b, Op op, SpanList& out) {
  out.clear();
  size_t i = 0, j = 0;
  switch (op) {
    case Op::kUnion:
      while (i < a.size() || j < b.size()) {
        const bool take_a = j == b.size() || (i < a.size() && a[i].first <= b[j].first);
        const Region::Span& s = take_a ? a[i++] : b[j++];
        Push(out, s.first, s.second);
      }
      break;
    case Op::kIntersect:
      while (i < a.size() && j < b.size()) {
        Push(out, std::max(a[i].first, b[j].first), std::min(a[i].second, b[j].second));
        // The span that ends first can meet nothing more, while the other may: [0, 10) with [2, 4)
        // and [6, 12) gives [2, 4) and [6, 10).
        if (a[i].second < b[j].second) ++i; else ++j;
      }
      break;
    case Op::kSubtract:
      for (const auto& s : a) {
        // The start of what is left of s. [0, 10) less [2, 4) and [6, 12) leaves [0, 2) and [4,
        // 6).
        int lo = s.first;
        while (j < b.size() && b[j].second <= lo) ++j;
        // A separate index, because one span of b may reach over several of a, and the next s must
        // see it again.
        for (size_t k = j; k < b.size() && b[k].first < s.second; ++k) {
          if (b[k].first > lo) out.push_back({lo, b[k].first});
          lo = std::max(lo, b[k].second);
        }
        if (lo < s.second) out.push_back({lo, s.second});
      }
      break;
  }
}

// Adds the rows [top, bottom) with these spans below the bands made so far.
void Append(std::vector<Band>& out, int top, int bottom, const SpanList& spans) {
  if (spans.empty() || top >= bottom) return;
  // Joining equal neighbours undoes cuts the sweep made where nothing changed in the result.
  if (!out.empty() && out.back().bottom == top && out.back().spans == spans) {
    out.back().bottom = bottom;
    return;
  }
  out.push_back({top, bottom, spans});
}

// Walks the rows of both band lists together, one stretch of rows at a time over which neither
// changes.
std::vector<Band> Combine(std::span<const Band> a, std::span<const Band> b, Op op) {
  std::vector<Band> out;
  out.reserve(a.size() + b.size() + 1);  // one allocation for the usual few bands
  static const SpanList kNone;
  SpanList row;
  size_t i = 0, j = 0;
  int y = std::numeric_limits<int>::min();
  while (i < a.size() || j < b.size()) {
    while (i < a.size() && a[i].bottom <= y) ++i;
    while (j < b.size() && b[j].bottom <= y) ++j;
    if (i == a.size() && j == b.size()) break;
    // Once a is used up only a union can still gain rows; a subtraction goes on after b ends, but
    // an intersection does not.
    if (i == a.size() && op != Op::kUnion) break;
    if (j == b.size() && op == Op::kIntersect) break;
    // The first row from here on that lies in a band of either.
    int start = std::numeric_limits<int>::max();
    // A band already begun goes on from y, not from its top.
    if (i < a.size()) start = std::min(start, std::max(y, a[i].top));
    if (j < b.size()) start = std::min(start, std::max(y, b[j].top));
    y = start;
    const bool in_a = i < a.size() && a[i].top <= y;
    const bool in_b = j < b.size() && b[j].top <= y;
    int end = std::numeric_limits<int>::max();
    // The stretch ends at the next edge of either list. Rows [0, 10) against [4, 6) are taken as 0
    // to 4, 4 to 6 and 6 to 10.
    if (i < a.size()) end = std::min(end, in_a ? a[i].bottom : a[i].top);
    if (j < b.size()) end = std::min(end, in_b ? b[j].bottom : b[j].top);
    Combine(in_a ? a[i].spans : kNone, in_b ? b[j].spans : kNone, op, row);
    Append(out, y, end, row);
    y = end;
  }
  return out;
}

}  // namespace

Region Region::FromRect(const Rect& r) {
  Region g;
  g.AddRect(r);
  return g;
}

const Region::Band* Region::BandAt(int y) const {
  // Finds the first band that starts below y; only the one before it can hold y, and y may still
  // lie in the gap under that one.
  auto it = std::upper_bound(bands_.begin(), bands_.end(), y, [](int v, const Band& b) { return v < b.top; });
  if (it == bands_.begin()) return nullptr;
  --it;
  return y < it->bottom ? &*it : nullptr;
}

// The result points into the region and is good only until the region changes.
const Region::SpanList* Region::Row(int y) const {
  const Band* b = BandAt(y);
  return b ? &b->spans : nullptr;
}

bool Region::Contains(int x, int y) const {
  const SpanList* row = Row(y);
  if (!row) return false;
  auto s = std::upper_bound(row->begin(), row->end(), x, [](int v, const Span& sp) { return v < sp.first; });
  if (s == row->begin()) return false;
  --s;
  return x < s->second;
}

Rect Region::Bounds() const {
  if (bands_.empty()) return {};
  // Needs no check for empty spans, as no band is stored without one.
  Rect b{bands_.front().spans.front().first, bands_.front().top, bands_.front().spans.back().second,
         bands_.back().bottom};
  for (const auto& band : bands_) {
    b.left = std::min(b.left, band.spans.front().first);
    b.right = std::max(b.right, band.spans.back().second);
  }
  return b;
}

void Region::AddRect(const Rect& r) {
  if (r.Empty()) return;
  if (bands_.empty()) {
    bands_.push_back(RectBand(r));
    return;
  }
  const Band one = RectBand(r);
  bands_ = Combine(bands_, {&one, 1}, Op::kUnion);
}

void Region::Union(const Region& other) {
  if (other.bands_.empty()) return;
  if (bands_.empty()) {
    bands_ = other.bands_;
    return;
  }
  bands_ = Combine(bands_, other.bands_, Op::kUnion);
}

void Region::Intersect(const Region& other) { bands_ = Combine(bands_, other.bands_, Op::kIntersect); }

void Region::IntersectRect(const Rect& r) {
  if (r.Empty()) {
    bands_.clear();
    return;
  }
  const Rect b = Bounds();
  // An empty region returns here too, since both sides are then the default rectangle.
  if (b.Intersect(r) == b) return;  // already inside
  const Band one = RectBand(r);
  bands_ = Combine(bands_, {&one, 1}, Op::kIntersect);
}

void Region::SubtractRect(const Rect& r) {
  // Spares rebuilding the bands when nothing would go.
  if (r.Empty() || !IntersectsRect(r)) return;
  const Band one = RectBand(r);
  bands_ = Combine(bands_, {&one, 1}, Op::kSubtract);
}

// Shifting all by the same amount keeps the order and the gaps, so nothing is recombined.
void Region::Offset(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  for (auto& band : bands_) {
    band.top += dy;
    band.bottom += dy;
    if (dx == 0) continue;
    for (auto& s : band.spans) {
      s.first += dx;
      s.second += dx;
    }
  }
}

bool Region::IntersectsRect(const Rect& r) const {
  if (r.Empty()) return false;
  for (const auto& band : bands_) {
    if (band.bottom <= r.top) continue;
    // Bands are sorted, so none further down can meet r.
    if (band.top >= r.bottom) break;
    for (const auto& s : band.spans)
      if (s.first < r.right && s.second > r.left) return true;
  }
  return false;
}

// Gives one rectangle per span and row: a band of three rows with two spans makes six.
std::vector<Rect> Region::Spans() const {
  std::vector<Rect> out;
  for (const auto& band : bands_)
    for (int y = band.top; y < band.bottom; ++y)
      for (const auto& s : band.spans) out.push_back({s.first, y, s.second, y + 1});
  return out;
}

}  // namespace qv::platform::gfx
