#pragma once

#include <cstdint>
#include <vector>

namespace ps2host::iop {

// The CD/DVD RPC servers, answered over the run's disc image. Reads land in guest memory at once;
// their end packet is made due later by the drive model.
std::vector<uint8_t> CdvdReady(uint32_t procedure, const std::vector<uint8_t>& request);
std::vector<uint8_t> CdvdInit(uint32_t procedure, const std::vector<uint8_t>& request);
std::vector<uint8_t> CdvdNCommand(uint32_t procedure, const std::vector<uint8_t>& request);
std::vector<uint8_t> CdvdSCommand(uint32_t procedure, const std::vector<uint8_t>& request);
std::vector<uint8_t> CdvdSearchFile(uint32_t procedure, const std::vector<uint8_t>& request);

// PS2HOST_DISC_SPEED, read on first use: how many times faster than the console's drive reads
// are; 1 when unset or 1 or less.
double DiscSpeed();
// Replaces the speed factor (tests); the same floor of 1 applies.
void SetDiscSpeed(double speed);
// The speed factor a PS2HOST_DISC_SPEED text gives (null: unset).
double ParseDiscSpeed(const char* text);

// The end-packet delay of a successful read of bytes bytes.
uint64_t DriveDelayNs(uint64_t bytes, bool fastDisc, double speed);

// The guest's wall clock as the drive's clock reports it: the guest clock from 7 September 2004
// 12:00 UTC in virtual time, the host's local time in real time. u32 1, then the eight BCD bytes.
std::vector<uint8_t> CdvdClockReply();

}  // namespace ps2host::iop
