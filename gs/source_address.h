#pragma once

// The guest address of the DMA data word being processed lives with the VIF streams, which write
// it; the GS model reads it only to label its trace output.
#include "ee_devices/vif_stream.h"
