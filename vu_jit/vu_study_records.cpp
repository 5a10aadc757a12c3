/*
 * Defines the program-wide pointer to a table of block timings, initially null.
 */
#include "vu_jit/vu_study_records.h"

namespace ps2host {

std::unordered_map<VuBlockFunction, VuBlockTiming>* VuByBlockTable = nullptr;

}  // namespace ps2host
