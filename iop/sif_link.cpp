// The IOP-to-EE half of the link: one first-in, first-out queue of packets, each with the guest
// time at which the EE may see it.
#include "iop/sif_link.h"

#include <utility>

#include "guest/ee_bus.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/scheduler.h"

namespace ps2host {
namespace {

constexpr uint32_t kSif0Channel = 5;

uint64_t ClockNs() {
  const int64_t now = GuestClockNs();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

}  // namespace

SifLink& GetSifLink() {
  static SifLink link;
  return link;
}

size_t SifPendingCount() { return GetSifLink().pending.size(); }

void SifQueueToEe(const std::vector<uint8_t>& request, uint32_t endedCommandId, uint32_t record,
                  uint32_t receiveBuffer, uint32_t secondBuffer) {
  SifLink& link = GetSifLink();
  const uint64_t delay = link.pendingEndDelayNs;
  link.pendingEndDelayNs = 0;
  link.pending.push_back(
      SifQueuedPacket{MakeSifRpcEnd(request, endedCommandId, record, receiveBuffer, secondBuffer),
                      delay != 0 ? ClockNs() + delay : 0});
  NoteSifPacketQueued();
  RequestYield();
}

void SifSendToEe(std::vector<uint8_t> packet) {
  GetSifLink().pending.push_back(SifQueuedPacket{std::move(packet), 0});
  NoteSifPacketQueued();
  RequestYield();
}

bool SifCommandDue() {
  const SifLink& link = GetSifLink();
  return !link.pending.empty() && link.eeReceiveAddress != 0 &&
         ClockNs() >= link.pending.front().dueNs;
}

bool SifDeliver() {
  if (!SifCommandDue()) return false;
  SifLink& link = GetSifLink();
  const SifQueuedPacket packet = std::move(link.pending.front());
  link.pending.pop_front();
  // Every packet lands at the same address: a later one overwrites the one before.
  if (!packet.bytes.empty()) {
    EeBus::Instance().WriteBlock(link.eeReceiveAddress, packet.bytes.data(), packet.bytes.size());
  }
  DeliverDmacInterrupt(kSif0Channel);
  return true;
}

}  // namespace ps2host
