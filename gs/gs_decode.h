#pragma once

#include <cstdint>

namespace ps2host {

// Split GS decoding: "GS decode" runs the GIF state machine on the EE ring's records and turns
// vertex kicks into ready vertices, posting simple records into the decoded ring that "GS"
// applies to the model.
//
// The records of the decoded ring (kind in bits 28-31; 64-bit values low word first).
struct GsDecoded {
  static constexpr uint32_t kPrivileged = 4;  // address, value: 4 words
  static constexpr uint32_t kWrap = 5;
  static constexpr uint32_t kFrameEnd = 6;  // frame number: 3 words
  static constexpr uint32_t kRegister = 8;  // register id, value: 4 words
  static constexpr uint32_t kVertex = 9;    // kick in bit 24; 10 words of vertex: 11 words
  static constexpr uint32_t kImage = 10;    // n quadwords in bits 0-23: 4n + 1 words
  static constexpr uint32_t kText = 11;     // m words of NUL-ended text: m + 1 words
  static constexpr uint32_t kNative = 12;   // n pre-decoded draw words: n + 1 words

  static constexpr uint32_t kMaxImageQuadwords = 0x20000;
};

// "GS decode"'s handler of EE-ring records; answers the words the record occupies.
uint32_t GsDecode(const uint32_t* record, uint32_t index);
// One quadword through the path's GIF state.
void GsDecodeQuadword(int path, uint64_t low, uint64_t high);
// One PACKED quadword.
void GsDecodePacked(uint32_t descriptor, uint64_t low, uint64_t high);
// One register write on the decode side.
void GsDecodeRegister(uint32_t id, uint64_t value);
// Decoded-ring posts.
void GsPostApply(uint32_t id, uint64_t value);
void GsPostImage(const uint32_t* quadwords, uint32_t count);
void GsPostText(const char* text);
// "GS"'s handler of decoded-ring records.
uint32_t GsApplyDecoded(const uint32_t* record, uint32_t index);

// The decoded ring, made on first use (its thread is started by StartGsThread in split mode).
class GsThread;
GsThread& DecodedRing();
// Makes ring the one GsDecode posts to (tests install one of their own; null: DecodedRing()).
void InstallDecodedRing(GsThread* ring);

}  // namespace ps2host
