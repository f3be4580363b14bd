// Writes the benchmark corpus: 16 MiB of text, binary records, samples, code-like bytes, long runs
// and noise, in segments of varying length. The same bytes on every machine and every run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Fills one byte vector with random-length segments from six generators until it holds at least
// kSize bytes, trims it and writes it to the path given. One Rng with a fixed seed is passed by
// reference through the word table, the segment choices and the generators, so adding, dropping or
// reordering a single draw changes the bytes that follow. A generator appends n bytes to what is
// already there: most run past their end mark and then cut back to it.
constexpr size_t kSize = size_t{16} << 20;

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t s_;
};

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Builds 400 words of one to three syllables; repeats can occur. Position matters: Text favours
// low indexes, and its settings lines draw from the first 60.
std::vector<std::string> MakeWords(Rng& rng) {
  static const char* const syllables[] = {"qu", "or", "val", "ho", "st", "ca", "ll", "er", "fi", "le", "ar", "ea",
                                          "me", "nu", "de", "sign", "fol", "der", "the", "an", "in", "on", "to", "is"};
  std::vector<std::string> words;
  for (int k = 0; k < 400; ++k) {
    std::string w;
    const int n = 1 + static_cast<int>(rng.Below(3));
    for (int s = 0; s < n; ++s) w += syllables[rng.Below(std::size(syllables))];
    words.push_back(w);
  }
  return words;
}

// Prose with lines, and now and then settings lines.
void Text(Rng& rng, const std::vector<std::string>& words, size_t n, Bytes& out) {
  const size_t end = out.size() + n;
  size_t line = 0;
  while (out.size() < end) {
    // About one pass in 40 writes a settings line. It skips the prose below and leaves the line
    // length count as it was.
    if (rng.Below(40) == 0) {
      const std::string key = words[rng.Below(60)];
      const std::string s = key + "Dir=D:\\HOST\\" + words[rng.Below(60)] + "\\\r\n";
      out.insert(out.end(), s.begin(), s.end());
      continue;
    }
    // Zipf-like: low word numbers far more often.
    const uint32_t r = rng.Below(1000);
    // Squaring skews the index: r = 500 gives 250 and then word 100 of 400, so half the draws land
    // in the first 100 words. The largest r, 999, gives 998 and then 399, the last valid index.
    const std::string& w = words[(r * r / 1000) * words.size() / 1000];
    std::string s = w;
    // The syllables all begin with a lower-case ASCII letter, so subtracting 32 gives its capital.
    // s is a copy, and the word table stays as it is.
    if (rng.Below(12) == 0) s[0] = static_cast<char>(s[0] - 32);
    s += rng.Below(10) == 0 ? ", " : " ";
    line += s.size();
    // The limit is drawn anew for each word, from 60 to 74, so line lengths vary.
    if (line > 60 + rng.Below(15)) {
      s += rng.Below(3) == 0 ? ".\r\n" : "\r\n";
      line = 0;
    }
    out.insert(out.end(), s.begin(), s.end());
  }
  out.resize(end);
}

// Fixed-size records: counters, small numbers, padded names, flags.
void Records(Rng& rng, const std::vector<std::string>& words, size_t n, Bytes& out) {
  const size_t end = out.size() + n;
  uint32_t id = rng.Below(100000);
  const uint32_t base_date = 700000000 + rng.Below(100000000);
  while (out.size() < end) {
    // A record takes 56 bytes: 4 for the id, 32 for the name, 4 for the date, 2 and 2 for the
    // numbers, 2 for the flag and its padding, and 10 mostly zero bytes.
    Put32(out, id++);
    // One draw per statement: the order of draws within an expression is the compiler's choice.
    std::string name = words[rng.Below(words.size())];
    name += " ";
    name += words[rng.Below(words.size())];
    // Pads with zeros and cuts nothing: two words of at most 12 letters and a space make 25.
    name.resize(32, '\0');
    out.insert(out.end(), name.begin(), name.end());
    Put32(out, base_date + rng.Below(86400 * 30));
    Put16(out, rng.Below(256));
    Put16(out, rng.Below(10) == 0 ? rng.Below(65536) : 0);
    out.push_back(static_cast<uint8_t>(rng.Below(4)));
    out.push_back(0);
    for (int k = 0; k < 10; ++k) out.push_back(rng.Below(6) == 0 ? static_cast<uint8_t>(rng.Below(256)) : 0);
  }
  out.resize(end);
}

// 16-bit little-endian samples of a slowly changing signal.
void Samples(Rng& rng, size_t n, Bytes& out) {
  const size_t end = out.size() + n;
  int32_t v = 0;
  int32_t step = 0;
  while (out.size() < end) {
    step += static_cast<int32_t>(rng.Below(41)) - 20;
    // Halving the step beyond 400 and the value beyond 30000 keeps v within 30400 either way, so
    // it fits a signed 16-bit sample.
    if (step > 400 || step < -400) step /= 2;
    v += step;
    if (v > 30000 || v < -30000) v /= 2;
    Put16(out, static_cast<uint32_t>(v) & 0xFFFF);
  }
  out.resize(end);
}

// Code-like: a skewed byte distribution with recurring short sequences.
void Code(Rng& rng, size_t n, Bytes& out) {
  const size_t end = out.size() + n;
  // The sequences are drawn afresh for each segment, so they recur within a segment but not by
  // design across segments.
  Bytes idioms[64];
  for (auto& idiom : idioms) {
    const size_t len = 2 + rng.Below(9);
    for (size_t k = 0; k < len; ++k) idiom.push_back(static_cast<uint8_t>(rng.Below(256)));
  }
  while (out.size() < end) {
    if (rng.Below(3) == 0) {
      const Bytes& idiom = idioms[rng.Below(64)];
      out.insert(out.end(), idiom.begin(), idiom.end());
    } else {
      const uint32_t r = rng.Below(256);
      // Favours low bytes: r = 128 gives 64, so half the draws fall below 64, and the largest
      // result is 254.
      out.push_back(static_cast<uint8_t>(r * r / 256));
    }
  }
  out.resize(end);
}

// Bitmap-like rows: long runs of a few colours, whole stretches of one byte.
void Runs(Rng& rng, size_t n, Bytes& out) {
  const size_t end = out.size() + n;
  static const uint8_t colours[] = {0x00, 0xFF, 0x20, 0x07, 0x0F, 0x80};
  while (out.size() < end) {
    const uint8_t c = colours[rng.Below(std::size(colours))];
    // One run in eight has 1000 to 8999 bytes, the others 3 to 202. Neighbouring runs may draw the
    // same colour and merge.
    const size_t len = rng.Below(8) == 0 ? 1000 + rng.Below(8000) : 3 + rng.Below(200);
    out.insert(out.end(), len, c);
  }
  out.resize(end);
}

// Already compressed data.
void Noise(Rng& rng, size_t n, Bytes& out) {
  for (size_t k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(rng.Next() >> 56));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: lzcorpus OUT\nwrites the 16 MiB benchmark corpus to OUT\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  Rng rng(0x51A7C0DEull);
  const std::vector<std::string> words = MakeWords(rng);
  Bytes out;
  // The last segment starts below kSize and adds at most 64095 bytes, which this extra room holds.
  out.reserve(kSize + 70000);
  while (out.size() < kSize) {
    const size_t n = 4096 + rng.Below(60000);
    const uint32_t kind = rng.Below(100);
    if (kind < 35) {
      Text(rng, words, n, out);
    } else if (kind < 50) {
      Records(rng, words, n, out);
    } else if (kind < 60) {
      Samples(rng, n, out);
    } else if (kind < 75) {
      Code(rng, n, out);
    } else if (kind < 90) {
      Runs(rng, n, out);
    } else {
      Noise(rng, n, out);
    }
  }
  out.resize(kSize);
  FILE* f = std::fopen(argv[1], "wb");
  // The close is checked too, because buffered bytes may reach the disk only then and fail there.
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
