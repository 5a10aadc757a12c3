// The SifSetDma system call seen from the IOP: each transfer of the EE's list is either a command
// packet for the link or data for IOP memory.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "guest/ee_bus.h"
#include "iop/sif_link.h"
#include "iop/vm.h"

namespace ps2host {
namespace {

constexpr uint32_t kAddressMask = 0x1FFFFFFF;
constexpr uint32_t kIopRamEnd = EeBus::kIopRamStart + EeBus::kIopRamBytes;
constexpr uint32_t kScratchpadEnd = EeBus::kScratchpadStart + EeBus::kScratchpadBytes;

int& SifLogState() {
  static int state = std::getenv("PS2HOST_SIF_LOG") != nullptr ? 1 : 0;
  return state;
}

// RAM (through its segments), IOP RAM or the scratchpad: memory no device handler watches.
bool IsPlainMemory(uint32_t address) {
  const uint32_t segment = address >> 28;
  if (segment == 0 || segment == 2 || segment == 3) return true;
  return (address >= EeBus::kIopRamStart && address < kIopRamEnd) ||
         (address >= EeBus::kScratchpadStart && address < kScratchpadEnd);
}

// One transfer's bytes: a view of the bus storage when the source is plain memory, else a copy.
// A view of IOP RAM is copied too, as the transfer's own write could land on it.
class TransferData {
 public:
  TransferData() = default;
  TransferData(const TransferData&) = delete;
  TransferData& operator=(const TransferData&) = delete;
  // The view may point into owned_, whose buffer a move keeps.
  TransferData(TransferData&&) = default;
  TransferData& operator=(TransferData&&) = default;

  TransferData(EeBus& bus, uint32_t source, uint32_t size) : size_(size) {
    if (size == 0) return;
    const uint32_t masked = EeBus::MaskKernelSegment(source);
    if (IsPlainMemory(masked)) {
      if (const uint8_t* storage = bus.Storage(masked, size)) {
        const bool iopRam = masked >= EeBus::kIopRamStart && masked < kIopRamEnd;
        if (!iopRam) {
          view_ = storage;
          return;
        }
        owned_.assign(storage, storage + size);
        view_ = owned_.data();
        return;
      }
    }
    // Grown byte by byte, so that a size no memory backs faults at the first unbacked byte
    // instead of reserving it all first.
    for (uint32_t offset = 0; offset < size; ++offset) {
      owned_.push_back(static_cast<uint8_t>(bus.Read(source + offset, 1)));
    }
    view_ = owned_.data();
  }

  const uint8_t* Data() const { return view_; }
  uint32_t Size() const { return size_; }
  std::vector<uint8_t> Bytes() const {
    return size_ == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(view_, view_ + size_);
  }
  // The little-endian word at index, 0 when the data does not hold all of it.
  uint32_t Word(uint32_t index) const {
    if (4 * uint64_t{index} + 4 > size_) return 0;
    uint32_t value = 0;
    for (uint32_t k = 0; k < 4; ++k) value |= uint32_t{view_[4 * index + k]} << (8 * k);
    return value;
  }

 private:
  const uint8_t* view_ = nullptr;
  uint32_t size_ = 0;
  std::vector<uint8_t> owned_;
};

bool IsCommandPacket(const TransferData& data) {
  if (data.Size() < kSifHeaderBytes || data.Data()[0] != data.Size()) return false;
  const uint32_t id = data.Word(2);
  if ((id & kSifSystemCommandBit) != 0) return true;
  return id < 0x100 && iop::TheVm().sifCommandHandlers.count(id) != 0;
}

void LogData(uint32_t source, uint32_t destination, const TransferData& data) {
  std::fprintf(stderr, "[sif] data %u bytes from 0x%08X to IOP 0x%08X: %08X %08X %08X %08X\n",
               data.Size(), source, destination, data.Word(0), data.Word(1), data.Word(2),
               data.Word(3));
}

}  // namespace

bool SifLogOn() { return SifLogState() != 0; }
void SetSifLog(bool on) { SifLogState() = on ? 1 : 0; }

void SifDmaToIop(uint32_t listAddress, uint32_t count) {
  EeBus& bus = EeBus::Instance();
  // Only the transfer just before a command goes with it; nothing crosses to the next call.
  TransferData previous;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t descriptor = listAddress + kSifDmaDescriptorBytes * i;
    const uint32_t source = static_cast<uint32_t>(bus.Read(descriptor, 4));
    const uint32_t destination = static_cast<uint32_t>(bus.Read(descriptor + 4, 4));
    const uint32_t size = static_cast<uint32_t>(bus.Read(descriptor + 8, 4));
    TransferData data(bus, source, size);
    if (IsCommandPacket(data)) {
      SifCommand(SifPacket{data.Bytes()}, previous.Bytes());
      previous = TransferData();
      continue;
    }
    // IOP memory from 0x180000 up belongs to the host's servers: their requests come through
    // the link, so nothing is stored there.
    const uint32_t offset = destination & kAddressMask;
    if (size != 0 && offset < kSifHostRecordBase) {
      bus.WriteBlock(EeBus::kIopRamStart + offset, data.Data(), size);
    }
    if (SifLogOn()) LogData(source, destination, data);
    previous = std::move(data);
  }
}

}  // namespace ps2host
