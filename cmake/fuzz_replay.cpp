// Runs a fuzz target without libFuzzer: every file of the given corpus directories, then a fixed
// series of generated inputs (random bytes, and mutations of the corpus files), so that ordinary
// and sanitizer builds exercise each target deterministically.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Loads the whole corpus into memory, replays each input unchanged, then derives further inputs
// from it. A regular file given as an argument is taken as one input, a directory contributes the
// regular files directly inside it, and other arguments are skipped. The generated rounds draw on
// the same corpus, so loading has to be finished before they start. There is no verdict on a
// target's output: a target fails the run by crashing or aborting, and reaching the end returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_regular_file(p, ec)) {
      std::ifstream in(p, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      continue;
    }
    if (!std::filesystem::is_directory(p, ec)) continue;
    for (const auto& e : std::filesystem::directory_iterator(p, ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

  const char* iters_env = std::getenv("QV_FUZZ_ITERATIONS");
  // Text without leading digits converts to 0, and 0 or a negative count leaves only the corpus
  // replay.
  const long iterations = iters_env ? std::strtol(iters_env, nullptr, 10) : 2000;
  std::mt19937 rng(12345);
  std::vector<uint8_t> buf;
  for (long i = 0; i < iterations; ++i) {
    // Even rounds mutate a corpus entry and odd rounds use random bytes; with an empty corpus both
    // kinds are random.
    if (!corpus.empty() && (i % 2 == 0)) {
      buf = corpus[rng() % corpus.size()];
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:
            if (!buf.empty()) buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
            break;
          case 1:
            buf.insert(buf.begin() + (buf.empty() ? 0 : rng() % buf.size()), static_cast<uint8_t>(rng()));
            break;
          case 2:
            if (!buf.empty()) buf.erase(buf.begin() + rng() % buf.size());
            break;
          default:
            // The new length is at most one less than the old, so this edit shortens the input and
            // can empty it; the guard also avoids a modulo by zero.
            if (!buf.empty()) buf.resize(rng() % buf.size());
            break;
        }
      }
    } else {
      buf.resize(rng() % 4096);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("%zu corpus inputs and %ld generated inputs ran\n", corpus.size(), iterations);
  return 0;
}
