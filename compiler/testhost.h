// Fixture hosts for the compiler's tests: a temporary host tree written by our own writers, its
// configuration loaded, files with fixed modification times so that fingerprints are stable.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/ramfile.h"
#include "formats/designstream.h"

namespace qv::compiler::testing {

// The modification time every fixture file gets (2001-09-09 01:46:40 UTC).
constexpr int64_t kFixtureTime = 1000000000;

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void SetTime(const std::filesystem::path& p, int64_t t = kFixtureTime) {
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

inline void WriteFile(const std::filesystem::path& p, std::string_view data, int64_t t = kFixtureTime) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  SetTime(p, t);
}

// Text lines ended by CR LF.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

// The fingerprint of a file named `name` of `size` bytes with the fixture time, in UTC.
inline std::string FixtureHex(std::string_view name, size_t size, int64_t t = kFixtureTime) {
  std::string text = std::string(name) + " " + std::to_string(size).substr(0, 8) + " " +
                     std::to_string(t).substr(0, 8);
  return foundation::Long2Hex(foundation::StringCRC(text)).str();
}

// Design stream pieces.
inline std::string DesImage(int x, int y, std::string_view hand, std::string_view real) {
  std::string s = "GM";
  formats::PutPoint(s, x, y);
  formats::PutString(s, hand);
  formats::PutString(s, real);
  return s;
}
inline std::string DesIcon(int x, int y, std::string_view id) {
  std::string s = "GI";
  formats::PutPoint(s, x, y);
  formats::PutString(s, id);
  return s;
}
inline std::string DesWindow(int x1, int y1, int x2, int y2) {
  std::string s = "W";
  formats::PutPoint(s, x1, y1);
  formats::PutPoint(s, x2, y2);
  return s;
}
inline std::string DesText(int x, int y, std::string_view face, std::string_view text) {
  std::string s = "TF";
  formats::PutPoint(s, x, y);
  formats::PutPoint(s, x + 100, y + 20);
  formats::PutNumber(s, 16);
  formats::PutNumber(s, 400);
  formats::PutNumber(s, 0);
  formats::PutString(s, face);
  formats::PutString(s, text);
  return s;
}

// The compressed format read back, written from its description alone (bits most significant
// first; literal 1+8, run 01+8+6, match 00+11+5, end = a run of n 0; window of 2048 slots, all 255,
// written from slot 2048 on; a match reads the window as it was before the token).
inline std::string LzExpand(std::string_view packed) {
  size_t bit = 0;
  auto get = [&](int n) -> int {
    int v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      const size_t byte = bit / 8;
      const int b = byte < packed.size() ? (static_cast<uint8_t>(packed[byte]) >> (7 - bit % 8)) & 1 : 0;
      v = (v << 1) | b;
    }
    return v;
  };
  uint8_t win[2049];
  for (auto& w : win) w = 255;
  int wpos = 2048;
  std::string out;
  auto put = [&](uint8_t b) {
    win[wpos] = b;
    wpos = wpos == 2048 ? 1 : wpos + 1;
    out.push_back(static_cast<char>(b));
  };
  while (bit < packed.size() * 8) {
    if (get(1) == 1) {
      put(static_cast<uint8_t>(get(8)));
    } else if (get(1) == 1) {
      const uint8_t b = static_cast<uint8_t>(get(8));
      const int n = get(6);
      if (n == 0) break;
      for (int i = 0; i <= n; ++i) put(b);
    } else {
      int slot = get(11) + 1;
      const int n = get(5);
      uint8_t before[2049];
      std::copy(std::begin(win), std::end(win), before);
      for (int i = 0; i <= n; ++i) {
        put(before[slot]);
        slot = slot == 2048 ? 1 : slot + 1;
      }
    }
  }
  return out;
}

// A temporary host: a root with QV_DIRS.INI and QV_CFG.INI; removed at the end.
class FixtureHost {
 public:
  FixtureHost() {
    // Fingerprints count file times in local time; the fixtures' times are given in UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const char* base = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvhost.XXXXXX";
    if (char* d = ::mkdtemp(tmpl.data())) root = d;
  }
  ~FixtureHost() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  FixtureHost(const FixtureHost&) = delete;
  FixtureHost& operator=(const FixtureHost&) = delete;

  std::filesystem::path Path(std::string_view rel) const { return root / std::string(rel); }
  void Write(std::string_view rel, std::string_view data, int64_t t = kFixtureTime) const {
    WriteFile(Path(rel), data, t);
  }

  // The usual directory keys below the root, and `cfg` as QV_CFG.INI.
  void WriteConfig(std::string_view cfg = "", std::string_view extra_dirs = "") const {
    std::string r = root.string();
    std::string dirs = "[DIRS]\r\nQVLAUNCHDIR=" + r + "/launch\r\nCompiledDir=" + r +
                       "/compiled\r\nDesignsDir=" + r + "/designs\r\nFoldersDir=" + r +
                       "/folders\r\nBitMapsDir=" + r + "/bitmaps\r\nMailBoxDir=" + r +
                       "/mail\r\nNewFilesDir=" + r + "/newfiles\r\nIndexDir=" + r + "/index\r\n";
    dirs += extra_dirs;
    Write("QV_DIRS.INI", dirs);
    Write("QV_CFG.INI", cfg);
  }

  // Loads this host's configuration into the program (again, if one was loaded before).
  void Load() const {
    foundation::RamCloseFile("DIR.INI");
    foundation::RamCloseFile("CFG.INI");
    const std::string cfg = "CFG=" + root.string();
    const char* argv[] = {"test", cfg.c_str()};
    foundation::SetCommandLine(2, argv);
    foundation::Load_QV_INI();
  }

  std::filesystem::path root;
};

}  // namespace qv::compiler::testing
