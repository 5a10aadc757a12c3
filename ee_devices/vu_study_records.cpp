/*
 * Defines the shared block-timing table pointer, null until a study sets it.
 */
#include "ee_devices/vu_study_records.h"

namespace ps2host {

VuBlockTimes* VuByBlockTable = nullptr;

}  // namespace ps2host
