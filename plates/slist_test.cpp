// The stored form of a display line.
#include "plates/slist.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qv::plates {
namespace {

TEST(SList, BytesAreLittleEndianWithALengthBytedText) {
  T_SListStruct rec;
  rec.Icon = 0x11223344;
  rec.ID = -2;
  rec.Disp = "Ann";
  std::array<uint8_t, kSListRecSize> b;
  b.fill(0xEE);
  SListToBytes(rec, b.data());
  const uint8_t head[] = {0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 3, 'A', 'n', 'n', 0};
  for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(b[i], head[i]) << i;
  EXPECT_EQ(b[136], 0) << "unused characters are zero";

  T_SListStruct back;
  back.Disp = "old";
  SListFromBytes(b.data(), back);
  EXPECT_EQ(back.Icon, rec.Icon);
  EXPECT_EQ(back.ID, rec.ID);
  EXPECT_EQ(back.Disp, "Ann");
}

TEST(SList, TextIsHeldToOneHundredTwentyEightCharacters) {
  T_SListStruct rec;
  rec.Disp = std::string(130, 'z');
  std::array<uint8_t, kSListRecSize> b{};
  SListToBytes(rec, b.data());
  EXPECT_EQ(b[8], 128);
  T_SListStruct back;
  SListFromBytes(b.data(), back);
  EXPECT_EQ(back.Disp, std::string(128, 'z'));
  // A stored length beyond the field reads as the whole field, never past the record.
  b[8] = 200;
  SListFromBytes(b.data(), back);
  EXPECT_EQ(back.Disp.size(), 128u);
}

}  // namespace
}  // namespace qv::plates
