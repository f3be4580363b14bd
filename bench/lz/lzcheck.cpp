// Compresses a file with the encoder and with the plain, step-for-step form of the algorithm and
// compares the two streams byte for byte; with a second file, also against that file (the tool's
// output). Prints the time each took.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "formats/lz.h"
#include "formats/lz_reference.h"

namespace {

bool Load(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: lzcheck IN [IN.lz]\n", stderr);
    return 2;
  }
  std::vector<uint8_t> in;
  if (!Load(argv[1], in)) {
    std::fprintf(stderr, "lzcheck: cannot read %s\n", argv[1]);
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  const std::vector<uint8_t> fast = qv::formats::LzCompress(in);
  const double fast_s = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  auto plain = std::make_unique<qv::formats::reference::PlainLz>();
  const std::vector<uint8_t> slow = plain->Compress(in);
  const double slow_s = Seconds(t0);
  std::printf("encoder %.3f s, plain algorithm %.3f s, %zu bytes\n", fast_s, slow_s, fast.size());
  if (fast != slow) {
    size_t at = 0;
    while (at < fast.size() && at < slow.size() && fast[at] == slow[at]) ++at;
    std::printf("DIFFERENT from the plain algorithm at byte %zu\n", at);
    return 1;
  }
  if (argc == 3) {
    std::vector<uint8_t> file;
    if (!Load(argv[2], file)) {
      std::fprintf(stderr, "lzcheck: cannot read %s\n", argv[2]);
      return 2;
    }
    if (file != slow) {
      std::printf("%s DIFFERS from the plain algorithm\n", argv[2]);
      return 1;
    }
  }
  std::puts("identical to the plain algorithm");
  return 0;
}
