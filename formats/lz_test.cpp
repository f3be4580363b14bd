#include "formats/lz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "formats/lz_reference.h"
#include "formats/lzread.h"
#include "foundation/ramfile.h"

namespace qv::formats {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Tokens as a reader of the stream sees them, for checking the encoder's decisions.
struct Token {
  char kind;  // 'L' literal, 'R' run, 'M' match
  int a;      // literal or run byte; match slot (s + 1)
  int n;      // bytes covered
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) { return os << t.kind << '(' << t.a << ',' << t.n << ')'; }

Token LitOf(uint8_t b) { return {'L', b, 1}; }
Token RunOf(uint8_t b, int n) { return {'R', b, n}; }
Token MatchAt(int slot, int n) { return {'M', slot, n}; }

// Splits a stream into tokens; fails the test on a malformed stream or non-zero padding.
std::vector<Token> Tokens(const Bytes& stream) {
  std::vector<Token> out;
  size_t pos = 0;
  const auto bits = [&](int count) {
    int v = 0;
    for (int k = 0; k < count; ++k, ++pos) {
      if (pos / 8 >= stream.size()) {
        ADD_FAILURE() << "stream ends inside a token";
        return -1;
      }
      v = (v << 1) | ((stream[pos / 8] >> (7 - pos % 8)) & 1);
    }
    return v;
  };
  for (;;) {
    const int first = bits(1);
    if (first < 0) return out;
    if (first == 1) {
      out.push_back(LitOf(static_cast<uint8_t>(bits(8))));
      continue;
    }
    if (bits(1) == 1) {
      const int b = bits(8);
      const int n = bits(6);
      if (n == 0) {
        EXPECT_EQ(b, 0);
        break;
      }
      out.push_back(RunOf(static_cast<uint8_t>(b), n + 1));
    } else {
      const int s = bits(11);
      const int n = bits(5);
      out.push_back(MatchAt(s + 1, n + 1));
    }
  }
  EXPECT_EQ((pos + 7) / 8, stream.size()) << "stream goes on after its end token";
  for (; pos < stream.size() * 8; ++pos) EXPECT_EQ((stream[pos / 8] >> (7 - pos % 8)) & 1, 0) << "padding bit";
  return out;
}

std::vector<Token> Lits(std::string_view s) {
  std::vector<Token> out;
  for (char c : s) out.push_back(LitOf(static_cast<uint8_t>(c)));
  return out;
}

template <typename... T>
std::vector<Token> Seq(T... parts) {
  std::vector<Token> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

TEST(LzCompress, SmallStreamsAreExact) {
  EXPECT_EQ(LzCompress({}), (Bytes{0x40, 0x00}));
  EXPECT_EQ(LzCompress(B("A")), (Bytes{0xA0, 0xA0, 0x00, 0x00}));
  // Worked out by hand: literals a..e, match slot 2048 n 4, match slot 5 n 4, literal X, end.
  //   1 01100001  1 01100010  1 01100011  1 01100100  1 01100101
  //   00 11111111111 00100   00 00000000100 00100   1 01011000   01 00000000 000000   0000000
  EXPECT_EQ(LzCompress(B("abcdeabcdeabcdeX")),
            (Bytes{0xB0, 0xD8, 0xAC, 0x76, 0x4B, 0x29, 0xFF, 0xC8, 0x00, 0x42, 0x56, 0x10, 0x00, 0x00}));
}

constexpr std::string_view kDigitsLetters = "0123456789abcdefghijklmnopqrstuvwxyz";

struct TokenCase {
  const char* name;
  Bytes input;
  std::vector<Token> tokens;
};

TEST(LzCompress, TokenDecisions) {
  const auto xs = [](size_t n) { return Repeat('x', n); };
  std::vector<Token> full_block;  // 4095 bytes of runs of 63, then the block's last byte
  for (int k = 0; k < 65; ++k) full_block.push_back(RunOf('x', 63));
  full_block.push_back(LitOf('x'));

  const std::vector<TokenCase> cases = {
      {"five equal then other", Cat({xs(5), B("y")}), Seq(std::vector{RunOf('x', 5)}, Lits("y"))},
      {"four equal then other", Cat({xs(4), B("y")}), Lits("xxxxy")},
      {"five equal at the end", xs(5), Lits("xxxxx")},
      {"seventy equal", Cat({xs(70), B("y")}), Seq(std::vector{RunOf('x', 63), RunOf('x', 7)}, Lits("y"))},
      // The initial window gives an equally long match; the run wins.
      {"ten 255s first", Cat({Repeat(255, 10), B("y")}), Seq(std::vector{RunOf(255, 10)}, Lits("y"))},
      // The oldest slot not yet written matches the 25 bytes 255 and ends the walk, before the
      // one 25 slots before the written ones, whose match reads on into the X: the run wins.
      {"255s met by the first byte", Cat({B("X"), Repeat(255, 25), B("XY")}),
       Seq(Lits("X"), std::vector{RunOf(255, 25)}, Lits("XY"))},
      {"two equal matches, newest wins", B("abcdeabcdeabcdeX"),
       Seq(Lits("abcde"), std::vector{MatchAt(2048, 5), MatchAt(5, 5)}, Lits("X"))},
      // Source slots 2048..4 still hold a b FF FF FF while the match writes slots 2..6.
      {"match over its own slots", Cat({B("abab"), Repeat(255, 3), B("Z")}),
       Seq(Lits("ab"), std::vector{MatchAt(2048, 5)}, Lits("Z"))},
      {"match capped at 31", Cat({B(kDigitsLetters), B(kDigitsLetters), B("!")}),
       Seq(Lits(kDigitsLetters), std::vector{MatchAt(2048, 31), MatchAt(31, 5)}, Lits("!"))},
      // The repeat would reach the block's last byte.
      {"no match in the last five", Cat({B("0123456789"), B("01234")}), Lits("012345678901234")},
      {"exactly one block", xs(4096), full_block},
      {"one byte into a second block", xs(4097), Seq(full_block, Lits("x"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = LzCompress(c.input);
    EXPECT_EQ(Tokens(stream), c.tokens);
    const LzExpandResult back = LzExpand(stream);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.data, c.input);
  }
}

// Inputs that stress the search: every kind the encoder meets, and the window's early life,
// where one node of the chain of 255 names an overwritten slot and the slot at the write
// position belongs to no chain.
std::vector<std::pair<std::string, Bytes>> SearchInputs() {
  std::mt19937 rng(20240611);
  const auto random = [&](size_t n, unsigned alphabet, uint8_t base = 0) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(base + rng() % alphabet);
    return out;
  };
  const auto text = [&](size_t n) {
    static const char* const words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                        "dog, ", "and ", "then ", "sleeps.\r\n", "a ", "host ", "caller "};
    Bytes out;
    while (out.size() < n) {
      const std::string_view w = words[rng() % std::size(words)];
      out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
  };
  const auto periodic = [&](size_t period, size_t n) {
    const Bytes unit = random(period, 256);
    Bytes out;
    while (out.size() < n) out.insert(out.end(), unit.begin(), unit.end());
    out.resize(n);
    return out;
  };

  std::vector<std::pair<std::string, Bytes>> in;
  in.emplace_back("random bytes", random(20000, 256));
  in.emplace_back("two symbols", random(12000, 2));
  in.emplace_back("four symbols", random(12000, 4, 'a'));
  in.emplace_back("text", text(30000));
  for (size_t period : {2u, 3u, 4u, 5u, 7u, 21u, 31u, 32u, 33u}) {
    in.emplace_back("period " + std::to_string(period), periodic(period, 9000));
  }
  for (size_t period : {2030u, 2040u, 2044u, 2046u, 2047u, 2048u, 2049u, 2050u, 2052u, 2060u}) {
    in.emplace_back("repeat at distance " + std::to_string(period), periodic(period, 10000));
  }
  {
    Bytes runs;  // runs of every length around the thresholds, with stray bytes between
    for (int k = 0; k < 400; ++k) {
      const uint8_t b = static_cast<uint8_t>(rng() % 3);
      const Bytes r = Repeat(b, 1 + rng() % 70);
      runs.insert(runs.end(), r.begin(), r.end());
      runs.push_back(static_cast<uint8_t>(rng()));
    }
    in.emplace_back("runs", runs);
  }
  {
    Bytes mixed;  // text, binary records and runs in turn, across several blocks
    for (int k = 0; k < 12; ++k) {
      const Bytes parts[] = {text(700), random(300, 16), Repeat(0, 200 + rng() % 100), random(50, 256)};
      for (const auto& p : parts) mixed.insert(mixed.end(), p.begin(), p.end());
    }
    in.emplace_back("mixed", mixed);
  }
  {
    // Runs of one byte, long and short, ended by a few kinds of byte: inside the window a run is
    // looked at only where its end can meet the input's.
    Bytes b;
    while (b.size() < 40000) {
      const uint8_t c = rng() % 4 == 0 ? 255 : static_cast<uint8_t>('a' + rng() % 2);
      const size_t len = rng() % 6 == 0 ? 100 + rng() % 3000 : 1 + rng() % 40;
      b.insert(b.end(), len, c);
      const size_t tail = 1 + rng() % 3;
      for (size_t t = 0; t < tail; ++t) b.push_back(static_cast<uint8_t>('x' + rng() % 3));
    }
    in.emplace_back("runs ended alike", b);
  }
  for (size_t len : {4u, 5u, 6u, 19u, 20u, 21u, 22u, 30u, 31u, 32u, 33u}) {
    // The same run again and again at every distance, up to and past the block's end.
    Bytes b;
    size_t gap = 1;
    while (b.size() < 9000) {
      b.insert(b.end(), len, 'r');
      for (size_t g = 0; g < gap; ++g) b.push_back(static_cast<uint8_t>('0' + g % 10));
      gap = gap % 37 + 1;
    }
    in.emplace_back("run of " + std::to_string(len) + " repeated", b);
  }
  {
    // Runs that reach round from the newest bytes to the oldest, and one longer than the window.
    Bytes b = random(2040, 3, 'k');
    b.insert(b.end(), 30, 'z');
    const Bytes mid = random(2000, 2, 'k');
    b.insert(b.end(), mid.begin(), mid.end());
    b.insert(b.end(), 3000, 'z');
    for (int k = 0; k < 60; ++k) {
      b.insert(b.end(), 1 + rng() % 30, 'z');
      b.push_back(static_cast<uint8_t>('k' + rng() % 2));
    }
    in.emplace_back("runs round the window", b);
  }
  // The first 2048 bytes: much of the initial 255s still in the window.
  in.emplace_back("255 and one other", random(3000, 2, 254));
  {
    Bytes b = random(2100, 4, 252);  // bytes 252..255
    in.emplace_back("255-heavy warm-up", b);
  }
  // Near the end of the first pass the slot at the write position still holds its 255 but no
  // chain names it, while a copy of the first bytes follows the 255s there.
  for (size_t at : {2020u, 2030u, 2036u, 2040u, 2043u, 2045u, 2046u, 2047u}) {
    for (size_t ffs : {1u, 3u, 6u}) {
      Bytes b = random(8, 200, 1);
      Bytes filler = random(at - 8, 200, 1);
      b.insert(b.end(), filler.begin(), filler.end());
      b.insert(b.end(), ffs, 255);
      b.insert(b.end(), b.begin(), b.begin() + 20);
      const Bytes tail = random(200, 4, 1);
      b.insert(b.end(), tail.begin(), tail.end());
      in.emplace_back("unchained slot at " + std::to_string(at) + "+" + std::to_string(ffs), b);
    }
  }
  {
    Bytes b = Repeat(255, 1);  // the first byte is 255: slot 2048 is named twice in one chain
    const Bytes rest = random(3000, 3, 253);
    b.insert(b.end(), rest.begin(), rest.end());
    in.emplace_back("255 first", b);
  }
  return in;
}

TEST(LzCompress, SameBytesAsThePlainAlgorithm) {
  auto plain = std::make_unique<reference::PlainLz>();
  for (const auto& [name, input] : SearchInputs()) {
    SCOPED_TRACE(name);
    const Bytes stream = LzCompress(input);
    ASSERT_EQ(stream, plain->Compress(input));
    const LzExpandResult back = LzExpand(stream);
    ASSERT_TRUE(back.ok()) << LzReadStatusText(back.status);
    EXPECT_EQ(back.consumed, stream.size());
    EXPECT_EQ(back.data, input);
  }
}

TEST(LzCompress, SameBytesOnRandomShortInputs) {
  // Many small inputs with few distinct bytes: ties, equal runs and matches, block ends.
  auto plain = std::make_unique<reference::PlainLz>();
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    Bytes input(rng() % 600);
    const unsigned alphabet = 1 + rng() % 4;
    const uint8_t base = static_cast<uint8_t>(rng() % 2 ? 253 : 'a');
    for (auto& b : input) b = static_cast<uint8_t>(base + rng() % alphabet);
    const Bytes stream = LzCompress(input);
    ASSERT_EQ(stream, plain->Compress(input)) << "round " << round;
    ASSERT_EQ(LzExpand(stream).data, input) << "round " << round;
  }
}

class ChunkSink final : public LzSink {
 public:
  void Put(const uint8_t* bytes, size_t count) override {
    chunks.push_back(count);
    all.insert(all.end(), bytes, bytes + count);
  }
  std::vector<size_t> chunks;
  Bytes all;
};

TEST(LzEncoder, FedInWholeBlocksAndReset) {
  std::mt19937 rng(11);
  Bytes first(50000);
  for (auto& b : first) b = static_cast<uint8_t>(rng() % 8);
  const Bytes second = B("a second stream starts from a fresh window, a fresh window");

  ChunkSink sink;
  auto encoder = std::make_unique<LzEncoder>(sink);
  encoder->Compress(std::span(first).first(3 * LzEncoder::kBlock));
  encoder->Compress(std::span(first).subspan(3 * LzEncoder::kBlock));
  encoder->Finish();
  EXPECT_EQ(sink.all, LzCompress(first));
  // Destinations take at most one page (12000 bytes) per write: the stream comes in pieces.
  ASSERT_GT(sink.chunks.size(), 2u);
  for (size_t k = 0; k + 1 < sink.chunks.size(); ++k) {
    EXPECT_GE(sink.chunks[k], 4000u);
    EXPECT_LE(sink.chunks[k], 4002u);
  }

  sink.all.clear();
  encoder->Reset();
  encoder->Compress(second);
  encoder->Finish();
  EXPECT_EQ(sink.all, LzCompress(second));
}

class LzCompRamFile : public ::testing::Test {
 protected:
  void TearDown() override {
    foundation::RamCloseFile("IN.TEMP");
    foundation::RamCloseFile("OUT.TEMP");
  }
  static foundation::FileObj Source(const Bytes& content, int32_t element_size = 1) {
    foundation::FileObj f = foundation::RamOpenFile("IN.TEMP", 1000, element_size, 64000);
    f->RF_BlockWrite(content.data(), static_cast<int32_t>(content.size()) / element_size);
    return f;
  }
  static Bytes Content(foundation::FileObj f) { return Bytes(f->content(), f->content() + f->ActiveSize); }
  static Bytes Random(size_t n) {
    std::mt19937 rng(5);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
  }
};

TEST_F(LzCompRamFile, WritesTheStreamIntoANewRamFile) {
  // Text of many blocks whose stream needs several writes to the destination.
  Bytes input;
  std::mt19937 rng(9);
  while (input.size() < 40000) {
    std::string word(1, 'w');
    word += std::to_string(rng() % 40);
    word += rng() % 9 ? " " : ".\r\n";
    input.insert(input.end(), word.begin(), word.end());
  }
  foundation::FileObj src = Source(input);
  src->RF_Seek(100);
  foundation::FileObj dst = LZ_Comp("in.temp", "out.temp");
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(dst, foundation::GetFileHandle("OUT.TEMP"));
  EXPECT_FALSE(dst->GrowthFailed());
  EXPECT_GT(dst->ActiveSize, 8100) << "fewer than three writes";
  EXPECT_EQ(Content(dst), LzCompress(input));
  EXPECT_EQ(dst->SeekPos, dst->ActiveSize);
  EXPECT_EQ(src->SeekPos, src->ActiveSize);
}

TEST_F(LzCompRamFile, EmptySource) {
  Source({});
  foundation::FileObj dst = LZ_Comp("IN.TEMP", "OUT.TEMP");
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(Content(dst), (Bytes{0x40, 0x00}));
}

TEST_F(LzCompRamFile, ResultBeyondTheMaximumIsReported) {
  // Random bytes grow by an eighth: 15000 give about 16900 bytes, within the maximum and its
  // 2048 bytes of slack; 17000 give about 19100, beyond it.
  for (const auto& [size, fits] : {std::pair{15000u, true}, std::pair{17000u, false}}) {
    SCOPED_TRACE(size);
    const Bytes input = Random(size);
    Source(input);
    foundation::FileObj dst = LZ_Comp("IN.TEMP", "OUT.TEMP");
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->GrowthFailed(), !fits);
    if (fits) {
      EXPECT_EQ(Content(dst), LzCompress(input));
    } else {
      EXPECT_LT(static_cast<size_t>(dst->ActiveSize), LzCompress(input).size());
    }
    TearDown();
  }
}

TEST_F(LzCompRamFile, RefusesWhatItCannotRead) {
  EXPECT_EQ(LZ_Comp("IN.TEMP", "OUT.TEMP"), nullptr);  // no such source
  EXPECT_EQ(foundation::GetFileHandle("OUT.TEMP"), nullptr);
  Source(Bytes(400, 'r'), 4);  // records, not bytes
  EXPECT_EQ(LZ_Comp("IN.TEMP", "OUT.TEMP"), nullptr);
  EXPECT_EQ(foundation::GetFileHandle("OUT.TEMP"), nullptr);
}

TEST(LzExpand, OverlappingMatchTakesTheOlderContents) {
  // Hand-made: literals 'a' 'b', then a match of 5 from slot 2048 while the write position is 2:
  // slots 2048, 1..4 hold a, b, FF, FF, FF before the token. Copying byte by byte while storing
  // would give a b a b a instead.
  //   1 01100001  1 01100010  00 11111111111 00100  01 00000000 000000  + 0 padding
  const Bytes stream = {0xB0, 0xD8, 0x8F, 0xFE, 0x44, 0x00, 0x00};
  const LzExpandResult r = LzExpand(stream);
  ASSERT_TRUE(r.ok()) << LzReadStatusText(r.status);
  EXPECT_EQ(r.data, Cat({B("abab"), Repeat(255, 3)}));
}

TEST(LzExpand, RunsBelowFiveBytesAndTrailingBytes) {
  // Run of 2 'z' (n = 1), which the encoder never writes; then the end; then bytes not read.
  //   01 01111010 000001  01 00000000 000000  + padding, then 0xFF 0xFF
  const LzExpandResult r = LzExpand(Bytes{0x5E, 0x81, 0x40, 0x00, 0xFF, 0xFF});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data, B("zz"));
  EXPECT_EQ(r.consumed, 4u);
}

TEST(LzExpand, InputThatEndsTooSoonIsAnError) {
  struct Case {
    const char* name;
    Bytes stream;
    LzReadStatus status;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, LzReadStatus::kNoEnd},
      {"half an end token", {0x40}, LzReadStatus::kInsideToken},
      {"literal cut", {0xA0}, LzReadStatus::kInsideToken},
      {"a run then nothing", {0x5E, 0x04}, LzReadStatus::kNoEnd},
      {"a literal then zero bits", {0xB0, 0x80}, LzReadStatus::kInsideToken},
      {"match cut after its slot", {0x3F, 0xF8}, LzReadStatus::kInsideToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LzExpand(c.stream).status, c.status);
  }
  // Every proper prefix of a real stream fails: the end token always reaches the last byte.
  const Bytes stream = LzCompress(B("the host, the caller, the host again; the caller again"));
  for (size_t n = 0; n < stream.size(); ++n) {
    EXPECT_FALSE(LzExpand(std::span(stream).first(n)).ok()) << n;
  }
}

}  // namespace
}  // namespace qv::formats
