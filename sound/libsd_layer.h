#pragma once

#include <cstdint>
#include <cstdio>

#include "sound/sound_state.h"

namespace ps2host::iop {

class Vm;

// The IOP sound library as the host serves it, over the one sound state and its SPU2 model.
// Entries carry the core in bit 0, the voice in bits 1-5 (24-31 stand for 0-7) and the register
// code in bits 8-15. EE thread only. Calls are traced into the file PS2HOST_SD_LOG names.

struct SdEffectAttr {
  uint32_t core = 0;
  uint32_t mode = 0;
  int32_t depthL = 0;
  int32_t depthR = 0;
  uint32_t delay = 0;
  uint32_t feedback = 0;
};

void SdInit();
void SdSetParam(uint16_t entry, uint16_t value);
uint32_t SdGetParam(uint16_t entry);
void SdSetSwitch(uint16_t entry, uint32_t value);
uint32_t SdGetSwitch(uint16_t entry);
void SdSetAddr(uint16_t entry, uint32_t address);
// Codes 0x1C-0x22 as SdSetAddr stored them; 0 for the others.
uint32_t SdGetAddr(uint16_t entry);
void SdSetCoreAttr(uint16_t entry, uint16_t value);
// Attribute 4 reads irq_enable, the others their attribute bit; 0 or 1.
uint32_t SdGetCoreAttr(uint16_t entry);
int SdSetEffectAttr(unsigned core, uint32_t mode, int32_t depthL, int32_t depthR, uint32_t delay,
                    uint32_t feedback);
void SdGetEffectAttr(unsigned core, SdEffectAttr* record);
// mode & 3: 0 IOP to sound memory, 1 back, others nothing. 0 when mode bit 3 is set, else size.
uint32_t SdVoiceTrans(Vm& vm, unsigned channel, uint16_t mode, uint32_t iopAddress,
                      uint32_t spuAddress, uint32_t size);
// Starts a core's AutoDMA transfer, or stops it for mode & 3 = 2.
int SdBlockTrans(Vm& vm, unsigned channel, uint16_t mode, uint32_t iopAddress, uint32_t size);
// The address being played, with the half in bit 24.
uint32_t SdBlockTransStatus(unsigned channel);
// Stops a core's transfer as mode 2 does, without a trace line.
void SdStopBlockTrans(unsigned channel);
// 1-4 set, 17-20 get; any other function ends the run.
uint32_t SdBatchCommand(uint32_t function, uint32_t entry, uint32_t value);

// The trace: the file PS2HOST_SD_LOG names, opened once; null when off.
std::FILE* OpenSdLog();
std::FILE* SdLogFile();
// One line, after the guest time in us.
void SdLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// FNV-1a 32 of a byte range.
uint32_t Fnv1a32(const uint8_t* bytes, uint32_t size);

}  // namespace ps2host::iop
