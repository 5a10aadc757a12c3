#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ps2host {

// The eight working words of SHA-256 between blocks.
using Sha256State = std::array<uint32_t, 8>;

// The compression step over one 64-byte block.
void Sha256Block(Sha256State& state, const uint8_t* block);

// How blocks are compressed: the processor's SHA extensions where it has them, else portable code
// that any processor runs. Every digest below takes the road chosen at start.
enum class Sha256Road { kPortable, kShaInstructions };

bool Sha256RoadAvailable(Sha256Road road);
Sha256Road CurrentSha256Road();
// Makes every later digest take the road (so that both answer the same vectors); false, with
// nothing changed, when this processor cannot take it.
bool UseSha256Road(Sha256Road road);

// The SHA-256 digest of a whole buffer as 64 lower-case hexadecimal characters.
std::string Sha256Hex(const void* data, size_t length);

// A running SHA-256 of one message fed in pieces (a download as it arrives, a disc file sector run
// by sector run), so that no caller has to hold the whole message.
class Sha256 {
 public:
  void Update(const void* bytes, size_t count);
  // The digest as 64 lower-case hexadecimal characters; the state is used up.
  std::string FinishHex();

 private:
  Sha256State words_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint64_t bitLength_ = 0;
  uint8_t buffer_[64] = {};
  size_t buffered_ = 0;
};

}  // namespace ps2host
