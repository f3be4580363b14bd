// Packet handles and command packets for the host's link driver, which this program never
// installs.
#pragma once

#include <cstdint>
#include <string>

namespace qv::winbase {

enum PacketKind : uint16_t { kPktCommand = 1, kPktResult = 2, kPktFile = 4 };

class LinkDriver {
 public:
  virtual ~LinkDriver() = default;
  virtual void HandPacket(uint16_t kind, const std::string& name, const std::string& route) = 0;
  virtual void Remove(const std::string& handle) = 0;
};

extern LinkDriver* IoDrv;  // always nullptr in this program

// "PKT" and four hexadecimal digits of a counter that starts at 1 and wraps after FFFF.
std::string MakePktHandle();
// Writes data into a new RAM file named by a fresh packet handle, hands it to the driver when
// there is one, and returns the name.
std::string SendCMD(LinkDriver* driver, const std::string& route, const std::string& data);

// Back to the state at start-up (tests).
void ResetPktHandles();

}  // namespace qv::winbase
