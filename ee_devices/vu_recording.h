#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

class Vu;

// Developer recordings of VU runs, set up by the host run before the guest starts.
//
// "--vu-record": one text line per distinct program that runs, appended to the file. False, and
// nothing recorded, when the file cannot be opened.
bool OpenVuRecord(const std::string& path);
bool VuRecordOpen();

// "--vu-snapshot": the state of count VU1 runs (kVuSnapshotBytes each), from the first run after
// the frame step armed it at firstFrame. False when the file cannot be opened.
bool OpenVuSnapshot(const std::string& path, uint64_t firstFrame, uint32_t count);
inline constexpr uint32_t kVuSnapshotStateBytes = 684;
inline constexpr uint32_t kVuSnapshotBytes = kVuSnapshotStateBytes + 16384 + 16384;

// The frame step, on the EE thread: while the snapshot file is open and frame has reached its
// first frame, arms the snapshot and says so.
void ArmVuSnapshotIfDue(uint64_t frame);
// Open until the last requested snapshot is written; the writer clears it after closing.
bool VuSnapshotOpen();
uint32_t VuSnapshotsTaken();

// Called by a VU1 run before its first pair (startPc masked): writes a snapshot when one is
// armed and due.
void TakeVuSnapshot(const Vu& vu1, uint32_t startPc);

// Closes both files and forgets the recorded lines (tests).
void CloseVuRecordings();

}  // namespace ps2host
