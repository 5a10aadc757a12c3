#pragma once

#include <cstdint>

#include "gs/gs_recording.h"

namespace ps2host {

// Removes from a recording, with their set-up packets, the host-to-local image transfers that
// replay after the real frame need not repeat: those whose destination, position and size got the
// same data every time the recording wrote them, and whose blocks no transfer to another place
// reaches. Shortens the 'W' records to match; returns the words removed.
uint32_t DropRepeatedImageTransfers(GsRecording& recording);

}  // namespace ps2host
