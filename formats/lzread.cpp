#include "formats/lzread.h"

#include <cstring>

namespace qv::formats {

namespace {

constexpr int kWindow = 2048;

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> in) : in_(in), total_(in.size() * 8) {}

  bool AtEnd() const { return pos_ >= total_; }
  size_t BytesUsed() const { return (pos_ + 7) / 8; }

  // False when fewer than count bits remain; nothing is consumed then.
  bool Read(int count, uint32_t& value) {
    if (total_ - pos_ < static_cast<size_t>(count)) return false;
    uint32_t v = 0;
    for (int k = 0; k < count; ++k, ++pos_) {
      v = (v << 1) | ((in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    }
    value = v;
    return true;
  }

 private:
  std::span<const uint8_t> in_;
  size_t total_;
  size_t pos_ = 0;
};

class Window {
 public:
  Window() { std::memset(slots_, 255, sizeof slots_); }

  void Put(uint8_t b, std::vector<uint8_t>& out) {
    slots_[write_] = b;
    write_ = (write_ + 1) & (kWindow - 1);
    out.push_back(b);
  }
  // Slot 1..2048 is index slot mod 2048.
  uint8_t At(uint32_t slot) const { return slots_[slot & (kWindow - 1)]; }

 private:
  uint8_t slots_[kWindow];
  uint32_t write_ = 0;  // slot 2048 first
};

}  // namespace

std::string_view LzReadStatusText(LzReadStatus status) {
  switch (status) {
    case LzReadStatus::kOk:
      return "ok";
    case LzReadStatus::kInsideToken:
      return "compressed data ends inside a token";
    case LzReadStatus::kNoEnd:
      return "compressed data ends before its end token";
  }
  return "unknown status";
}

LzExpandResult LzExpand(std::span<const uint8_t> stream) {
  LzExpandResult result;
  std::vector<uint8_t>& out = result.data;
  out.reserve(stream.size() * 3);
  BitReader bits(stream);
  Window window;
  const auto fail = [&](LzReadStatus status) {
    result.status = status;
    result.consumed = stream.size();
    return result;
  };

  for (;;) {
    if (bits.AtEnd()) return fail(LzReadStatus::kNoEnd);
    uint32_t flag = 0;
    uint32_t value = 0;
    uint32_t n = 0;
    if (!bits.Read(1, flag)) return fail(LzReadStatus::kInsideToken);
    if (flag == 1) {
      if (!bits.Read(8, value)) return fail(LzReadStatus::kInsideToken);
      window.Put(static_cast<uint8_t>(value), out);
      continue;
    }
    if (!bits.Read(1, flag)) return fail(LzReadStatus::kInsideToken);
    if (flag == 1) {
      if (!bits.Read(8, value) || !bits.Read(6, n)) return fail(LzReadStatus::kInsideToken);
      if (n == 0) break;
      for (uint32_t k = 0; k <= n; ++k) window.Put(static_cast<uint8_t>(value), out);
      continue;
    }
    if (!bits.Read(11, value) || !bits.Read(5, n)) return fail(LzReadStatus::kInsideToken);
    // All source bytes first: the match may overwrite its own source.
    uint8_t taken[32];
    for (uint32_t k = 0; k <= n; ++k) taken[k] = window.At(value + 1 + k);
    for (uint32_t k = 0; k <= n; ++k) window.Put(taken[k], out);
  }
  result.consumed = bits.BytesUsed();
  return result;
}

}  // namespace qv::formats
