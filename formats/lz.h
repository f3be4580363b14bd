// The host's compressed format, encoder side.
//
// Stream: bits packed most significant first, every field most significant bit first.
//   literal  1  byte:8                  one byte
//   run      01 byte:8 n:6              n + 1 copies of byte (written with n 4..62)
//   match    00 s:11   n:5              n + 1 bytes of the window from slot s + 1 (n 4..30)
//   end      01 0:8    0:6              a run with n = 0; then 0 bits up to a byte boundary
// Window: 2048 slots numbered 1..2048, all 255 at the start; every output byte goes to the write
// position, which starts at slot 2048 and then runs 1, 2, ... wrapping after 2048. A match names
// an absolute slot, and means the window as it was before the token, even where the token
// overwrites its own source.
//
// The input is taken in blocks of 4096 bytes; the last byte of a block is always a literal and
// no token spans two blocks, while the window carries on. At each position the encoder walks the
// chain of slots that hold the current byte, oldest first, and takes the longest match, the
// newest of equals, the first of 21 bytes or more ending the walk; a run wins over a match that
// is not longer, and neither is used below 5 bytes. No decoder needs the chains, but an encoder
// giving the same bytes must walk them as they stand: each stored byte reuses the oldest node of
// the overwritten byte's chain, which during the window's first pass is not the node of the slot
// written, so the chain of 255 then names one overwritten slot and misses the write position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::formats {

// Receives the packed stream in chunks of about 4000 bytes, and the rest at the end.
class LzSink {
 public:
  virtual void Put(const uint8_t* bytes, size_t count) = 0;

 protected:
  ~LzSink() = default;
};

// One compression: window, chains and pending bits. Big (tens of kilobytes): keep it on the heap.
// Nothing is allocated once it is constructed.
class LzEncoder {
 public:
  static constexpr int kWindow = 2048;
  static constexpr int kBlock = 4096;

  explicit LzEncoder(LzSink& sink);
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Back to the start of a stream, with the same sink.
  void Reset();
  // Compresses the next bytes of the source, cut into blocks of kBlock bytes as they come: a
  // stream is the host's only when every call but the last is a whole number of blocks.
  void Compress(std::span<const uint8_t> bytes);
  // End token and padding; hands the last bytes to the sink.
  void Finish();

 private:
  static constexpr int kMaxMatch = 31;
  static constexpr int kMaxRun = 63;
  static constexpr int kMirror = 40;  // window bytes repeated behind slot 2048 for wrap-free compares
  static constexpr int kHashBits = 13;
  static constexpr int kFlushBits = 32000;

  // Stores bytes into the window one by one, keeping the buckets in step.
  void Store(const uint8_t* bytes, int count);
  // The same for count (5 or more) equal bytes.
  void StoreRun(const uint8_t* bytes, int count);
  void Block(const uint8_t* data, int n);
  // Best match at `at` for `limit` bytes; returns its n, sets best_index. `head`: the head of the
  // bucket of the 5 bytes at `at`. kWarm: the window's first pass.
  template <bool kWarm>
  int Search(const uint8_t* at, int limit, uint32_t head, int& best_index) const;
  int SearchWarm(const uint8_t* at, int limit, uint32_t head, int& best_index) const;
  int Common32(int index, const uint8_t* at) const;
  template <typename Consider>
  void RunCandidates(const uint8_t* at, int k, uint32_t now, uint32_t head, Consider& consider) const;

  // One token's fields together (at most 18 bits), then the flush rule.
  void PutToken(uint32_t value, int count);
  void Flush();

  LzSink* sink_;

  static constexpr int kBlockPad = 32;
  uint8_t block_[kBlock + kBlockPad];  // the block being compressed
  uint8_t win_[kWindow + kMirror];
  uint64_t stored_ = 0;  // bytes stored so far; the write position is slot (stored_ mod 2048), 0 = 2048
  uint64_t recent_ = 0;  // the last five bytes stored, the oldest in the lowest bits
  uint32_t run_ = 0;     // how many bytes up to the last one stored equal it (at most kWindow
                         // and a token)
  uint16_t run_len_[kWindow];  // the same for the byte of each slot when it was stored

  // Each chain is the slots holding that byte in order of writing (in the first pass, the chain of
  // 255 starts with the slots not yet written but the write position, then slot 2048 whatever it
  // holds), and only the positions whose next 5 bytes are the same can decide anything: those
  // are chained by a hash of the 5 bytes, newest first, as positions in the stream (the low 32
  // bits of the count of bytes stored before them). Nothing is taken out when a position leaves
  // the window: a walk ends at the first one that has. Heads that have not been renewed for a
  // long time are set far away now and then, so that the 32 bits never wrap round into the
  // window.
  uint32_t hash_head_[1 << kHashBits];
  uint32_t hash_prev_[kWindow];
  uint64_t swept_ = 0;  // stored_ / kSweepEvery at the last sweep
  static constexpr int kSweepShift = 30;
  void Sweep();

  uint64_t bits_ = 0;  // pending bits not yet in out_: the low bit_count_ bits
  int bit_count_ = 0;
  uint8_t out_[kFlushBits / 8 + 16];
  size_t out_len_ = 0;
};

// The whole of data as one stream.
std::vector<uint8_t> LzCompress(std::span<const uint8_t> data);

// A stream as the encoder hands it out: its bytes, and the end of each piece handed over.
struct LzStream {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> ends;
};
// As LzCompress, keeping the pieces; callable from any thread.
LzStream LzCompressPieces(std::span<const uint8_t> data);
// The stream in a RAM file of LZ_Comp's destination's sizes, put in piece by piece as LZ_Comp puts
// it: the same content, the same growth report when it does not fit. Not registered by name.
std::unique_ptr<foundation::RamFileObj> LZ_Store(const LzStream& stream);
// A stream of at most this many bytes always fits LZ_Comp's destination.
constexpr size_t kLzDestinationFits = 16000;

// Compresses the whole content of the open RAM file `source` (element size 1; left positioned at
// its end) into a new RAM file `destination` (initial size 128, maximum 16000), which stays open,
// positioned at its end. When the stream did not fit, the destination's GrowthFailed() is set and
// its content is cut: it must not be written out. None when there is no such source or it is not a
// file of bytes.
foundation::FileObj LZ_Comp(const foundation::ShortString& source, const foundation::ShortString& destination);

}  // namespace qv::formats
