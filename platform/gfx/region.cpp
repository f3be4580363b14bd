/*
 * Does rectangle arithmetic and keeps pixel regions as scanlines: a map from y to the sorted spans
 * covered on that row. Spans are half-open and neither overlap nor touch, and a row left without
 * spans is erased. Adding goes through MergeInto and intersecting through IntersectSpans, which
 * keep the spans in that form for Contains and Bounds to rely on. A rectangle costs one map entry
 * per pixel of height.
 */
#include <algorithm>

#include "platform/gfx/gfx.h"

namespace qv::platform::gfx {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  // Disjoint inputs can put left past right here; the caller gets a default Rect instead.
  if (r.Empty()) return {};
  return r;
}

Rect Rect::Union(const Rect& o) const {
  // An empty side must not stretch the result toward its own coordinates.
  if (Empty()) return o;
  if (o.Empty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

namespace {

using SpanList = std::vector<Region::Span>;

// Rebuilds the row with s added, growing s over each span it overlaps or touches: adding 5-8 to
// {0-5, 10-12} gives {0-8, 10-12}. The strict comparisons are what make touching spans join.
void MergeInto(SpanList& row, Region::Span s) {
  SpanList out;
  out.reserve(row.size() + 1);
  bool placed = false;
  for (const auto& r : row) {
    if (r.second < s.first) {
      out.push_back(r);
    } else if (s.second < r.first) {
      if (!placed) {
        out.push_back(s);
        placed = true;
      }
      out.push_back(r);
    } else {
      s.first = std::min(s.first, r.first);
      s.second = std::max(s.second, r.second);
    }
  }
  if (!placed) out.push_back(s);
  row.swap(out);
}

SpanList IntersectSpans(const SpanList& a, const SpanList& b) {
  SpanList out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    int lo = std::max(a[i].first, b[j].first);
    int hi = std::min(a[i].second, b[j].second);
    if (lo < hi) out.push_back({lo, hi});
    // The span that ends first can meet nothing further. {0-10} with {2-4, 6-12} yields {2-4,
    // 6-10}.
    if (a[i].second < b[j].second) ++i; else ++j;
  }
  return out;
}

}  // namespace

Region Region::FromRect(const Rect& r) {
  Region g;
  g.AddRect(r);
  return g;
}

const std::vector<Region::Span>* Region::Row(int y) const {
  auto it = rows_.find(y);
  return it == rows_.end() ? nullptr : &it->second;
}

bool Region::Contains(int x, int y) const {
  auto it = rows_.find(y);
  if (it == rows_.end()) return false;
  const SpanList& row = it->second;
  // Finds the first span starting after x, so the one before it is the sole candidate. With {2-5,
  // 8-10} and x = 6 that is 2-5, which ends too early.
  auto s = std::upper_bound(row.begin(), row.end(), x, [](int v, const Span& sp) { return v < sp.first; });
  if (s == row.begin()) return false;
  --s;
  return x < s->second;
}

Rect Region::Bounds() const {
  if (rows_.empty()) return {};
  // front() and back() need at least one span, which is why no empty row may stay in the map.
  Rect b{rows_.begin()->second.front().first, rows_.begin()->first, rows_.begin()->second.back().second,
         rows_.rbegin()->first + 1};
  for (const auto& [y, row] : rows_) {
    b.left = std::min(b.left, row.front().first);
    b.right = std::max(b.right, row.back().second);
  }
  return b;
}

void Region::AddRect(const Rect& r) {
  if (r.Empty()) return;
  for (int y = r.top; y < r.bottom; ++y) MergeInto(rows_[y], {r.left, r.right});
}

void Region::Union(const Region& other) {
  for (const auto& [y, row] : other.rows_)
    for (const auto& s : row) MergeInto(rows_[y], s);
}

void Region::Intersect(const Region& other) {
  for (auto it = rows_.begin(); it != rows_.end();) {
    auto o = other.rows_.find(it->first);
    if (o == other.rows_.end()) {
      it = rows_.erase(it);
      continue;
    }
    it->second = IntersectSpans(it->second, o->second);
    if (it->second.empty()) it = rows_.erase(it); else ++it;
  }
}

void Region::IntersectRect(const Rect& r) {
  if (r.Empty()) {
    rows_.clear();
    return;
  }
  SpanList clip{{r.left, r.right}};
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it->first < r.top || it->first >= r.bottom) {
      it = rows_.erase(it);
      continue;
    }
    it->second = IntersectSpans(it->second, clip);
    if (it->second.empty()) it = rows_.erase(it); else ++it;
  }
}

void Region::SubtractRect(const Rect& r) {
  if (r.Empty()) return;
  for (int y = r.top; y < r.bottom; ++y) {
    // Uses find because operator[] would leave an empty row behind.
    auto it = rows_.find(y);
    if (it == rows_.end()) continue;
    SpanList out;
    for (const auto& s : it->second) {
      if (s.second <= r.left || s.first >= r.right) {
        out.push_back(s);
        continue;
      }
      // A cut in the middle leaves two pieces: 0-10 minus 3-6 gives 0-3 and 6-10.
      if (s.first < r.left) out.push_back({s.first, r.left});
      if (s.second > r.right) out.push_back({r.right, s.second});
    }
    if (out.empty()) rows_.erase(it); else it->second.swap(out);
  }
}

void Region::Offset(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  // Map keys cannot be changed in place, so the rows move to a new map.
  std::map<int, SpanList> moved;
  for (auto& [y, row] : rows_) {
    for (auto& s : row) {
      s.first += dx;
      s.second += dx;
    }
    moved.emplace(y + dy, std::move(row));
  }
  rows_.swap(moved);
}

bool Region::IntersectsRect(const Rect& r) const {
  // Matters for zero width: left = right = 5 would pass the test below against a span 0-10.
  if (r.Empty()) return false;
  for (auto it = rows_.lower_bound(r.top); it != rows_.end() && it->first < r.bottom; ++it)
    for (const auto& s : it->second)
      if (s.first < r.right && s.second > r.left) return true;
  return false;
}

std::vector<Rect> Region::Spans() const {
  std::vector<Rect> out;
  for (const auto& [y, row] : rows_)
    for (const auto& s : row) out.push_back({s.first, y, s.second, y + 1});
  return out;
}

}  // namespace qv::platform::gfx
