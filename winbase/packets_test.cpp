// Packet handles, command packets and the sequence stack.
#include "winbase/packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/ramfile.h"
#include "winbase/seqstack.h"

namespace qv::winbase {
namespace {

// The handle counter lives as long as the program, so it is reset before each test; the expected
// names count from PKT0001.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPktHandles(); }
  void TearDown() override { IoDrv = nullptr; }
};

TEST_F(PacketTest, HandlesCountFromOneAndWrapAfterFFFF) {
  EXPECT_EQ(MakePktHandle(), "PKT0001");
  EXPECT_EQ(MakePktHandle(), "PKT0002");
  EXPECT_EQ(MakePktHandle(), "PKT0003");
  // Three handles are taken; the loop takes 65531 more, numbers 4 to FFFE, so the next one is
  // FFFF. The counter itself then goes on to 10000 hexadecimal, of which the handle shows the last
  // four digits, 0000.
  for (int i = 4; i < 0xFFFF; ++i) MakePktHandle();
  EXPECT_EQ(MakePktHandle(), "PKTFFFF");
  EXPECT_EQ(MakePktHandle(), "PKT0000");
  EXPECT_EQ(MakePktHandle(), "PKT0001");
}

struct Handed {
  uint16_t kind;
  std::string name, route, content;
};

// Copies the packet's bytes while it is being handed over, so the checks do not depend on the RAM
// file staying open. ActiveSize gives the length, and a packet whose file is not found is recorded
// with empty content.
class RecordingDriver : public LinkDriver {
 public:
  void HandPacket(uint16_t kind, const std::string& name, const std::string& route) override {
    foundation::FileObj f = foundation::GetFileHandle(name);
    std::string content;
    if (f) content.assign(reinterpret_cast<const char*>(f->content()), static_cast<size_t>(f->ActiveSize));
    handed.push_back({kind, name, route, content});
  }
  void Remove(const std::string&) override {}
  std::vector<Handed> handed;
};

TEST_F(PacketTest, CommandPacketGoesToTheDriverWithItsData) {
  RecordingDriver driver;
  const std::string name = SendCMD(&driver, "ORDERS", "CMD=DOUBLE_CLICK DATA=ITEM4");
  EXPECT_EQ(name, "PKT0001");
  ASSERT_EQ(driver.handed.size(), 1u);
  EXPECT_EQ(driver.handed[0].kind, kPktCommand);
  EXPECT_EQ(driver.handed[0].name, "PKT0001");
  EXPECT_EQ(driver.handed[0].route, "ORDERS");
  EXPECT_EQ(driver.handed[0].content, "CMD=DOUBLE_CLICK DATA=ITEM4");
  // With a driver SendCMD leaves the file open for the receiver, so the test has to close it.
  foundation::RamCloseFile(name);
}

TEST_F(PacketTest, WithoutADriverThePacketTakesNoSlotOfTheFileTable) {
  // More packets than the table has slots: each must give its slot back.
  for (int i = 0; i < foundation::kFileOpenLimit + 10; ++i) {
    const std::string name = SendCMD(nullptr, "R", "data");
    ASSERT_EQ(foundation::GetFileHandle(name), nullptr) << name;
  }
  // The table has 250 slots, so the loop sends 260 packets and the next handle is 261, or 105 in
  // hexadecimal. A change of kFileOpenLimit changes this text too.
  EXPECT_EQ(MakePktHandle(), "PKT0105") << "every packet still took a handle";
}

TEST(SeqStack, RemoveClearsTheFirstEntryOfTheNameOnly) {
  const int32_t crc = foundation::StringCRC("PLATE1");
  // SeqStack is global and this test has no fixture, so it clears the array here and again at the
  // end.
  SeqStack.fill({});
  SeqStack[3] = {crc, 7};
  SeqStack[5] = {crc, 8};
  SeqStack[64] = {foundation::StringCRC("OTHER"), 2};

  // The lower-case name has another checksum than PLATE1, so entry 3 must survive both calls.
  Seq_Remove("plate1");  // names are not upper-cased
  Seq_Remove("MISSING");
  EXPECT_EQ(SeqStack[3].Handle, crc);

  Seq_Remove("PLATE1");
  EXPECT_EQ(SeqStack[3].Handle, 0);
  EXPECT_EQ(SeqStack[3].Seq, 0);
  EXPECT_EQ(SeqStack[5].Handle, crc);
  EXPECT_EQ(SeqStack[5].Seq, 8);
  Seq_Remove("OTHER");
  EXPECT_EQ(SeqStack[64].Handle, 0);
  SeqStack.fill({});
}

}  // namespace
}  // namespace qv::winbase
