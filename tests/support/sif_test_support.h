#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/notes.h"
#include "guest/override_map.h"
#include "iop/sif_link.h"
#include "iop/sif_packets.h"
#include "iop/vm.h"
#include "tests/support/ee_kernel_fixture.h"
#include "tests/support/test_bytes.h"

namespace ps2host::testing {

// EE RAM the tests build their transfers in, and where the EE receives IOP-to-EE packets.
inline constexpr uint32_t kEeList = 0x00600000;
inline constexpr uint32_t kEeData = 0x00601000;
inline constexpr uint32_t kEeReceive = 0x00608000;
inline constexpr uint32_t kEeReply = 0x00609000;
inline constexpr uint32_t kSifHandlerAddress = 0x00640000;

// What the channel 5 handler saw at the receive address, one entry per run.
inline std::vector<std::vector<uint8_t>>& DeliveredPackets() {
  static std::vector<std::vector<uint8_t>> packets;
  return packets;
}

inline void SifHandler(lifted::Context&) {
  const uint8_t* at = EeBus::Instance().Storage(kEeReceive, kSifRpcEndBytes);
  DeliveredPackets().emplace_back(at, at + kSifRpcEndBytes);
}

inline void PutBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  EeBus::Instance().WriteBlock(address, bytes.data(), bytes.size());
}

inline std::vector<uint8_t> GetBytes(uint32_t address, uint32_t size) {
  const uint8_t* at = EeBus::Instance().Storage(address, size);
  return {at, at + size};
}

inline uint8_t* IopBytes(uint32_t address) { return EeBus::Instance().IopRam() + address; }

// One transfer of a SIF DMA list: its bytes and the IOP address they go to.
struct Transfer {
  std::vector<uint8_t> bytes;
  uint32_t destination = 0;
};

// A fresh link, kernel and IOP tables; guest time virtual at 1 ms; the channel 5 handler
// registered and enabled the way a game does it.
class SifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedVirtual_ = GuestClockIsVirtual();
    savedTime_ = TheGuestClock().virtualTime.load();
    Reset();
  }
  // Other suites of this executable run the IOP in real time: the clock goes back as it was.
  void TearDown() override {
    Reset();
    SetGuestClockVirtual(savedVirtual_);
    TheGuestClock().virtualTime.store(savedTime_);
  }

  void Reset() {
    ResetKernel();
    GetSifLink() = SifLink{};
    SetGuestClockVirtual(true);
    TheGuestClock().virtualTime.store(1000000);
    iop::TheVm().rpcServers.clear();
    iop::TheVm().sifCommandHandlers.clear();
    iop::TheVm().pendingRpcCalls.clear();
    SetVerboseNotes(false);
    SetSifLog(false);
    DeliveredPackets().clear();
    std::memset(EeBus::Instance().Ram() + kEeList, 0, 0x10000);
    std::memset(EeBus::Instance().IopRam(), 0, EeBus::kIopRamBytes);
    InstallOverride(kSifHandlerAddress, &SifHandler, "SIF test handler");
    lifted::Context c = lifted::MakeContext();
    Sys(c, 18, 5, kSifHandlerAddress);  // AddDmacHandler
    Sys(c, 22, 5);                      // _EnableDmac
  }

  // Lays the transfers out in EE RAM and makes the SIF DMA system call for them.
  void Send(const std::vector<Transfer>& transfers) {
    std::vector<SifDmaTransfer> list;
    uint32_t at = kEeData;
    for (const Transfer& transfer : transfers) {
      PutBytes(at, transfer.bytes);
      list.push_back({at, transfer.destination, static_cast<uint32_t>(transfer.bytes.size()), 0});
      at += (static_cast<uint32_t>(transfer.bytes.size()) + 15) & ~15u;
    }
    PutBytes(kEeList, EncodeSifDmaList(list));
    SifDmaToIop(kEeList, static_cast<uint32_t>(list.size()));
  }
  void SendCommand(const std::vector<uint8_t>& packet) { Send({{packet, 0}}); }
  void SetReceiveAddress() { SendCommand(MakeSifReceiveAddressCommand(kEeReceive)); }

  // The scheduler's turn: every due packet.
  size_t DeliverAll() {
    size_t count = 0;
    while (SifDeliver()) ++count;
    return count;
  }

  // The record the first bind of a fresh link gets.
  uint32_t Bind(uint32_t serverId, const SifEcho& echo = {}) {
    SendCommand(MakeSifBind(echo, serverId));
    DeliverAll();
    return SifWord(DeliveredPackets().back(), kSifEndRecordWord);
  }

 private:
  bool savedVirtual_ = false;
  int64_t savedTime_ = 0;
};

}  // namespace ps2host::testing
