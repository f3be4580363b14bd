// qvdes: design streams to and from their readable text form.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "plates/desasm.h"
#include "platform/fs/fs.h"

namespace {

constexpr const char* kUsage =
    "usage: qvdes asm IN.txt OUT.DES   assemble a design from its text form\n"
    "       qvdes dis IN.DES [OUT.txt] write a design's text form (to stdout without OUT.txt)\n"
    "       qvdes --help\n"
    "\n"
    "The text form holds one item a line: its letters, then its operands as numbers,\n"
    "points (x,y) and quoted strings (bytes outside printable ASCII, '\"' and '\\' as \\xHH).\n"
    "'#' starts a comment; blank lines are allowed; \"raw\" lines carry bytes as they stand.\n"
    "  W (8,31) (400,300)      C 15 7      TR (10,90) (200,90) \"Name:\"\n"
    "  TF (10,60) (200,80) 16 700 0 \"Arial\" \"Hello\"      GI (300,10) \"C6C8E04A\"\n"
    "Exit status: 0 done, 2 bad usage or bad input, 1 the output could not be written.\n";

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  out = s.str();
  return true;
}

int Fail(int code, const std::string& message) {
  std::cerr << "qvdes: " << message << "\n";
  return code;
}

int Write(const std::string& path, const std::string& data) {
  if (const int err = qv::platform::fs::WriteFileAtomic(path, data, 0644); err != 0) {
    return Fail(1, "cannot write " + path + ": " + std::strerror(err));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  const bool is_asm = cmd == "asm" && argc == 4;
  const bool is_dis = cmd == "dis" && (argc == 3 || argc == 4);
  if (!is_asm && !is_dis) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string in_path = argv[2];
  std::string input;
  if (!ReadFile(in_path, input)) {
    return Fail(2, "cannot read " + in_path + ": " + std::strerror(errno));
  }
  if (is_asm) {
    std::string stream;
    qv::plates::AsmError error;
    if (!qv::plates::Assemble(input, stream, error)) {
      return Fail(2, in_path + ":" + std::to_string(error.line) + ": " + error.message);
    }
    return Write(argv[3], stream);
  }
  const std::string text = qv::plates::Disassemble(
      {reinterpret_cast<const uint8_t*>(input.data()), input.size()});
  if (argc == 4) return Write(argv[3], text);
  std::cout << text;
  std::cout.flush();
  return std::cout ? 0 : Fail(1, "cannot write to standard output");
}
