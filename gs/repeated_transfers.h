#pragma once

#include <cstdint>

#include "gs/gs_recording.h"

namespace ps2host {

// What names a transfer's place: DBP, DBW and DPSM of BITBLTBUF, TRXPOS and TRXREG.
uint64_t ImageTransferKey(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg);

// The hash of an IMAGE packet's data words.
uint64_t ImageDataHash(const uint32_t* words, uint32_t count);

// Removes from a recording, with their set-up packets, the host-to-local image transfers that
// replay after the real frame need not repeat: those whose destination, position and size got the
// same data every time the recording wrote them, and whose blocks nothing else in the recording
// writes (a transfer to another place, a local copy, or drawing into a frame or Z buffer). Shortens
// the 'W' records to match; returns the words removed.
uint32_t DropRepeatedImageTransfers(GsRecording& recording);

}  // namespace ps2host
