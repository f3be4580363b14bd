#include "formats/lz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace qv::formats {

namespace {

constexpr int kEarlyStopBest = 20;  // a match of 21 bytes or more ends the search
constexpr int kLongMatch = kEarlyStopBest + 1;
constexpr uint32_t kFarAway = 0x80000000u;  // a position never in the window
constexpr int kMinCount = 4;        // smallest n written: runs and matches of 5 bytes
constexpr int kRunSkipsSearch = 32;

// By value: std::min's reference arguments, in the search's loops, cost a sanitizer build a sixth of
// its time on short streams (measured); an optimised build makes the same code of both.
template <typename T>
constexpr T Least(T a, T b) {
  return b < a ? b : a;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Of five bytes, the first in the lowest bits.
inline uint32_t Hash5Of(uint64_t v, int bits) {
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

inline uint32_t Hash5(const uint8_t* p, int bits) {
  uint32_t lo;
  std::memcpy(&lo, p, sizeof lo);
  return Hash5Of(static_cast<uint64_t>(lo) | (static_cast<uint64_t>(p[4]) << 32), bits);
}

}  // namespace

LzEncoder::LzEncoder(LzSink& sink) : sink_(&sink) { Reset(); }

void LzEncoder::Reset() {
  std::memset(win_, 255, sizeof win_);
  stored_ = 0;
  recent_ = 0;
  run_ = 0;
  // Every byte 0x80: as far from every position before the first sweep as kFarAway.
  std::memset(hash_head_, 0x80, sizeof hash_head_);
  swept_ = 0;
  bits_ = 0;
  bit_count_ = 0;
  out_len_ = 0;
}

void LzEncoder::Store(const uint8_t* bytes, int count) {
  // Kept in registers: every byte stored could otherwise alias them.
  uint64_t stored = stored_;
  uint64_t recent = recent_;
  // Capped once per call, not per byte: no walk looks further back than the window anyway.
  uint32_t run = Least<uint32_t>(run_, kWindow);
  const int first_index = static_cast<int>(stored & (kWindow - 1));
  int k = 0;
  // The stream's first 4 bytes: no position has its 5 bytes yet. (run_ 0 makes the first a run
  // of 1.)
  for (; k < count && stored < 4; ++k) {
    const uint8_t b = bytes[k];
    win_[stored] = b;
    run = b == static_cast<uint8_t>(recent >> 32) ? run + 1 : 1;
    run_len_[stored] = static_cast<uint16_t>(run);
    recent = (recent >> 8) | (static_cast<uint64_t>(b) << 32);
    ++stored;
  }
  // Eight bytes at a time: the block is padded behind its end.
  for (; k < count; k += 8) {
    uint64_t eight = Load64(bytes + k);
    if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
    const int some = Least(8, count - k);
    for (int e = 0; e < some; ++e, eight >>= 8) {
      const auto b = static_cast<uint8_t>(eight);
      const int index = static_cast<int>(stored & (kWindow - 1));
      win_[index] = b;
      run = b == static_cast<uint8_t>(recent >> 32) ? run + 1 : 1;
      run_len_[index] = static_cast<uint16_t>(run);
      // The last five bytes stored, the oldest lowest: hashed from here rather than read back
      // from the window. The position 4 bytes back now has all of its 5 in the window.
      recent = (recent >> 8) | (static_cast<uint64_t>(b) << 32);
      const uint16_t bucket = static_cast<uint16_t>(Hash5Of(recent, kHashBits));
      const auto at = static_cast<uint32_t>(stored - 4);
      hash_prev_[at & (kWindow - 1)] = hash_head_[bucket];
      hash_head_[bucket] = at;
      ++stored;
    }
  }
  if (first_index < kMirror || first_index + count > kWindow) std::memcpy(win_ + kWindow, win_, kMirror);
  stored_ = stored;
  recent_ = recent;
  run_ = run;
}

// After the first four of the equal bytes, every position's 5 bytes are the same, each follows
// the one before it in their bucket.
void LzEncoder::StoreRun(const uint8_t* bytes, int count) {
  Store(bytes, 4);
  const uint8_t b = bytes[0];
  uint64_t stored = stored_;
  uint32_t run = Least<uint32_t>(run_, kWindow);
  const int first_index = static_cast<int>(stored & (kWindow - 1));
  const uint64_t five = 0x0101010101ull * b;
  const uint16_t bucket = static_cast<uint16_t>(Hash5Of(five, kHashBits));
  uint32_t prev = hash_head_[bucket];
  const int rest = count - 4;
  const int room = kWindow - first_index < rest ? kWindow - first_index : rest;
  std::memset(win_ + first_index, b, static_cast<size_t>(room));
  std::memset(win_, b, static_cast<size_t>(rest - room));
  for (int k = 0; k < rest; ++k) {
    const int index = static_cast<int>(stored & (kWindow - 1));
    run_len_[index] = static_cast<uint16_t>(++run);
    const auto at = static_cast<uint32_t>(stored - 4);
    hash_prev_[at & (kWindow - 1)] = prev;
    prev = at;
    ++stored;
  }
  hash_head_[bucket] = prev;
  if (first_index < kMirror || rest > room) std::memcpy(win_ + kWindow, win_, kMirror);
  stored_ = stored;
  recent_ = five;
  run_ = run;
}

// Bytes of the window from `index` on that equal the input from `at` on, of the first 32: both
// may be read 32 bytes on (the window's mirror, the padded block).
[[gnu::always_inline]] inline int LzEncoder::Common32(int index, const uint8_t* at) const {
  const uint8_t* w = win_ + index;
  for (int k = 0; k < 32; k += 8) {
    const uint64_t diff = Load64(w + k) ^ Load64(at + k);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + (std::countr_zero(diff) >> 3);
      } else {
        return k + (std::countl_zero(diff) >> 3);
      }
    }
  }
  return 32;
}

// The input starts with a run of k >= 5 bytes c followed by another byte X, k below the limit of
// the match (so below 31). A position q inside a run of c in the
// window, the run ending before position e, matches e - q bytes when that is below k; k bytes
// when it is above (X meets c); and at q* = e - k, k bytes and then as many more as the window
// goes on like the input. So the newest of the longest in a run is q*, or when the run is
// shorter than k its first position s, and the oldest of 21 bytes or more is s: a walk over q*
// and s, run after run, newest first, decides as the walk over every position does.
template <typename Consider>
void LzEncoder::RunCandidates(const uint8_t* at, int k, uint32_t now, uint32_t head, Consider& consider) const {
  const uint8_t c = at[0];
  const uint64_t same = 0x0101010101010101ull * c;
  const uint32_t oldest = now - static_cast<uint32_t>(kWindow);
  for (uint32_t pos = head; now - pos <= static_cast<uint32_t>(kWindow);) {
    const int i = static_cast<int>(pos & (kWindow - 1));
    if (win_[i] != c || Common32(i, at) < 5) {  // another five bytes of the same hash
      consider(i);
      pos = hash_prev_[i];
      continue;
    }
    // How far the run goes on from q, in the window's order (the mirror reaches 40 on).
    int ahead = 0;
    while (ahead < 32) {
      const uint64_t diff = Load64(win_ + i + ahead) ^ same;
      if (diff != 0) {
        ahead += (std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff)) >> 3;
        break;
      }
      ahead += 8;
    }
    // Where it began: back to the oldest position at most.
    const uint32_t back = Least<uint32_t>(run_len_[i] - 1u, pos - oldest);
    const uint32_t start = pos - back;
    if (ahead <= k) {
      // q* is this run's when it lies at or after the run's start (it lies at or before q).
      const uint32_t star = pos + static_cast<uint32_t>(ahead) - static_cast<uint32_t>(k);
      if (star - start <= pos - start && star != start) consider(static_cast<int>(star & (kWindow - 1)));
    }
    consider(static_cast<int>(start & (kWindow - 1)));
    pos = start == oldest ? oldest - 1 : hash_prev_[start & (kWindow - 1)];
  }
}

template <bool kWarm>
[[gnu::always_inline]] inline int LzEncoder::Search(const uint8_t* at, int limit, uint32_t head, int& best_index) const {
  // The walk over the chain, oldest first, gives the oldest candidate of 21 bytes or more (which
  // ends it), else the newest of the longest. Only candidates of 5 bytes or more can decide
  // anything, and those share the first 5 bytes: the newest 4 positions, whose 5 bytes run on
  // into the oldest slots, and the bucket. Walked newest first, the same two are the newest
  // candidate longer than all before it, and the last one of 21 bytes or more.
  int len = 0;         // the longest so far
  int index = 0;       // its newest position
  int long_len = 0;    // the oldest so far of 21 bytes or more, when not 0
  int long_index = 0;
  auto consider = [&](int i) {
    const int j = Least(Common32(i, at), limit);
    const bool is_long = j >= kLongMatch;
    const bool longer = !is_long && j > len;
    long_len = is_long ? j : long_len;
    long_index = is_long ? i : long_index;
    len = longer ? j : len;
    index = longer ? i : index;
  };
  const auto stored = static_cast<int>(stored_ & (kWindow - 1));
  if constexpr (kWarm) {
    // Behind the first bytes stored lie slots never written: they come last, below.
    const int backs = Least(4, stored);
    for (int back = 1; back <= backs; ++back) {
      if (win_[stored - back] == at[0]) consider(stored - back);  // else it matches nothing
    }
  } else {
    // The newest 4 bytes, newest in the highest: only where one of them is the first byte to
    // match is there anything to look at.
    const auto newest = static_cast<uint32_t>(recent_ >> 8) ^ (0x01010101u * at[0]);
    if (((newest - 0x01010101u) & ~newest & 0x80808080u) != 0) {
      for (int back = 1; back <= 4; ++back) consider((stored - back) & (kWindow - 1));
    }
  }
  const auto now = static_cast<uint32_t>(stored_);
  const uint8_t c = at[0];
  uint32_t first4;
  std::memcpy(&first4, at, sizeof first4);
  int k = 0;  // the input's run, when it starts with five equal bytes and ends before the limit
  if (first4 == 0x01010101u * c && at[4] == c) [[unlikely]] {
    k = 5;
    while (k < limit && at[k] == c) ++k;
  }
  if (k > 0 && k < limit) {
    // The bucket holds every position inside the window's runs of that byte, thousands where
    // runs are long. Of each run only two can count; see RunCandidates.
    RunCandidates(at, k, now, head, consider);
  } else {
    for (uint32_t pos = head; now - pos <= static_cast<uint32_t>(kWindow);) {
      const int i = static_cast<int>(pos & (kWindow - 1));
      consider(i);
      if (len >= limit && limit < kLongMatch) break;  // nothing older can count
      pos = hash_prev_[i];
    }
  }
  if constexpr (kWarm) {
    if (c == 255) {
      // The chain of 255 begins with the slots not yet written but the write position, the
      // oldest candidates, then names slot 2048 again: that holds another byte, or is the first
      // byte stored, the same candidate. From the slot d before the end of the unwritten ones the
      // window reads d bytes 255 and then what was stored. The input begins with m bytes 255:
      // every slot with d above m matches m bytes, and the oldest stands for all of them, since
      // the slot d = m after them matches at least as many.
      int m = 0;
      while (m < limit && at[m] == 255) ++m;
      const int unwritten = kWindow - 1 - stored;  // d = 1 .. unwritten
      const int ds = Least(m, unwritten);
      for (int d = 1; d <= ds; ++d) consider(kWindow - d);
      if (unwritten > m) consider(stored + 1);
    }
  }
  if (long_len > 0) {
    best_index = long_index;
    return long_len - 1;
  }
  best_index = index;
  return len > 0 ? len - 1 : 0;
}

// Out of line: only the first 2048 bytes of a stream need it.
[[gnu::noinline]] int LzEncoder::SearchWarm(const uint8_t* at, int limit, uint32_t head, int& best_index) const {
  return Search<true>(at, limit, head, best_index);
}

[[gnu::always_inline]] inline void LzEncoder::PutToken(uint32_t value, int count) {
  // Bits above the pending ones are left in bits_ and never read.
  bits_ = (bits_ << count) | value;
  bit_count_ += count;
  if (bit_count_ >= 32) {
    bit_count_ -= 32;
    const auto word = static_cast<uint32_t>(bits_ >> bit_count_);
    out_[out_len_] = static_cast<uint8_t>(word >> 24);
    out_[out_len_ + 1] = static_cast<uint8_t>(word >> 16);
    out_[out_len_ + 2] = static_cast<uint8_t>(word >> 8);
    out_[out_len_ + 3] = static_cast<uint8_t>(word);
    out_len_ += 4;
  }
  if (out_len_ * 8 + static_cast<size_t>(bit_count_) > static_cast<size_t>(kFlushBits)) Flush();
}

void LzEncoder::Flush() {
  while (bit_count_ >= 8) {
    bit_count_ -= 8;
    out_[out_len_++] = static_cast<uint8_t>(bits_ >> bit_count_);
  }
  if (out_len_ > 0) sink_->Put(out_, out_len_);
  out_len_ = 0;
}

void LzEncoder::Compress(std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    // Copied behind zeros, so that the search may read on past the block's end.
    const size_t n = Least<size_t>(kBlock, bytes.size() - at);
    std::memcpy(block_, bytes.data() + at, n);
    std::memset(block_ + n, 0, kBlockPad);
    Block(block_, static_cast<int>(n));
  }
}

void LzEncoder::Sweep() {
  const auto now = static_cast<uint32_t>(stored_);
  for (uint32_t& head : hash_head_) {
    if (now - head > static_cast<uint32_t>(kWindow)) head = now - kFarAway;
  }
  swept_ = stored_ >> kSweepShift;
}

void LzEncoder::Block(const uint8_t* data, int n) {
  if ((stored_ >> kSweepShift) != swept_) Sweep();
  int p = 0;
  while (p < n) {
    const uint8_t v = data[p];
    // Asked for first: its load is the longest wait of the search, and overlaps what follows.
    const uint32_t head = hash_head_[Hash5(data + p, kHashBits)];
    // Nothing may cover the block's last byte.
    const int room = n - 1 - p;
    const int run_cap = Least(kMaxRun, room);
    int count = 0;
    const uint64_t same = 0x0101010101010101ull * v;
    while (count + 8 <= run_cap) {
      const uint64_t diff = Load64(data + p + count) ^ same;
      if (diff != 0) {
        count += (std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff)) >> 3;
        break;
      }
      count += 8;
    }
    if (count + 8 > run_cap) {
      while (count < run_cap && data[p + count] == v) ++count;
    }
    const int r = count > 0 ? count - 1 : 0;

    int best = 0;
    int best_index = 0;
    const int limit = Least(kMaxMatch, room);
    if (r < kRunSkipsSearch && limit > kMinCount) {
      best = stored_ < static_cast<uint64_t>(kWindow) ? SearchWarm(data + p, limit, head, best_index)
                                                      : Search<false>(data + p, limit, head, best_index);
    }

    if (best > r && best >= kMinCount) {
      // 00, slot - 1, n
      PutToken((static_cast<uint32_t>((best_index - 1) & (kWindow - 1)) << 5) | static_cast<uint32_t>(best), 18);
      Store(data + p, best + 1);
      p += best + 1;
    } else if (r >= kMinCount) {
      PutToken((1u << 14) | (static_cast<uint32_t>(v) << 6) | static_cast<uint32_t>(r), 16);  // 01, byte, n
      StoreRun(data + p, r + 1);
      p += r + 1;
    } else {
      PutToken((1u << 8) | v, 9);  // 1, byte
      Store(data + p, 1);
      ++p;
    }
  }
}

void LzEncoder::Finish() {
  PutToken(1u << 14, 16);  // a run of no bytes
  PutToken(0, 7);
  Flush();
  bits_ = 0;
  bit_count_ = 0;  // what does not fill a byte is dropped
}

namespace {

class VectorSink final : public LzSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
  void Put(const uint8_t* bytes, size_t count) override { out_.insert(out_.end(), bytes, bytes + count); }

 private:
  std::vector<uint8_t>& out_;
};

class RamFileSink final : public LzSink {
 public:
  explicit RamFileSink(foundation::RamFileObj& file) : file_(file) {}
  void Put(const uint8_t* bytes, size_t count) override {
    // Once cut, the file is useless; more writes would only repeat the growth report.
    if (file_.GrowthFailed()) return;
    file_.RF_BlockWrite(bytes, static_cast<int32_t>(count));
  }

 private:
  foundation::RamFileObj& file_;
};

// Hands the stream on to the sink of the compression under way.
class ForwardSink final : public LzSink {
 public:
  void Put(const uint8_t* bytes, size_t count) override { to->Put(bytes, count); }
  LzSink* to = nullptr;
};

// One encoder per thread, kept from one stream to the next: a new one takes more to allocate and
// set up than a short stream takes to compress.
LzEncoder& FreshEncoder(LzSink& sink) {
  struct Kept {
    ForwardSink forward;
    LzEncoder encoder{forward};
  };
  thread_local std::unique_ptr<Kept> kept;
  if (kept == nullptr) {
    kept = std::make_unique<Kept>();
  } else {
    kept->encoder.Reset();
  }
  kept->forward.to = &sink;
  return kept->encoder;
}

constexpr size_t kMaxRamName = 64;
constexpr int32_t kDestInitial = 128;
constexpr int32_t kDestMax = 16000;

}  // namespace

std::vector<uint8_t> LzCompress(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + data.size() / 8 + 16);
  VectorSink sink(out);
  LzEncoder& encoder = FreshEncoder(sink);
  encoder.Compress(data);
  encoder.Finish();
  return out;
}

namespace {

class PieceSink final : public LzSink {
 public:
  explicit PieceSink(LzStream& out) : out_(out) {}
  void Put(const uint8_t* bytes, size_t count) override {
    out_.bytes.insert(out_.bytes.end(), bytes, bytes + count);
    out_.ends.push_back(static_cast<uint32_t>(out_.bytes.size()));
  }

 private:
  LzStream& out_;
};

}  // namespace

LzStream LzCompressPieces(std::span<const uint8_t> data) {
  LzStream out;
  out.bytes.reserve(data.size() + data.size() / 8 + 16);
  PieceSink sink(out);
  LzEncoder& encoder = FreshEncoder(sink);
  encoder.Compress(data);
  encoder.Finish();
  return out;
}

std::unique_ptr<foundation::RamFileObj> LZ_Store(const LzStream& stream) {
  auto dst = std::make_unique<foundation::RamFileObj>("LZ.STORE", kDestInitial, 1, kDestMax);
  RamFileSink sink(*dst);
  uint32_t begin = 0;
  for (const uint32_t end : stream.ends) {
    sink.Put(stream.bytes.data() + begin, end - begin);
    begin = end;
  }
  return dst;
}

foundation::FileObj LZ_Comp(const foundation::ShortString& source, const foundation::ShortString& destination) {
  foundation::ShortString src_name = source;
  src_name.Cut(kMaxRamName);
  foundation::ShortString dst_name = destination;
  dst_name.Cut(kMaxRamName);

  foundation::FileObj src = foundation::GetFileHandle(src_name);
  // Blocks are read by element: anything but a file of bytes would overrun the block buffer.
  if (src == nullptr || src->ElementSize != 1) return nullptr;
  foundation::FileObj dst = foundation::RamOpenFile(dst_name, kDestInitial, 1, kDestMax);
  if (dst == nullptr) return nullptr;

  RamFileSink sink(*dst);
  LzEncoder& encoder = FreshEncoder(sink);
  // One per thread, as the encoder is: a block allocated and cleared per stream costs more than
  // compressing a short one.
  thread_local std::unique_ptr<uint8_t[]> block;
  if (block == nullptr) block = std::make_unique<uint8_t[]>(LzEncoder::kBlock);
  const int32_t size = src->RF_FileSize();
  int32_t consumed = 0;
  src->RF_Seek(0);
  while (consumed < size) {
    const int32_t got = src->RF_BlockRead(block.get(), LzEncoder::kBlock);
    if (got <= 0) break;  // the content cannot be read any further: end the stream here
    encoder.Compress(std::span<const uint8_t>(block.get(), static_cast<size_t>(got)));
    consumed += got;
  }
  encoder.Finish();
  return dst;
}

}  // namespace qv::formats
