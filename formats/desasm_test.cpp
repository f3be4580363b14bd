/*
 * Checks the text form in both directions: hand-written text is assembled and compared with bytes
 * built by the designstream writers, and streams are disassembled and compared with exact text.
 * The round-trip tests take a stream to text and back through ExpectRoundTrip and ask for equal
 * bytes, so they also cover input that has no clean item form. They run on chosen edge cases, on
 * generated items and noise, and on the design texts found in the source tree.
 */
#include "formats/desasm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/designstream.h"

namespace qv::formats {
namespace {

// The span only borrows the string's bytes. A temporary argument is good until the end of the full
// expression; a span that is kept needs a named string behind it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Expected bytes come from PutPoint, not from Assemble, so the text parser is never compared with
// itself. Nothing is range-checked here: x must stay below 1024 or it spills into y.
std::string Pt(int x, int y) {
  std::string s;
  PutPoint(s, x, y);
  return s;
}

std::string Num(int n) {
  std::string s;
  PutNumber(s, n);
  return s;
}

// The result of PutString is not looked at: text over 223 bytes would give an empty string,
// without even a length byte. Callers here stay far below that.
std::string Str(std::string_view t) {
  std::string s;
  PutString(s, t);
  return s;
}

// EXPECT is used because a gtest ASSERT returns without a value and so needs a void function.
// After a failure the caller still gets whatever `out` holds, and its own comparison then reports
// too.
std::string Asm(std::string_view text) {
  std::string out;
  AsmError error;
  EXPECT_TRUE(Assemble(text, out, error)) << "line " << error.line << ": " << error.message;
  return out;
}

// A failed ASSERT leaves only this helper, so a loop in the caller goes on to its next stream. The
// text is printed with the failure because it shows how the bytes were split into items.
void ExpectRoundTrip(const std::string& stream) {
  const std::string text = Disassemble(Bytes(stream));
  std::string again;
  AsmError error;
  ASSERT_TRUE(Assemble(text, again, error)) << "line " << error.line << ": " << error.message
                                            << "\n" << text;
  ASSERT_EQ(again, stream) << text;
}

// A plate the way the demo host writes them.
constexpr std::string_view kPlateText = R"des(# Address form
W  (8,31) (400,300)

c 15 7                       # lower-case letters are fine
RF (0,0) (392,269)
FI (10,10) (380,40)
FE (10,50) (380,80)
FB (10,90) (380,120)
L  (10,130) (380,130)
RE (10,140) (380,150)
EE (1,1) (2,2)
EF (3,3) (4,4)
GM (12,12) "TITLE" "LOGO.BMP"
GI (340,12) "C6C8E04A"
TF (20,60) (200,80) 16 700 0 "Arial" "Name: {U_NAME} \x24 41"
TR (20,90) (10,90) "Right"
IB (100,90) (300,90) "U_NAME"
BC (20,150) (30,160) "U_FLAG"
BR (20,170) (30,180) "U_SEX(M)"
TB (20,200) (100,225) "OK" "Ok"
TB (120,200) (200,225) "ORDERLIST" ""
raw "\x0D\x0A" "x"
)des";

// The bytes kPlateText must give, item for item in the same order. Its comment and blank lines add
// nothing here, so a change to either side needs the same change in the other.
std::string PlateStream() {
  std::string s;
  s += "W" + Pt(8, 31) + Pt(400, 300);
  // "c 15 7" names the foreground first, but the background is the high part: 7 * 1024 + 15 =
  // 7183.
  s += "C" + Num(7 * 1024 + 15);
  s += "RF" + Pt(0, 0) + Pt(392, 269);
  s += "FI" + Pt(10, 10) + Pt(380, 40);
  s += "FE" + Pt(10, 50) + Pt(380, 80);
  s += "FB" + Pt(10, 90) + Pt(380, 120);
  s += "L" + Pt(10, 130) + Pt(380, 130);
  s += "RE" + Pt(10, 140) + Pt(380, 150);
  s += "EE" + Pt(1, 1) + Pt(2, 2);
  s += "EF" + Pt(3, 3) + Pt(4, 4);
  s += "GM" + Pt(12, 12) + Str("TITLE") + Str("LOGO.BMP");
  s += "GI" + Pt(340, 12) + Str("C6C8E04A");
  // The raw literal leaves `\x24` for the assembler to decode. The escape takes exactly two hex
  // digits, so it gives "$" and the following " 41" stays text.
  s += "TF" + Pt(20, 60) + Pt(200, 80) + Num(16) + Num(700) + Num(0) + Str("Arial") +
       Str("Name: {U_NAME} $ 41");
  // The second x (10) is less than the first (20): corners are stored as written and not put in
  // order.
  s += "TR" + Pt(20, 90) + Pt(10, 90) + Str("Right");
  s += "IB" + Pt(100, 90) + Pt(300, 90) + Str("U_NAME");
  s += "BC" + Pt(20, 150) + Pt(30, 160) + Str("U_FLAG");
  s += "BR" + Pt(20, 170) + Pt(30, 180) + Str("U_SEX(M)");
  s += "TB" + Pt(20, 200) + Pt(100, 225) + Str("OK") + Str("Ok");
  s += "TB" + Pt(120, 200) + Pt(200, 225) + Str("ORDERLIST") + Str("");
  // Both strings of the one "raw" line are joined, with no length byte in front of either.
  s += "\r\nx";
  return s;
}

// The largest operand values meet at 804356: the point (516,785) is 785 * 1024 + 516, which is the
// top Number. With y = 785 no larger x fits, while with y = 0 x may go up to 1023.
TEST(DesAsm, AssemblesHandWrittenText) {
  EXPECT_EQ(Asm(kPlateText), PlateStream());
  EXPECT_EQ(Asm(""), "");
  EXPECT_EQ(Asm("# only a comment\n\n   \n"), "");
  // Escapes for the quote and the backslash, in both spellings, and CR LF line ends.
  EXPECT_EQ(Asm("IB (1,2) (3,4) \"a\\\"b\\\\c\\x22\\x5c\"\r\n"),
            "IB" + Pt(1, 2) + Pt(3, 4) + Str("a\"b\\c\"\\"));
  // The extremes of each operand.
  EXPECT_EQ(Asm("L (1023,0) (516,785)\nC 1023 0\nTF (0,0) (0,0) 804356 0 0 \"\" \"\""),
            "L" + Pt(1023, 0) + Pt(516, 785) + "C" + Num(1023) + "TF" + Pt(0, 0) + Pt(0, 0) +
                Num(804356) + Num(0) + Num(0) + Str("") + Str(""));
}

TEST(DesAsm, DisassemblesToItems) {
  // The "W" would move the origin for a reading pass, yet the text must show the later points as
  // stored: "TB" stays at (1,2). The last string holds quotes, a control byte and a high byte to
  // force the \xHH form.
  const std::string stream = "W" + Pt(8, 31) + Pt(400, 300) + "C" + Num(7 * 1024 + 15) + "GI" +
                             Pt(340, 12) + Str("C6C8E04A") + "TB" + Pt(1, 2) + Pt(3, 4) +
                             Str("OK") + Str("\"Ok\"\x01\xE9");
  EXPECT_EQ(Disassemble(Bytes(stream)),
            "W (8,31) (400,300)\n"
            "C 15 7\n"
            "GI (340,12) \"C6C8E04A\"\n"
            "TB (1,2) (3,4) \"OK\" \"\\x22Ok\\x22\\x01\\xE9\"\n");
}

TEST(DesAsm, ReportsBadLines) {
  struct Case {
    std::string text;
    int line;
    // Only a part of the message is compared, so the wording around it may change freely.
    std::string message_part;
  };
  // The range cases sit one step outside the limits: 785 * 1024 + 517 = 804357 needs a fourth
  // digit, x = 1024 would read back as x = 0 with y one higher, and 224 string bytes would need a
  // length byte of 256. The last case shows that blank lines count in the line number.
  const Case cases[] = {
      {"W (1,2) (3,4)\nXY (1,2)", 2, "unknown item"},
      {"W (1,2)", 1, "expected a point"},
      {"W (1,2) (3,4) (5,6)", 1, "too many operands"},
      {"W (1024,0) (0,0)", 1, "at most 1023"},
      {"W (517,785) (0,0)", 1, "804356"},
      {"W (-1,0) (0,0)", 1, "negative"},
      {"W (1 2) (0,0)", 1, "','"},
      {"W (1,2 (0,0)", 1, "')'"},
      {"TF (0,0) (0,0) 804357 0 0 \"\" \"\"", 1, "804356"},
      {"TF (0,0) (0,0) 12x 0 0 \"\" \"\"", 1, "bad"},
      {"C 1024 0", 1, "at most 1023"},
      {"C 4", 1, "background"},
      {"IB (0,0) (0,0) \"abc", 1, "not closed"},
      {"IB (0,0) (0,0) abc", 1, "quoted string"},
      {"IB (0,0) (0,0) \"a\\q\"", 1, "escape"},
      {"IB (0,0) (0,0) \"a\\x4\"", 1, "two hex digits"},
      {"IB (0,0) (0,0) \"" + std::string(224, 'x') + "\"", 1, "223"},
      {"raw", 1, "quoted string"},
      {"raw \"a\" 12", 1, "quoted strings only"},
      {"\n\n  7", 3, "item name"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a line or message left from the case before cannot satisfy the
    // checks.
    std::string out;
    AsmError error;
    EXPECT_FALSE(Assemble(c.text, out, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message_part), std::string::npos)
        << c.text << " -> " << error.message;
  }
}

TEST(DesAsmRoundTrip, StreamsItCannotWriteAsItems) {
  const std::string l = "L" + Pt(1, 2) + Pt(3, 4);
  // Each entry breaks the clean form at a different place. In the "\x30" case the length byte
  // promises 48 - 32 = 16 bytes and only two follow; its literal is split so that "ab" is not
  // taken as more hex digits.
  const std::vector<std::string> streams = {
      "",
      PlateStream(),
      "\r\n" + l + "\r\n\r\n" + l,
      "RL" + l,                            // unknown second letter
      l + "T",                             // first letter as the last byte
      l + "TF" + Pt(1, 1),                 // cut inside the operands
      "IB" + Pt(1, 1) + Pt(2, 2) + "\x30" "ab",  // string longer than the rest
      "L\x1F  " + Pt(3, 4),                // a digit below 32
      "L\xC8  " + Pt(3, 4),                // a digit above 124
      "L" + Pt(1, 2) + "}}}",              // digits just past 124
      "IB" + Pt(1, 1) + Pt(2, 2) + "\x10" + l,  // length byte below 32
      "IB" + Pt(1, 1) + Pt(2, 2) + Str(std::string("a\0b", 3)),
      std::string(1, '\0') + "\xFF\x80#\"\\",
  };
  for (const std::string& s : streams) ExpectRoundTrip(s);
  // Only what is not a clean item went out raw.
  const std::string text = Disassemble(Bytes("RL" + l));
  // "R" takes the "L" after it as its second letter, so those two bytes go out raw together and
  // the next "L" starts a clean item.
  EXPECT_EQ(text, "raw \"RL\"\nL (1,2) (3,4)\n");
}

// Random streams of clean items with junk between them, and random bytes.
TEST(DesAsmRoundTrip, GeneratedStreams) {
  std::mt19937 rng(12345);
  // Gives 0 to n - 1, so n must be above zero. The fixed seed lets a failing round be run again.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* kinds[] = {"W", "C", "L", "RE", "RF", "EE", "EF", "FI", "FE", "FB",
                         "IB", "GM", "GI", "TF", "TR", "TB", "BC", "BR"};
  // Up to 11 bytes of any value, so zero bytes, quotes, line ends and item letters all turn up
  // inside strings.
  auto rand_str = [&] {
    std::string s(static_cast<size_t>(pick(12)), ' ');
    for (char& c : s) c = static_cast<char>(pick(256));
    return s;
  };
  // y stays at 784 or below, so even x = 1023 gives 803839, within the range of a Number.
  auto rand_pt = [&] { return Pt(pick(1024), pick(786) == 785 ? 0 : pick(785)); };
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const int n = pick(20);
    for (int i = 0; i < n; ++i) {
      // The 18 must match the number of entries in `kinds`.
      const std::string k = kinds[pick(18)];
      std::string item = k;
      if (k == "C") {
        item += Num(pick(804357));
      } else if (k == "GM") {
        item += rand_pt() + Str(rand_str()) + Str(rand_str());
      } else if (k == "GI") {
        item += rand_pt() + Str(rand_str());
      } else {
        item += rand_pt() + rand_pt();
        // "TF" has three Numbers between its points and its strings. It and "TB" get their first
        // string below and share the code for the last one with the one-string items.
        if (k == "TF") item += Num(pick(804357)) + Num(pick(1000)) + Num(pick(2));
        if (k == "TF" || k == "TB") item += Str(rand_str());
        if (k != "W" && k != "L" && k != "RE" && k != "RF" && k != "EE" && k != "EF" &&
            k != "FI" && k != "FE" && k != "FB") {
          item += Str(rand_str());
        }
      }
      s += item;
      if (pick(4) == 0) s += "\r\n";
    }
    ExpectRoundTrip(s);
    // Number and length bytes are 32 or more, so a '\r' comes only from the separator or from a
    // random string. Without one, the stream surely has no junk between its items.
    if (s.find('\r') == std::string::npos) {
      // A stream of clean items reads back as items only.
      EXPECT_EQ(Disassemble(Bytes(s)).find("raw"), std::string::npos);
    }
    std::string noise(static_cast<size_t>(pick(200)), ' ');
    // About two bytes in three are item letters, so many false starts, unknown pairs and cut items
    // arise.
    for (char& c : noise) c = static_cast<char>(pick(3) ? "WCLREFIGTBM"[pick(11)] : pick(256));
    ExpectRoundTrip(noise);
  }
}

// The demo host's designs, as the build assembles them.
TEST(DesAsmRoundTrip, DemoHostDesigns) {
  const std::filesystem::path dir = std::filesystem::path(QV_SOURCE_DIR) / "examples" / "designs";
  std::error_code ec;
  int n = 0;
  // With `ec` given, a missing directory makes an empty loop instead of an exception, and the test
  // ends as skipped.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".txt") continue;
    // Binary mode hands the line ends to Assemble unchanged.
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string stream;
    AsmError error;
    ASSERT_TRUE(Assemble(text.str(), stream, error))
        << e.path() << ":" << error.line << ": " << error.message;
    ExpectRoundTrip(stream);
    ++n;
  }
  if (n == 0) GTEST_SKIP() << "no designs in " << dir;
}

TEST(DesAsm, QuoteBytesEscapesAllButPrintable) {
  // The length is given because the literal holds a zero byte, where a plain C string would stop.
  EXPECT_EQ(QuoteBytes(std::string("a \"\\\x7F\x00~", 7)), "\"a \\x22\\x5C\\x7F\\x00~\"");
}

}  // namespace
}  // namespace qv::formats
