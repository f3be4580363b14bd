// Writes the demo host's binary files from readable sources: the palette, the two icon
// libraries, the bitmaps and the user database; copies the text sources with the host's CR LF
// line ends. The designs are assembled separately (qvdes asm).
//
//   qv_demohost SOURCE_DIR HOST_DIR
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "draw/iconlib.h"
#include "draw/palette.h"
#include "users/userdb.h"

namespace {

namespace fs = std::filesystem;
using Pixels = std::array<uint8_t, qv::draw::kIconPixels>;

constexpr uint8_t kClear = qv::draw::kIconTransparent;

bool WriteBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Text sources keep LF in the repository; the host reads lines ended by CR LF.
bool CopyText(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {}), out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return WriteBytes(to, out);
}

// Icons are drawn from small shape tests over the 32 x 32 grid.
template <typename Shape>
Pixels Draw(Shape shape) {
  Pixels p;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) p[y * 32 + x] = shape(x, y);
  return p;
}

// The 16-colour half: every palette colour brought to its nearest fixed colour.
Pixels SixteenColours(const Pixels& p) {
  Pixels q = p;
  for (auto& v : q) {
    if (v != kClear && v >= 16) v = v < 232 ? 7 : 8;
  }
  return q;
}

qv::draw::T_IconDat Icon(const Pixels& p) { return qv::draw::MakeIconRecord(p, SixteenColours(p)); }

bool Box(int x, int y, int x1, int y1, int x2, int y2) { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
bool Disc(int x, int y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) <= r; }

bool WriteLibraries(const fs::path& host, std::string& error) {
  qv::draw::IconLibraryWriter base;
  // A folder.
  base.AddIcon(static_cast<int32_t>(0xA0000001), Icon(Draw([](int x, int y) -> uint8_t {
    if (Box(x, y, 3, 6, 13, 9)) return 14;
    if (Box(x, y, 3, 9, 28, 26)) return (x == 3 || x == 28 || y == 9 || y == 26) ? 0 : 14;
    return kClear;
  })));
  // A letter.
  base.AddIcon(static_cast<int32_t>(0xA0000002), Icon(Draw([](int x, int y) -> uint8_t {
    if (!Box(x, y, 2, 8, 29, 24)) return kClear;
    if (x == 2 || x == 29 || y == 8 || y == 24 || std::abs((x - 2) - 2 * (y - 8) + 0) < 2 ||
        std::abs((29 - x) - 2 * (y - 8)) < 2)
      return 1;
    return 15;
  })));
  // A disk.
  base.AddIcon(static_cast<int32_t>(0xA0000003), Icon(Draw([](int x, int y) -> uint8_t {
    if (!Box(x, y, 4, 4, 27, 27)) return kClear;
    if (Box(x, y, 9, 4, 22, 12)) return 7;
    if (Box(x, y, 8, 17, 23, 27)) return 15;
    return 16 + 36 * 0 + 6 * 1 + 4;  // from the colour cube
  })));
  // Information.
  base.AddIcon(static_cast<int32_t>(0xA0000004), Icon(Draw([](int x, int y) -> uint8_t {
    if (!Disc(x, y, 15.5, 15.5, 14)) return kClear;
    if (Disc(x, y, 15.5, 8, 2.2) || Box(x, y, 14, 13, 17, 25)) return 15;
    return 9;
  })));
  // A door.
  base.AddIcon(static_cast<int32_t>(0xA0000005), Icon(Draw([](int x, int y) -> uint8_t {
    if (!Box(x, y, 8, 2, 23, 29)) return kClear;
    if (Disc(x, y, 20, 16, 1.5)) return 14;
    return (x == 8 || x == 23 || y == 2) ? 0 : 16 + 36 * 3 + 6 * 2 + 0;
  })));
  // A star.
  base.AddIcon(static_cast<int32_t>(0xA0000006), Icon(Draw([](int x, int y) -> uint8_t {
    const double a = std::atan2(y - 15.5, x - 15.5), r = std::hypot(x - 15.5, y - 15.5);
    const double edge = 8 + 6 * std::cos(5 * a);
    return r <= edge ? 14 : kClear;
  })));
  // A grey gradient, every grey of the palette.
  base.AddIcon(static_cast<int32_t>(0xA0000007), Icon(Draw([](int x, int y) -> uint8_t {
    return Box(x, y, 4, 4, 27, 27) ? static_cast<uint8_t>(232 + (x - 4)) : kClear;
  })));
  if (!base.WriteLibrary(host.string() + "/", "ICONBASE", error)) return false;

  // The four marks the plate controls draw, in the corner a 19-pixel-high button shows: round
  // marks a white disc in a dark ring (a dot when on), check marks a white box (a tick when on).
  qv::draw::IconLibraryWriter sys;
  auto round = [](bool on) {
    return [on](int x, int y) -> uint8_t {
      const double r = std::hypot(x - 7.5, y - 7.5);
      if (r > 7.5) return kClear;
      if (r > 6) return 8;
      if (on && r <= 3) return 0;
      return 15;
    };
  };
  auto check = [](bool on) {
    return [on](int x, int y) -> uint8_t {
      if (!Box(x, y, 1, 1, 13, 13)) return kClear;
      if (x == 1 || y == 1) return 8;
      if (x == 13 || y == 13) return 7;
      const bool tick = (x >= 3 && x <= 6 && std::abs((y - 7) - (x - 3)) <= 1) ||
                        (x >= 6 && x <= 11 && std::abs((y - 10) + (x - 6)) <= 1);
      return on && tick ? 0 : 15;
    };
  };
  sys.AddIcon(static_cast<int32_t>(0xC6C8E04A), Icon(Draw(round(true))));
  sys.AddIcon(static_cast<int32_t>(0x3B01FCED), Icon(Draw(round(false))));
  sys.AddIcon(static_cast<int32_t>(0x16E3EF2E), Icon(Draw(check(true))));
  sys.AddIcon(static_cast<int32_t>(0x131AD2F0), Icon(Draw(check(false))));
  return sys.WriteLibrary(host.string() + "/", "ICONSYS", error);
}

// An uncompressed 8-bit BMP whose colour table is the host palette's cube.
std::string Bitmap(int w, int h, int seed) {
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const int stride = (w + 3) & ~3;
  const uint32_t data = static_cast<uint32_t>(stride * h), offset = 14 + 40 + 256 * 4;
  std::string s = "BM";
  le(s, offset + data, 4);
  le(s, 0, 4);
  le(s, offset, 4);
  le(s, 40, 4);
  le(s, static_cast<uint32_t>(w), 4);
  le(s, static_cast<uint32_t>(h), 4);
  le(s, 1, 2);
  le(s, 8, 2);
  for (int i = 0; i < 6; ++i) le(s, 0, 4);
  for (int i = 0; i < 256; ++i) {
    const int c = i % 216;
    s += static_cast<char>((c % 6) * 51);
    s += static_cast<char>(((c / 6) % 6) * 51);
    s += static_cast<char>((c / 36) * 51);
    s += '\0';
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x) s += static_cast<char>(x < w ? ((x / 8 + y / 8 + seed) % 216) : 0);
  return s;
}

bool WriteUsers(const fs::path& dir, std::string& error) {
  // The profiles are those the record editor's Access form offers; an empty one reads as DEFAULT.
  struct Account {
    const char *name, *handle, *city, *tags, *profile;
    int16_t acc;
  } accounts[] = {
      {"Ada Quill", "QUILL", "Lakeside", "ABS", "SYSOP", 100},
      {"Bruno Vetch", "BRUNO", "Hillcrest", "A", "USER", 20},
      {"Cora Lindqvist", "CORAL", "Fernwood", "AB", "STAFF", 50},
      {"Dmitri Osei", "DOSEI", "Marlow Bay", "", "", 10},
      {"Esme Tarrant", "ESME", "Old Quay", "AF", "USER", 30},
  };
  std::string bytes(qv::users::kUserRecSize, '\0');  // record 0 is reserved
  int32_t day = 820454400;
  for (const auto& a : accounts) {
    qv::users::UserType u{};
    qv::users::SetFieldText(u.Name, a.name);
    qv::users::SetFieldText(u.Handle, a.handle);
    qv::users::SetFieldText(u.Pass, "demo");
    qv::users::SetFieldText(u.City, a.city);
    qv::users::SetFieldText(u.Country, "Nowhere");
    qv::users::SetFieldText(u.UserTags, a.tags);
    qv::users::SetFieldText(u.Profile, a.profile);
    u.UserAcc = a.acc;
    u.FirstCall = day;
    u.LastCall = day + 86400 * 30;
    u.Calls = static_cast<int16_t>(3 + a.acc / 10);
    u.TimeLeft = 60;
    day += 86400 * 7;
    uint8_t rec[qv::users::kUserRecSize];
    qv::users::UserToBytes(u, rec);
    bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  if (!WriteBytes(dir / "QV_USER.DAT", bytes)) {
    error = "cannot write " + (dir / "QV_USER.DAT").string();
    return false;
  }
  fs::remove(dir / "QV_USER.CRC");
  qv::users::UserObject db;  // builds the name index for the records
  if (!db.Init((dir.string() + "/"))) {
    error = "cannot index " + (dir / "QV_USER.DAT").string();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_demohost SOURCE_DIR HOST_DIR\n");
    return 2;
  }
  const fs::path src = fs::path(argv[1]) / "host", host = argv[2];
  std::error_code ec;
  fs::create_directories(host, ec);
  for (auto& e : fs::recursive_directory_iterator(src, ec)) {
    if (!e.is_regular_file()) continue;
    const fs::path to = host / fs::relative(e.path(), src);
    if (!CopyText(e.path(), to)) {
      std::fprintf(stderr, "qv_demohost: cannot write %s\n", to.c_str());
      return 1;
    }
  }
  std::string error;
  if (!WriteBytes(host / "Pal.dat", qv::draw::StandardPalText()) || !WriteLibraries(host, error) ||
      !WriteBytes(host / "BITMAPS" / "LOGO.BMP", Bitmap(120, 40, 0)) ||
      // The record editor's Account form shows the logo from the programs' own directory.
      !WriteBytes(host / "LOGO.BMP", Bitmap(120, 40, 0)) ||
      !WriteBytes(host / "BITMAPS" / "BANNER.BMP", Bitmap(200, 30, 17)) ||
      !WriteBytes(host / "BITMAPS" / "CHESS.BMP", Bitmap(64, 64, 90)) ||
      // The gallery's picture sits beside the programs, where the forms look for pictures.
      !WriteBytes(host / "GALLERY.BMP", Bitmap(100, 48, 40)) || !WriteUsers(host / "DATA", error)) {
    std::fprintf(stderr, "qv_demohost: %s\n", error.empty() ? "cannot write the host files" : error.c_str());
    return 1;
  }
  return 0;
}
