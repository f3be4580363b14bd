/*
 * Expands a bit stream of literals, runs and window matches back into the original bytes. LzExpand
 * peeks at 32 bits, picks the token kind from the first one or two, checks that the whole token is
 * still there, and only then skips it and passes it to Window. Window writes the bytes both to a
 * circular history, which later matches copy from, and to the result. A run token with n 0 ends
 * the stream.
 */
#include "formats/lzread.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv::formats {

namespace {

constexpr int kWindow = 2048;

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> in) : in_(in), total_(in.size() * 8) {}

  size_t Left() const { return total_ - pos_; }
  size_t BytesUsed() const { return (pos_ + 7) / 8; }

  // The next 32 bits, the first in the highest; zeros past the end.
  uint32_t Peek() const {
    const size_t byte = pos_ >> 3;
    uint64_t v = 0;
    if (byte + 8 <= in_.size()) {
      std::memcpy(&v, in_.data() + byte, sizeof v);
      // The first stream byte must end up highest, whatever the host's byte order.
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    } else {
      for (size_t k = 0; k < 8; ++k) v = (v << 8) | (byte + k < in_.size() ? in_[byte + k] : 0u);
    }
    // Dropping up to 7 used bits leaves at least 57 of the 64, so the upper 32 are complete.
    return static_cast<uint32_t>((v << (pos_ & 7)) >> 32);
  }
  // Does not check the end: callers compare Left() first, because going past total_ would make
  // Left() wrap to a huge number.
  void Skip(int count) { pos_ += static_cast<size_t>(count); }

 private:
  std::span<const uint8_t> in_;
  size_t total_;
  size_t pos_ = 0;
};

class Window {
 public:
  // A match may name slots not written yet, so the 255 fill is part of the format and must equal
  // the compressor's.
  explicit Window(std::vector<uint8_t>& out) : out_(out) { std::memset(slots_, 255, sizeof slots_); }

  void Put(uint8_t b) {
    slots_[write_] = b;
    write_ = (write_ + 1) & (kWindow - 1);
    out_.push_back(b);
  }
  void PutRun(uint8_t b, uint32_t count) {
    // Splits at the window's end: with write_ 2040 and count 20, 8 bytes go there and 12 to the
    // front.
    const uint32_t first = std::min(count, kWindow - write_);
    std::memset(slots_ + write_, b, first);
    std::memset(slots_, b, count - first);
    write_ = (write_ + count) & (kWindow - 1);
    out_.insert(out_.end(), count, b);
  }
  // All source bytes first: the match may overwrite its own source.
  void PutMatch(uint32_t slot, uint32_t count) {
    // Holds the longest match, n 31 plus 1.
    uint8_t taken[32];
    const uint32_t from = slot & (kWindow - 1);  // slot 1..2048 is index slot mod 2048
    const uint32_t first = std::min(count, kWindow - from);
    std::memcpy(taken, slots_ + from, first);
    std::memcpy(taken + first, slots_, count - first);
    const uint32_t room = std::min(count, kWindow - write_);
    std::memcpy(slots_ + write_, taken, room);
    std::memcpy(slots_, taken + room, count - room);
    write_ = (write_ + count) & (kWindow - 1);
    out_.insert(out_.end(), taken, taken + count);
  }

 private:
  std::vector<uint8_t>& out_;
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
  Window window(out);
  const auto fail = [&](LzReadStatus status) {
    result.status = status;
    // A failure reports the whole input as consumed; data keeps what was expanded before it.
    result.consumed = stream.size();
    return result;
  };

  for (;;) {
    const size_t left = bits.Left();
    if (left == 0) return fail(LzReadStatus::kNoEnd);
    const uint32_t w = bits.Peek();
    if ((w >> 31) != 0) {  // 1 byte:8
      if (left < 9) return fail(LzReadStatus::kInsideToken);
      bits.Skip(9);
      window.Put(static_cast<uint8_t>(w >> 23));
    } else if (((w >> 30) & 1) != 0) {  // 01 byte:8 n:6
      if (left < 16) return fail(LzReadStatus::kInsideToken);
      bits.Skip(16);
      const uint32_t n = (w >> 16) & 63;
      // The skip comes before this break so that consumed includes the end token.
      if (n == 0) break;
      window.PutRun(static_cast<uint8_t>(w >> 22), n + 1);
    } else {  // 00 s:11 n:5
      if (left < 18) return fail(LzReadStatus::kInsideToken);
      bits.Skip(18);
      // Bits 00 11111111111 00100 give slot 2047 + 1 = 2048 and 4 + 1 = 5 bytes.
      window.PutMatch(((w >> 19) & (kWindow - 1)) + 1, ((w >> 14) & 31) + 1);
    }
  }
  // Rounds up over the padding bits; bytes after that are left unread.
  result.consumed = bits.BytesUsed();
  return result;
}

}  // namespace qv::formats
