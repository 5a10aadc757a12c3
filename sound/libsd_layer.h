#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace ps2host::iop {

class Vm;

// The IOP sound library as the host serves it to interpreted sound modules: one sound state and
// the libsd operations over it. Entries carry the core in bit 0, the voice in bits 1-5 and the
// register or attribute in bits 8-15. EE thread only.

struct BlockTransfer {
  uint32_t mode = 0;
  uint32_t address = 0;  // IOP address
  uint32_t size = 0;
  uint32_t half = 0;  // the half of the ring being played
};

struct EffectAttributes {
  uint32_t mode = 0;
  uint32_t delay = 0;
  uint32_t feedback = 0;
  int32_t depthLeft = 0;
  int32_t depthRight = 0;
};

struct SoundCore {
  uint32_t transferHandler = 0;  // IOP address, 0 = none
  uint32_t transferArgument = 0;
  uint32_t transferCallback = 0;
  bool blockTransferActive = false;
  BlockTransfer blockTransfer;
  EffectAttributes effect;
  uint32_t addressRegisters[4] = {};    // registers 28-31
  uint32_t voiceAddresses[24][3] = {};  // registers 32-34 of each voice
  uint32_t attributes = 0;              // one bit per attribute number x 2
  uint8_t attribute4 = 0;
};

struct SoundState {
  SoundCore cores[2];
  uint32_t spu2Handler = 0;
  uint32_t spu2Argument = 0;
  uint32_t irqCallback = 0;
  std::vector<uint32_t> pendingTransfers;   // cores whose voice transfer ended, unannounced
  uint32_t callerAddress = 0;               // IOP return address during SetAddr and SetCoreAttr
  std::map<uint32_t, uint16_t> parameters;  // by entry
  std::map<uint32_t, uint32_t> switches;    // by entry, 24 bits
  std::vector<uint8_t> soundMemory;         // 2 MB, made on first use
  bool soundLog = false;
  std::deque<std::string> recentCalls;  // the last calls, newest at the back
};

// Made on first use by whichever side touches it first.
SoundState& TheSoundState();

void SdInit();
void SdSetParam(uint32_t entry, uint32_t value);
uint32_t SdGetParam(uint32_t entry);
void SdSetSwitch(uint32_t entry, uint32_t value);
uint32_t SdGetSwitch(uint32_t entry);
void SdSetAddr(uint32_t entry, uint32_t value);
// Registers 28-31 of the core, 32-34 of the voice (voice fields 24-31 stand for voices 0-7); 0
// for other registers.
uint32_t SdGetAddr(uint32_t entry);
void SdSetCoreAttr(uint32_t entry, uint32_t value);
// Entries 4 and 5 read the core's attribute-4 byte, others their attribute bit as 0 or 1.
uint32_t SdGetCoreAttr(uint32_t entry);
int SdSetEffectAttr(uint32_t core, uint32_t mode, int32_t depthLeft, int32_t depthRight,
                    uint32_t delay, uint32_t feedback);
// mode AND 3: 0 IOP to sound memory, 1 back, 2 and 3 nothing. 0 when mode bit 3 is set, else
// size.
int SdVoiceTrans(Vm& vm, uint32_t channel, uint32_t mode, uint32_t iopAddress,
                 uint32_t soundAddress, uint32_t size);
// Starts the core's AutoDMA transfer, or stops it for mode AND 3 = 2.
void SdBlockTrans(Vm& vm, uint32_t channel, uint32_t mode, uint32_t iopAddress, uint32_t size);
uint32_t SdBlockTransStatus(uint32_t channel);
// 1 SetParam, 2 SetSwitch, 3 SetAddr, 4 SetCoreAttr, 17 GetParam, 18 GetSwitch, 19 GetAddr,
// 20 GetCoreAttr; anything else ends the run.
int SdBatchCommand(uint16_t function, uint16_t entry, uint32_t value);

// Announces the ended voice transfers: the core's transfer-interrupt handler with (core,
// argument), else its transfer callback with 0.
void DeliverSoundEvents(Vm& vm);

}  // namespace ps2host::iop
