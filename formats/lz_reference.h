// Test-only: the compressor written out plainly, step for step, with no search shortcuts: every
// decision walks the whole chain of the current byte. Slow; the production encoder must give the
// same bytes on every input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::formats::reference {

class PlainLz {
 public:
  std::vector<uint8_t> Compress(std::span<const uint8_t> source) {
    Setup();
    const size_t size = source.size();
    size_t consumed = 0;
    do {
      const size_t count = std::min<size_t>(4096, size - consumed);
      std::copy_n(source.data() + consumed, count, in_ + 1);
      const int n = static_cast<int>(count);
      int i = 1;
      while (i <= n) {
        const int taken = Decide(i, n);
        i += taken;
        consumed += static_cast<size_t>(taken);
      }
      if (count == 0) break;
    } while (consumed < size);
    Field(1, 2);
    Field(0, 8);
    Field(0, 6);
    Field(0, 7);
    Pack();
    return out_;
  }

 private:
  void Setup() {
    for (int k = 1; k <= 2048 + 31; ++k) window_[k] = 255;
    for (int k = 1; k <= 2048; ++k) {
      node_slot_[k] = static_cast<uint16_t>(k);
      next_[k] = static_cast<uint16_t>(k < 2048 ? k + 1 : 0);
    }
    for (int v = 0; v < 256; ++v) head_[v] = tail_[v] = 0;
    head_[255] = 1;
    tail_[255] = 2048;
    write_pos_ = 2048;
    pending_ = 0;
    out_.clear();
  }

  // One token at position i; returns the bytes it covers.
  int Decide(int i, int n) {
    const uint8_t v = in_[i];
    int count = 0;
    for (int k = i; k <= n - 1 && in_[k] == v && count < 63; ++k) ++count;
    const int r = count == 0 ? 0 : count - 1;

    int best = 0;
    int best_slot = 0;
    const int limit = (i + 31 > n) ? n - i : 31;
    if (r < 32 && limit > 0) {
      for (int node = head_[v]; node != 0; node = next_[node]) {
        const int p = node_slot_[node];
        // Only a slot matching more than `best` bytes is taken: one that differs at byte `best`
        // needs no comparison.
        if (in_[i + best] != window_[p + best]) continue;
        int j = 0;
        while (j < limit && in_[i + j] == window_[p + j]) ++j;
        if (j > best) {
          best = j - 1;
          best_slot = p;
          if (best >= 20) break;
        }
      }
    }

    if (best > r && best > 3) {
      for (int k = 0; k <= best; ++k) Update(in_[i + k]);
      Field(0, 2);
      Field(static_cast<uint32_t>(best_slot - 1), 11);
      Field(static_cast<uint32_t>(best), 5);
      return best + 1;
    }
    if (r > 3) {
      for (int k = 0; k <= r; ++k) Update(v);
      Field(1, 2);
      Field(v, 8);
      Field(static_cast<uint32_t>(r), 6);
      return r + 1;
    }
    Field(1, 1);
    Field(v, 8);
    Update(v);
    return 1;
  }

  void Update(uint8_t b) {
    const uint8_t old = window_[write_pos_];
    const int node = head_[old];
    head_[old] = next_[node];
    if (head_[b] == 0) {
      head_[b] = static_cast<uint16_t>(node);
      tail_[b] = static_cast<uint16_t>(node);
    } else {
      next_[tail_[b]] = static_cast<uint16_t>(node);
      tail_[b] = static_cast<uint16_t>(node);
    }
    next_[node] = 0;
    node_slot_[node] = write_pos_;
    window_[write_pos_] = b;
    if (write_pos_ <= 31) window_[2048 + write_pos_] = b;
    write_pos_ = write_pos_ == 2048 ? 1 : write_pos_ + 1;
  }

  void Field(uint32_t value, int count) {
    for (int k = count - 1; k >= 0; --k) bit_[++pending_] = ((value >> k) & 1) ? '1' : '0';
    if (pending_ > 32000) Pack();
  }

  // Complete bytes out; the leftover bits to the front.
  void Pack() {
    const int whole = pending_ / 8;
    for (int b = 0; b < whole; ++b) {
      uint8_t byte = 0;
      for (int k = 1; k <= 8; ++k) byte = static_cast<uint8_t>((byte << 1) | (bit_[b * 8 + k] == '1' ? 1 : 0));
      packed_[b + 1] = byte;
    }
    for (int b = 1; b <= whole; ++b) out_.push_back(packed_[b]);
    const int rest = pending_ - whole * 8;
    for (int k = 1; k <= rest; ++k) bit_[k] = bit_[whole * 8 + k];
    pending_ = rest;
  }

  uint8_t window_[2049 + 31];  // slots 1..2048, then 1..31 again: a match reads on across the end
  uint16_t node_slot_[2049];
  uint16_t next_[2049];
  uint16_t head_[256];
  uint16_t tail_[256];
  uint16_t write_pos_ = 2048;
  uint8_t in_[4097];
  char bit_[32801];
  int pending_ = 0;
  uint8_t packed_[4098];
  std::vector<uint8_t> out_;
};

}  // namespace qv::formats::reference
