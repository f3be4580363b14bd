// qvlz: compress and expand files in the host's compressed format.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/lz.h"
#include "formats/lzread.h"
#include "foundation/version.h"
#include "platform/fs/fs.h"
#include "platform/fs/mapped.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;
constexpr int kExitBadInput = 2;

constexpr const char* kUsage =
    "usage: qvlz compress IN OUT\n"
    "       qvlz expand IN OUT\n"
    "       qvlz --help | --version\n"
    "\n"
    "Compresses the whole file IN into OUT in the host's compressed format, or expands such a\n"
    "file. OUT is replaced only once it is complete.\n"
    "\n"
    "exit status: 0 done; 1 OUT could not be written; 2 bad usage, IN unreadable or not a valid\n"
    "compressed stream.\n";

// The whole input; a regular file is mapped, not copied: fresh memory of its size costs more
// than reading it.
class Input {
 public:
  std::span<const uint8_t> bytes() const {
    const std::string_view v = bytes_.view();
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  }
  // Paths are taken as given: no DOS mapping and no case folding, as for any Linux tool.
  bool Read(const std::string& path, int& error);
  void Release() { bytes_.Release(); }

 private:
  qv::platform::fs::ReadOnlyBytes bytes_;
};

bool Input::Read(const std::string& path, int& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // OUT is only written once IN has been read, so a cut IN leaves it alone.
  const bool ok =
      bytes_.Load(fd, "qvlz: " + path + ": the file became shorter while it was read\n", kExitBadInput, &error);
  close(fd);
  return ok;
}

// Written beside OUT under a temporary name, flushed, then renamed over OUT: a failure at any
// point leaves OUT as it was. A replaced OUT keeps its permissions. OUT is taken exactly as
// given: the file layer's case resolution would let `OUT.LZ` replace an existing `out.lz`.
int WriteAtomic(const std::string& path, const std::vector<uint8_t>& data) {
  return qv::platform::fs::WriteNativeFileAtomic(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

class VectorSink final : public qv::formats::LzSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
  void Put(const uint8_t* bytes, size_t count) override { out_.insert(out_.end(), bytes, bytes + count); }

 private:
  std::vector<uint8_t>& out_;
};

// In pieces of whole blocks, which give the same stream as one call; on a terminal, big inputs
// show how far the work is.
std::vector<uint8_t> Compress(std::span<const uint8_t> in) {
  constexpr size_t kPiece = size_t{64} * qv::formats::LzEncoder::kBlock;  // 256 KiB
  constexpr size_t kShowFrom = size_t{32} << 20;
  const bool show = in.size() >= kShowFrom && isatty(STDERR_FILENO);
  std::vector<uint8_t> out;
  out.reserve(in.size() + in.size() / 8 + 16);
  VectorSink sink(out);
  auto encoder = std::make_unique<qv::formats::LzEncoder>(sink);
  int shown = -1;
  for (size_t at = 0; at < in.size(); at += kPiece) {
    const size_t n = std::min(kPiece, in.size() - at);
    encoder->Compress(std::span<const uint8_t>(in.data() + at, n));
    const int percent = static_cast<int>((at + n) * 100 / in.size());
    if (show && percent != shown) {
      std::fprintf(stderr, "\rqvlz: compressing, %d%%", percent);
      shown = percent;
    }
  }
  encoder->Finish();
  if (show) std::fputs("\n", stderr);
  return out;
}

int Usage(FILE* to, int code) {
  std::fputs(kUsage, to);
  return code;
}

int Run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (const auto a : args) {
    if (a == "--help" || a == "-h") return Usage(stdout, kExitOk);
    if (a == "--version") return qv::foundation::PrintVersion("qvlz");
  }
  if (args.size() != 3 || (args[0] != "compress" && args[0] != "expand")) {
    std::fputs("qvlz: expected compress or expand, an input and an output file\n", stderr);
    return Usage(stderr, kExitBadInput);
  }
  const bool compress = args[0] == "compress";
  const std::string in_path(args[1]);
  const std::string out_path(args[2]);

  Input input;
  int error = 0;
  if (!input.Read(in_path, error)) {
    std::fprintf(stderr, "qvlz: cannot read %s: %s\n", in_path.c_str(), std::strerror(error));
    return kExitBadInput;
  }

  const std::span<const uint8_t> in = input.bytes();
  std::vector<uint8_t> out;
  if (compress) {
    out = Compress(in);
  } else {
    qv::formats::LzExpandResult r = qv::formats::LzExpand(in);
    if (!r.ok()) {
      std::fprintf(stderr, "qvlz: %s: %s\n", in_path.c_str(), std::string(LzReadStatusText(r.status)).c_str());
      return kExitBadInput;
    }
    if (r.consumed < in.size()) {
      const size_t extra = in.size() - r.consumed;
      std::fprintf(stderr, "qvlz: %s: ignored %zu trailing byte%s after the end of the compressed data\n",
                   in_path.c_str(), extra, extra == 1 ? "" : "s");
    }
    out = std::move(r.data);
  }
  input.Release();

  if (const int err = WriteAtomic(out_path, out); err != 0) {
    std::fprintf(stderr, "qvlz: cannot write %s: %s\n", out_path.c_str(), std::strerror(err));
    return kExitWriteFailed;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("qvlz: not enough memory for this file\n", stderr);
    return kExitBadInput;
  }
}
