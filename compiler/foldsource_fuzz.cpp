// Folder sources from outside: the tree walk and the folder compiler over any bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "compiler/context.h"
#include "compiler/foldcomp.h"
#include "formats/lzread.h"
#include "compiler/treewalk.h"
#include "draw/iconlib.h"
#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/ramfile.h"

namespace {

namespace fs = std::filesystem;
using qv::foundation::ShortString;

class NoStatus : public qv::compiler::StatusSink {
 public:
  void SetStat(const ShortString&) override {}
};

// Files live in memory where the system has such a directory: a disk's file creation and removal
// would cost more than the code under test.
fs::path ScratchDir() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

struct Host {
  Host() {
    std::string tmpl = ScratchDir().string() + "/qvfuzz.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    const std::string r = root.string();
    Write("QV_DIRS.INI", "CompiledDir=" + r + "/compiled\r\nDesignsDir=" + r + "/designs\r\nFoldersDir=" + r +
                             "/folders\r\nBitMapsDir=" + r + "/bitmaps\r\nIndexDir=" + r + "/index\r\n");
    Write("QV_CFG.INI", "");
    // A design the folders may name, with an image and an icon.
    Write("designs/LOGO.DES", "GM   !T!B GI   (0000012A");
    Write("bitmaps/B", "b");
    const std::string cfg = "CFG=" + r;
    const char* argv[] = {"fuzz", cfg.c_str()};
    qv::foundation::SetCommandLine(2, argv);
    // Loading the configuration moves to the program's directory; libFuzzer keeps reading and
    // writing its corpus by the paths it was given.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    qv::foundation::Load_QV_INI();
    if (!ec) fs::current_path(cwd, ec);
    qv::draw::LibDir = ShortString(r + "/");
    root_fld = Open("folders/ROOT.FLD");
    sub_fld = Open("folders/SUB.FLD");
    fs::create_directories(root / "compiled");
    compiled_dir = ::open((root / "compiled").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (compiled_dir < 0) std::abort();
    files.EmptyOutput(files.Dir("CompiledDir"));  // each run's own emptying comes at its end
  }
  ~Host() {
    for (const int fd : {root_fld, sub_fld, compiled_dir}) ::close(fd);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void Write(const std::string& rel, const std::string& data) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << data;
  }
  int Open(const std::string& rel) {
    fs::create_directories((root / rel).parent_path());
    const int fd = ::open((root / rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    return fd;
  }
  // The same file each run, its bytes replaced: creating it anew would cost more than the code
  // under test. Cut only where the last input was longer.
  static void Replace(int fd, size_t& size, std::string_view data) {
    if (::pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()) ||
        (data.size() < size && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0)) {
      std::abort();
    }
    size = data.size();
  }
  static bool Read(int dir, const char* name, std::string& bytes) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Room for the largest compiled folder and more: a short read of a file is its end.
    char buf[32768];
    for (ssize_t n = sizeof buf; n == static_cast<ssize_t>(sizeof buf);) {
      n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        std::perror("compiled folder");
        std::abort();
      }
      bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
  }
  fs::path root;
  int root_fld = -1;
  int sub_fld = -1;
  size_t root_size = 0;
  size_t sub_size = 0;
  int compiled_dir = -1;  // compiled files are read by name in it, without a walk of the path
  std::string packed;    // a compiled folder as read, its room kept from run to run
  // Kept from run to run: the host's directories and bounds do not change; the folders in them are
  // forgotten after each run.
  qv::compiler::HostFiles files;
};

void Run(Host& host, size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Host::Replace(host.root_fld, host.root_size, text);
  Host::Replace(host.sub_fld, host.sub_size, text);  // so that branches to SUB are walked too
  Run(host, size);
  // Forgotten and emptied at the end of the run rather than at the start of the next: what a run
  // takes it gives back, so that libFuzzer sees no growth to hunt a leak in. Only the folders
  // changed; the designs and images stay as listed and read, as they do through one whole compile.
  host.files.ForgetFilesOf(host.files.Dir("FoldersDir"));
  host.files.EmptyOutput(host.files.Dir("CompiledDir"));
  return 0;
}

namespace {

void Run(Host& host, size_t size) {
  qv::compiler::HostFiles& files = host.files;
  NoStatus status;
  qv::compiler::CompileContext ctx(files, status);
  ctx.create_path = [](const ShortString&) {};  // the input names directories anywhere
  // Grown as lines come; a run's own initial size would cost a cleared block per input.
  ctx.ResFile = qv::foundation::RamOpenFile("RES.LIST", 128, 1, qv::compiler::kRunListMax);
  ctx.Index = qv::foundation::RamOpenFile("INDEX", 128, 1, qv::compiler::kRunListMax);
  ctx.MsgList = qv::foundation::RamOpenFile("MSG.LIST", 1, 1, qv::compiler::kRunListMax);
  ctx.FileList = qv::foundation::RamOpenFile("FILE.LIST", 1, 1, qv::compiler::kRunListMax);
  qv::foundation::RamOpenFile("TREEWALK.TXT", 1, 1, qv::compiler::kRunListMax);
  {
    qv::compiler::TreeWalk walk;
    walk.files = &files;
    walk.TreeNoAcc = size % 2 == 0;
    qv::compiler::TreeObj root(walk, nullptr, "ROOT", "TREEWALK.TXT");
    root.Run();
  }
  qv::compiler::FolderCompile(ctx, "ROOT");

  // What was written must be a whole stream of a text that starts as every compiled folder does.
  const ShortString hex = qv::foundation::Long2Hex(files.Fingerprint(files.Dir("FoldersDir") + "ROOT.FLD"));
  std::string& packed = host.packed;
  packed.clear();
  if (Host::Read(host.compiled_dir, (hex.str() + ".RES").c_str(), packed)) {
    const auto out = qv::formats::LzExpand(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()));
    constexpr std::string_view kStart = "[WINDOW]\r\n";
    if (!out.ok() || out.data.size() < kStart.size() || std::memcmp(out.data.data(), kStart.data(), kStart.size()) != 0) {
      std::fprintf(stderr, "compiled folder is not whole\n");
      std::abort();
    }
  } else if (!ctx.failed()) {
    std::fprintf(stderr, "no compiled folder and nothing reported\n");
    std::abort();
  }
  for (const char* n : {"RES.LIST", "INDEX", "MSG.LIST", "FILE.LIST", "TREEWALK.TXT"}) qv::foundation::RamCloseFile(n);
}

}  // namespace
