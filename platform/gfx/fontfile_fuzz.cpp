// Font files added by name come from the host's directory: any bytes must be refused or drawn.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gfx/font.h"

using namespace qv::platform::gfx;

namespace {

// The file lives in memory where the system has such a directory: a disk's file creation would
// cost more than the font's reading.
std::filesystem::path ScratchDir() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// Never destroyed: the exit handler that removes the file runs after the statics are gone.
const std::string& ScratchPath() {
  static const std::string* const path = [] {
    auto* p = new std::string((ScratchDir() / ("qv_fontfile_fuzz_" + std::to_string(getpid()) + ".fon")).string());
    std::atexit([] { std::remove(ScratchPath().c_str()); });
    return p;
  }();
  return *path;
}

// One file for all runs, rewritten in place: making and unlinking a file each run cost more than
// the rest of the harness.
bool WriteScratch(const uint8_t* data, size_t size) {
  static const int fd = ::open(ScratchPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteScratch(data, size)) return 0;
  const std::string& path = ScratchPath();
  if (AddFontResource(path) > 0) {
    auto dc = DeviceContext::CreateCompatible(nullptr);
    dc->SelectBitmap(std::make_shared<Bitmap>(64, 32));
    for (const std::string& face : FontResourceFaces(path))
      for (int h : {-14, 0, 16, 300}) {
        LogFont lf;
        lf.height = h;
        lf.face_name = face;
        dc->SelectFont(CreateFontIndirect(lf));
        dc->TextOut(2, 2, "Ag \xff");
        dc->GetTextExtent("Compiling:");
      }
    RemoveFontResource(path);
  }
  return 0;
}
