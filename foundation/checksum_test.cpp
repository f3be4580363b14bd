/*
 * Pins the checksum and hexadecimal helpers to fixed vectors and fcheck to real files on disk. The
 * CRC cases chain single-byte updates by hand and compare them with known results, and the
 * hexadecimal cases also run values through both directions. FcheckTest gives each test its own
 * temporary directory, filled by Write and removed afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "foundation/checksum.h"

namespace qv::foundation {
namespace {

TEST(ChecksumTest, StringCrcVectors) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0xCA6598D0u},
      {"123456789", 0x2DFD2D88u},  // not the usual check value: start 0, no inversion
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(StringCRC(c.text)), c.crc) << c.text;

  // High bytes are taken as unsigned.
  uint32_t by_hand = 0;
  // Feeds the two bytes through Add_CRC_32 from 0, the same start StringCRC uses, so both ways
  // must agree.
  for (uint8_t b : {0xFFu, 0x80u}) by_hand = Add_CRC_32(b, by_hand);
  EXPECT_EQ(StringCRC("\xFF\x80"), static_cast<int32_t>(by_hand));
  EXPECT_NE(StringCRC("\xFF\x80"), StringCRC("\x7F\x80"));
}

TEST(ChecksumTest, Crc16Vectors) {
  uint16_t crc = 0;
  for (char c : std::string("123456789")) crc = Add_CRC_16(static_cast<uint8_t>(c), crc);
  EXPECT_EQ(crc, 0xBEEF);
  // Two zero bytes appended to the message carry the sum from 0xBEEF to 0x31C3.
  crc = Add_CRC_16(0, Add_CRC_16(0, crc));
  EXPECT_EQ(crc, 0x31C3);  // the XMODEM check value once augmented
}

TEST(ChecksumTest, HexTexts) {
  EXPECT_EQ(Byte2Hex(10), "0A");
  EXPECT_EQ(Byte2Hex(255), "FF");
  EXPECT_EQ(Byte2Hex(0), "00");
  EXPECT_EQ(Word2Hex(0xBEEF), "BEEF");
  EXPECT_EQ(Word2Hex(0x0102), "0102");
  EXPECT_EQ(Long2Hex(0), "00000000");
  EXPECT_EQ(Long2Hex(-1), "FFFFFFFF");
  EXPECT_EQ(Long2Hex(48879), "0000BEEF");
  EXPECT_EQ(Long2Hex(0x12345678), "12345678");

  EXPECT_EQ(Hex2Byte("7F"), 127);
  EXPECT_EQ(Hex2Byte("A0"), 160);
  EXPECT_EQ(Hex2Byte("FF"), 255);
  EXPECT_EQ(Hex2Long("0000beef"), 48879);
  EXPECT_EQ(Hex2Long("FFFFFFFF"), -1);
  EXPECT_EQ(Hex2Long("80000000"), std::numeric_limits<int32_t>::min());
  // Covers both ends of the int32_t range. The minimum is written as -2147483647 - 1 because
  // 2147483648 does not fit an int.
  for (int32_t v : {0, 1, -1, 0x7FFFFFFF, -2147483647 - 1, 0x0BADF00D, StringCRC("abc")}) {
    EXPECT_EQ(Hex2Long(Long2Hex(v)), v);
  }

  int16_t a = 3, b = -7;
  SwapInt(a, b);
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, 3);
}

class FcheckTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
    std::string tmpl = testing::TempDir() + "fcheckXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, size_t bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'z');
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(FcheckTest, SizeOfTheFirstMatch) {
  Write("EMPTY.DAT", 0);
  Write("B.TXT", 1234);
  Write("C.TXT", 7);
  EXPECT_EQ(fcheck(Path("B.TXT")), 1234);
  EXPECT_EQ(fcheck(Path("b.txt")), 1234);  // found whatever its case on disk
  // B.TXT and C.TXT both match; 1234 rather than 7 shows that B.TXT was taken.
  EXPECT_EQ(fcheck(Path("*.TXT")), 1234);
  // An empty file gives the same 0 as a missing one, so the result cannot tell them apart.
  EXPECT_EQ(fcheck(Path("EMPTY.DAT")), 0);
  EXPECT_EQ(fcheck(Path("NOTHERE.DAT")), 0);
  EXPECT_EQ(fcheck(Path("*.XYZ")), 0);
}

}  // namespace
}  // namespace qv::foundation
