// Writes a generated host for the compiler's benchmark: at scale s, 2000 s folders (a tree, each
// folder with a window image, a template, a message area and two branches), 4000 s designs (each
// with an image and two icons), 1000 s icons and 100 bitmaps.
//
//   sysbuild_bench_gen HOSTDIR SCALE
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "draw/iconlib.h"
#include "formats/designstream.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends. Binary
// mode keeps every \r\n exactly as given. The parent directory must already exist, since opening a
// stream does not create one.
void Write(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Eight digits and the terminating zero fill the nine bytes. Padding keeps the width fixed:
// 0x1000000A becomes "1000000A".
std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sysbuild_bench_gen HOSTDIR SCALE\n");
    return 2;
  }
  const fs::path host = argv[1];
  const int scale = std::atoi(argv[2]);
  // Only the bitmap count ignores the scale, so larger hosts share the same 100 among more
  // designs: 40 designs to a bitmap at scale 1.
  const int folders = 2000 * scale, designs = 4000 * scale, icons = 1000 * scale, bitmaps = 100;
  for (const char* d : {"FOLDERS", "DESIGNS", "BITMAPS", "COMPILED", "DATA"}) fs::create_directories(host / d);

  Write(host / "QV_DIRS.INI",
        "[DIRECTORIES]\r\nQVLAUNCHDIR=.\\\r\nINDEXDIR=DATA\\\r\nCompiledDir=COMPILED\\\r\nDesignsDir=DESIGNS\\\r\n"
        "FoldersDir=FOLDERS\\\r\nBitMapsDir=BITMAPS\\\r\nMailBoxDir=MSG\\PRIVATE\\\r\nNewFilesDir=FILES\\NEW\\\r\n");
  Write(host / "QV_CFG.INI", "[INTRO_SEQUENCE]\r\nD0.DES\r\n[COMPILE_ALSO]\r\nD1.DES\r\n");
  std::string pal;
  for (int i = 0; i < 256; ++i) pal += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + "\r\n";
  Write(host / "Pal.dat", pal);

  qv::draw::IconLibraryWriter lib;
  for (int i = 0; i < icons; ++i) {
    qv::draw::T_IconDat rec{};
    // The first four bytes of each 32 are 255; the modulo holds the rest to 239 at most, so the
    // two never mix. Icon 1 at k = 100 gets (7 + 1) % 240 = 8. The pattern repeats after 240
    // icons.
    for (int k = 0; k < 2048; ++k) rec[k] = static_cast<uint8_t>(k % 32 < 4 ? 255 : (i * 7 + k / 64) % 240);
    // Designs and folders refer to icons by this same base plus an index, written through Hex8, so
    // a change to the base must be made in all those places.
    lib.AddIcon(static_cast<int32_t>(0x10000000u + static_cast<uint32_t>(i)), rec);
  }
  std::string error;
  if (!lib.WriteLibrary(host.string() + "/", "ICONBASE", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  for (int b = 0; b < bitmaps; ++b) Write(host / "BITMAPS" / ("B" + std::to_string(b) + ".BMP"), std::string(2048, char('a' + b % 26)));

  for (int d = 0; d < designs; ++d) {
    std::string s = "W";
    qv::formats::PutPoint(s, 0, 0);
    qv::formats::PutPoint(s, 639, 479);
    s += "C";
    qv::formats::PutNumber(s, 15 + 1024 * 7);
    for (int t = 0; t < 4; ++t) {
      s += "TF";
      qv::formats::PutPoint(s, 10, 20 + 30 * t);
      qv::formats::PutPoint(s, 600, 40 + 30 * t);
      qv::formats::PutNumber(s, 16);
      qv::formats::PutNumber(s, 400);
      qv::formats::PutNumber(s, 0);
      qv::formats::PutString(s, "Arial");
      qv::formats::PutString(s, "Design " + std::to_string(d) + " line " + std::to_string(t) + " of its text");
    }
    s += "GM";
    qv::formats::PutPoint(s, 5, 5);
    const int b = d % bitmaps;
    qv::formats::PutString(s, "B" + std::to_string(b));
    qv::formats::PutString(s, "B" + std::to_string(b) + ".BMP");
    for (int k = 0; k < 2; ++k) {
      s += "GI";
      qv::formats::PutPoint(s, 100 + 40 * k, 400);
      // Consecutive designs take consecutive pairs of icons and wrap at the end: at scale 1,
      // design 499 takes 998 and 999, design 500 takes 0 and 1.
      qv::formats::PutString(s, Hex8(0x10000000u + static_cast<uint32_t>((d * 2 + k) % icons)));
    }
    Write(host / "DESIGNS" / ("D" + std::to_string(d) + ".DES"), s);
  }

  for (int f = 0; f < folders; ++f) {
    const std::string name = f == 0 ? "ROOT" : "F" + std::to_string(f);
    // Window images use the even design numbers and templates the odd ones. As there are twice as
    // many designs as folders, neither modulo wraps: the last folder at scale 1, 1999, gets 3998
    // and 3999.
    std::string s = "[WINDOW]\r\nTITLE=Folder " + std::to_string(f) + "\r\nSIZE=640,480\r\nTYPE=ICON\r\nIMAGE=D" +
                    std::to_string((2 * f) % designs) + ".PCX\r\n[DATA]\r\n";
    int id = 1;
    // Children are numbered as in a binary heap, so each folder but the root has exactly one
    // parent. At scale 1, folder 0 links to 1 and 2, folder 999 to 1999 alone, and folders from
    // 1000 on have no branches, so their template entry gets ID 1.
    for (int c = 2 * f + 1; c <= 2 * f + 2 && c < folders; ++c) {
      s += "ID=(" + std::to_string(id++) + ") FUNC=(FOLDER) DAT1=(F" + std::to_string(c) + ") ICON=(" +
           Hex8(0x10000000u + static_cast<uint32_t>(c % icons)) + ") XY=(10,20) DISP=(Folder " + std::to_string(c) + ")\r\n";
    }
    s += "ID=(" + std::to_string(id++) + ") FUNC=(TEMPLATE) DAT1=(D" + std::to_string((2 * f + 1) % designs) +
         ") ICON=(" + Hex8(0x10000000u + static_cast<uint32_t>((f * 3) % icons)) + ") XY=(60,20) DISP=(Show)\r\n";
    // Areas are spread over 50 groups: folder 57 gets MSG\G7\Area57.
    s += "ID=(" + std::to_string(id++) + ") FUNC=(MSGLIST) DAT1=(MSG\\G" + std::to_string(f % 50) + "\\Area" +
         std::to_string(f) + ") ICON=(" + Hex8(0x10000000u + static_cast<uint32_t>((f * 5) % icons)) +
         ") XY=(110,20) DISP=(Area " + std::to_string(f) + ")\r\n";
    s += "ID=(" + std::to_string(id++) + ") FUNC=(LOGOFF) ICON=(" + Hex8(0x10000000u + static_cast<uint32_t>((f * 11) % icons)) +
         ") XY=(160,20) DISP=(Bye)\r\n";
    Write(host / "FOLDERS" / (name + ".FLD"), s);
  }
  return 0;
}
