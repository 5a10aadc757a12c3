#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace ps2host {

// One pad's state for one frame, as the pad modules deliver it: the button word (a bit is 0
// while held; select is bit 0, square bit 15), the right and left sticks, then twelve pressures.
struct PadReport {
  std::array<uint8_t, 18> bytes{};

  static PadReport Neutral();
  uint16_t Buttons() const { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
  bool operator==(const PadReport&) const = default;
};

// Pad refreshes so far; the first refresh of the run is refresh 1. Input scripts, recordings
// and the pad log are timed by it.
extern uint64_t PadFrameCounter;

// A port and slot that padman opened, with the EE address of its 256-byte pad area.
struct PadPort {
  uint32_t port = 0;
  uint32_t slot = 0;
  uint32_t padArea = 0;
  uint32_t refreshCounter = 0;
};

// A dbcman socket with its two data blocks (EE addresses, 0 = none).
struct DbcSocket {
  uint32_t port = 0;
  uint32_t firstBlock = 0;
  uint32_t secondBlock = 0;
  uint32_t refreshCounter = 0;
};

// What the two pad servers keep; process-wide, EE thread only.
struct PadServices {
  std::map<uint64_t, PadPort> ports;  // port << 32 | slot
  std::map<uint32_t, DbcSocket> sockets;
  uint32_t connectionWords = 0;  // EE address of one u32 per socket; 0 = none
};
PadServices& ThePadServices();

// The padman and dbcman RPC servers; InstallHostServers registers them under their ids.
std::vector<uint8_t> PadmanServer(uint32_t procedure, const std::vector<uint8_t>& request);
std::vector<uint8_t> DbcmanServer(uint32_t procedure, const std::vector<uint8_t>& request);

// Once a frame: writes the pad state into every opened pad area and dbcman block.
void UpdatePadAreas();

}  // namespace ps2host
