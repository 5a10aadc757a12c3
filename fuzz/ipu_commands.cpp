// The IPU model driven by random register traffic: commands, FIFO quadwords, control writes,
// polls and both DMA channels over a small RAM image of the same bytes. Whatever the stream,
// the model must neither crash nor break its queue bounds; a chain that never ends may only stop
// the run (Unimplemented).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ee_devices/devices.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "video/ipu.h"

namespace {

constexpr uint32_t kImageAt = 0x40000;
constexpr size_t kImageBytes = 0x1000;

uint32_t Word(const uint8_t*& p, const uint8_t* end) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; ++i) v |= uint32_t{*p++} << (8 * i);
  return v;
}

void Check() {
  const ps2host::IpuState& s = ps2host::GetIpuState();
  // At most 64 quadwords of one macroblock beyond the 7 that let a step start.
  if (s.buffer.size() > 2 || s.bp > 127 || s.output.size() > 7 + 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    ps2host::InstallDevices();
    return true;
  }();
  (void)installed;
  ps2host::EeBus& bus = ps2host::EeBus::Instance();
  ps2host::GetIpuState() = ps2host::IpuState{};
  std::memset(bus.Ram() + kImageAt, 0, kImageBytes);
  std::memcpy(bus.Ram() + kImageAt, data, size < kImageBytes ? size : kImageBytes);
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  try {
    while (p < end) {
      const uint8_t op = *p++;
      switch (op % 8) {
        case 0:
          bus.Write(0x10002000, Word(p, end), 4);
          break;
        case 1:
          for (uint32_t w = 0; w < 4; ++w) bus.Write(0x10007010 + 4 * w, Word(p, end), 4);
          break;
        case 2:
          bus.Write(0x10002010, Word(p, end), 4);
          break;
        case 3:
          bus.Read(0x10002000 + 0x10 * ((op >> 3) & 3), 8);
          break;
        case 4:
          bus.Read(0x10007000, 8);
          break;
        case 5: {  // IPU_TO over the image, normal or chain mode
          const uint32_t at = kImageAt + 16 * ((op >> 3) & 31);
          bus.Write(0x1000B410, at, 4);
          bus.Write(0x1000B420, Word(p, end) & 0x3F, 4);
          bus.Write(0x1000B430, at, 4);
          bus.Write(0x1000B400, (op & 0x80) ? 0x105 : 0x101, 4);
          break;
        }
        case 6:  // IPU_FROM into the image
          bus.Write(0x1000B010, kImageAt + kImageBytes / 2, 4);
          bus.Write(0x1000B020, Word(p, end) & 0x7F, 4);
          bus.Write(0x1000B000, 0x100, 4);
          break;
        default: {
          std::vector<uint8_t> sink;
          ps2host::IpuTakeInput(&sink, op >> 3);
          break;
        }
      }
      Check();
    }
  } catch (const ps2host::Unimplemented&) {
  }
  return 0;
}
