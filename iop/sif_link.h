#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "iop/sif_packet.h"

namespace ps2host {

// One IOP-to-EE packet waiting for the EE.
struct SifQueuedPacket {
  std::vector<uint8_t> bytes;
  uint64_t dueNs = 0;  // guest clock; 0 = due at once
};

// The host's end of the SIF link. EE thread only: the scheduler, the yield hook and the SIF DMA
// system call are its only callers, so it takes no locks.
struct SifLink {
  uint32_t eeReceiveAddress = 0;           // 0 until the EE sends command 0x80000000
  std::map<uint32_t, uint32_t> registers;  // set by command 0x80000001; nobody reads them
  // Server id -> the record the host invented for it; only ids no interpreted module serves.
  std::map<uint32_t, uint32_t> boundServers;
  std::deque<SifQueuedPacket> pending;  // IOP to EE, delivered strictly in order
  // Set by a host server while it serves a call that takes time (disc reads); the next end
  // packet is due that much later and clears it.
  uint64_t pendingEndDelayNs = 0;
};

// Made on first use; lives until the process ends.
SifLink& GetSifLink();

// Number of IOP-to-EE packets queued.
size_t SifPendingCount();

// Handles one EE-to-IOP command packet; extra is the data of the transfer just before it in the
// same SIF DMA list (for an RPC call: the request).
void SifCommand(const SifPacket& packet, const std::vector<uint8_t>& extra);

// Queues the 64-byte RPC end packet answering request, due after the pending end-packet delay
// (which it clears), and makes the running EE thread yield soon.
void SifQueueToEe(const std::vector<uint8_t>& request, uint32_t endedCommandId, uint32_t record,
                  uint32_t receiveBuffer, uint32_t secondBuffer);

// Queues a complete IOP-to-EE packet unchanged, due at once (the pending delay is left alone),
// and makes the running EE thread yield soon.
void SifSendToEe(std::vector<uint8_t> packet);
// The same; the name the IOP's command-sending exports use.
inline void SifQueuePacket(std::vector<uint8_t> packet) { SifSendToEe(std::move(packet)); }

// True when a packet is queued, the EE has given its receive address and the guest clock has
// reached the due time of the first packet (only the first is looked at).
bool SifCommandDue();

// When SifCommandDue: takes the first packet, writes it at the EE receive address, runs the
// DMA-end handlers of channel 5 (SIF0) and answers true. Otherwise false.
bool SifDeliver();

// The SifSetDma system call: each transfer of the list is a command packet for SifCommand or
// data for IOP memory.
void SifDmaToIop(uint32_t listAddress, uint32_t count);

// The "[sif] data ..." lines of SifDmaToIop: on when PS2HOST_SIF_LOG is set (read on first use).
bool SifLogOn();
void SetSifLog(bool on);

}  // namespace ps2host
