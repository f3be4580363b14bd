#include "winbase/packets.h"

#include "foundation/checksum.h"
#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::winbase {

using foundation::ShortString;

LinkDriver* IoDrv = nullptr;

namespace {

int32_t PHandleRoll = 0;

}  // namespace

std::string MakePktHandle() {
  PHandleRoll = static_cast<int32_t>(static_cast<uint32_t>(PHandleRoll) + 1);
  const ShortString hex = foundation::Long2Hex(PHandleRoll);
  return "PKT" + std::string(hex.view().substr(4, 4));
}

void ResetPktHandles() { PHandleRoll = 0; }

std::string SendCMD(LinkDriver* driver, const std::string& route, const std::string& data) {
  ShortString name = MakePktHandle();
  name.Cut(32);
  const ShortString body = data;
  foundation::FileObj f = foundation::RamOpenFile(name, 256, 1, 512);
  f->RF_BlockWrite(body.data(), static_cast<int32_t>(body.size()));
  if (driver) {
    driver->HandPacket(kPktCommand, name.str(), ShortString(route).str());
  } else {
    // Nobody will ever read it: left open, each packet would hold one of the table's 250 slots
    // until the program ends for want of them.
    foundation::RamCloseFile(name);
  }
  return name.str();
}

}  // namespace qv::winbase
