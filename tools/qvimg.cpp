// qvimg: pictures (photographs, Photo CD images) to the bitmap files designs show.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/version.h"
#include "plates/makebmp.h"

namespace {

// Turns a command line into one call of qv::plates::MakeBMPCode and its result into an exit
// status. main looks for help and version first, then checks the command, gathers the options and
// file names, and tests the length of the source name before anything is converted. Faults found
// on the way go to stderr and end the program with kExitBadInput; only a source that cannot be
// read or a destination that cannot be written gives kExitFailed.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // SOURCE unreadable or DEST not writable
constexpr int kExitBadInput = 2;  // bad usage, or SOURCE is no picture we can convert
constexpr size_t kSourceNameMax = qv::plates::kMakeBmpSourceNameMax;

constexpr const char* kUsage =
    "usage: qvimg tobmp SOURCE DEST [--bpp 4|8|24]\n"
    "       qvimg --help | --version\n"
    "\n"
    "Converts the picture SOURCE (PNG, JPEG, GIF, TIFF, BMP, Photo CD, ...) into the Windows\n"
    "bitmap DEST that a design shows: 40-byte header, BPP bits per pixel. Pictures of 8 bits or\n"
    "fewer are taken to 24 bits first; for 4 and 8 bits the picture is dithered. A SOURCE name\n"
    "holding \".PCD\" in capitals is read as a Photo CD image; it may be at most 128 characters\n"
    "long. DEST is replaced only once it is complete (a device such as /dev/null is written into).\n"
    "\n"
    "--bpp   the screen depth to prepare for; default QV_SCREEN_BPP (4, 8 or 24), else 24.\n"
    "\n"
    "exit status: 0 done; 1 SOURCE could not be read or DEST not written; 2 bad usage, or\n"
    "SOURCE is not a picture that can be converted.\n";

// A null why prints the usage text alone. Returning the code lets main leave with return
// Usage(...).
int Usage(const char* why) {
  if (why) std::fprintf(stderr, "qvimg: %s\n", why);
  std::fputs(kUsage, stderr);
  return kExitBadInput;
}

// As the offscreen screen reports its depth: 4 or 8 when asked for, 24 otherwise.
int ScreenDepth() {
  // Unset gives 24, and so does text that atoi reads as 0 or a depth such as 16; unlike with
  // --bpp, a bad value here is no error.
  const char* v = std::getenv("QV_SCREEN_BPP");
  const int n = v ? std::atoi(v) : 24;
  return n == 4 || n == 8 ? n : 24;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // All arguments are searched before any is checked, so tobmp --bpp --help prints the help
  // instead of refusing the value.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a == "--version") {
      return qv::foundation::PrintVersion("qvimg");
    }
  if (args.empty()) return Usage(nullptr);
  if (args[0] != "tobmp") return Usage(("unknown command: " + args[0]).c_str());
  int bpp = ScreenDepth();
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bpp") {
      if (i + 1 >= args.size()) return Usage("--bpp needs a value");
      const std::string v = args[++i];
      // Comparing the exact text means std::stoi below cannot fail, and it also turns down forms
      // such as 08.
      if (v != "4" && v != "8" && v != "24") return Usage(("--bpp must be 4, 8 or 24, not " + v).c_str());
      bpp = std::stoi(v);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      // A lone - has size 1 and counts as a file name; a real name starting with a dash can be
      // given as ./-name.
      return Usage(("unknown option: " + args[i]).c_str());
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return Usage("tobmp needs SOURCE and DEST");
  // The conversion takes at most this much of a source name; a longer one would name another file.
  if (files[0].size() > kSourceNameMax) {
    std::fprintf(stderr, "qvimg: the SOURCE path is longer than %zu characters; give a shorter one: %s\n",
                 kSourceNameMax, files[0].c_str());
    return kExitBadInput;
  }
  std::string error;
  const int code = qv::plates::MakeBMPCode(files[0], files[1], bpp, &error);
  if (code == qv::plates::kMakeBmpOk) return kExitOk;
  std::fprintf(stderr, "qvimg: %s\n", error.c_str());
  return code == qv::plates::kMakeBmpCannotRead || code == qv::plates::kMakeBmpCannotWrite ? kExitFailed
                                                                                           : kExitBadInput;
}
