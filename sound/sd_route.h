#pragma once

#include <cstdint>
#include <functional>

#include "sound/libsd_layer.h"

namespace ks2::sound::zq {

// Where every sound-chip operation of the native driver goes: the host mixer (the default) or the
// libsd layer over the SPU2 model. Chosen once by SelectMixer. EE thread only. Voices are taken
// modulo 24 and the core from bit 0.

void SelectMixer(bool spu2);
bool UsingSpu2();

void InitVoices();
void SetMasterVolume(unsigned core, uint16_t left, uint16_t right);
void SetCoreMix(unsigned core, uint32_t value);
void SetInputVolume(unsigned core, uint16_t left, uint16_t right);
void SetEffectVolume(unsigned core, uint16_t left, uint16_t right);
void EnableEffect(unsigned core, bool on);
// -1 for a type above 9 (nothing changes), else 0 on the mixer path; the layer's result on the
// SPU2 path.
int SetEffectAttr(unsigned core, uint32_t mode, int32_t depthL, int32_t depthR, uint32_t delay,
                  uint32_t feedback);
void GetEffectAttr(unsigned core, ps2host::iop::SdEffectAttr* out);
uint32_t VoiceTrans(unsigned channel, uint16_t mode, uint32_t iopAddress, uint32_t spuAddress,
                    uint32_t size);
void SetVoiceVolume(unsigned core, unsigned voice, uint16_t left, uint16_t right);
void SetVoicePitch(unsigned core, unsigned voice, uint16_t pitch);
void SetVoiceAddress(unsigned core, unsigned voice, uint32_t address);
void SetVoiceEnvelope(unsigned core, unsigned voice, uint16_t adsr1, uint16_t adsr2);
void SetVoiceRelease(unsigned core, unsigned voice, uint16_t adsr2);
void SetVoiceMix(unsigned core, unsigned voice, bool dryL, bool dryR, bool wetL, bool wetR);
// The driver's own copies of a core's voice masks (dry left, dry right, effect left, right).
uint32_t VoiceMixMask(unsigned core, unsigned which);
void ClearVoiceMix();
void KeyOn(unsigned core, unsigned voice);
void KeyOff(unsigned core, uint32_t mask);
uint32_t GetVoiceEnvelope(unsigned core, unsigned voice);
uint32_t GetEndFlags(unsigned core);
void SetHalfCallback(unsigned core, std::function<void(unsigned)> callback);
int BlockTrans(unsigned core, uint16_t mode, uint32_t iopAddress, uint32_t size);
uint32_t BlockTransStatus(unsigned core);
void SetParam(uint16_t param, uint16_t value);
void SetCoreAttr(uint16_t attribute, uint16_t value);

// Host bytes of an IOP RAM range (address masked to 21 bits), or null when it would leave 2 MB.
uint8_t* IopBytes(uint32_t address, uint32_t size);

}  // namespace ks2::sound::zq
