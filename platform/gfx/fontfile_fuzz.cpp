// Font files added by name come from the host's directory: any bytes must be refused or drawn.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (ScratchDir() / ("qv_fontfile_fuzz_" + std::to_string(getpid()) + ".fon")).string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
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
  std::remove(path.c_str());
  return 0;
}
