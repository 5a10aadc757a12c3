/*
 * Computes SHA-256, either in one call with Sha256Hex or piecewise with Sha256::Update and
 * FinishHex. Both pass whole 64-byte blocks to Blocks, which calls the function held in one
 * process-wide atomic pointer: portable code, or the processor's SHA instructions where they
 * exist. The two functions take the same state layout and give the same result, so changing the
 * pointer between blocks does not alter a digest.
 */
#include "disc/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KS2_SHA256_X86 1
#endif

namespace ps2host {
namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr Sha256State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Input words are big-endian and are put together byte by byte, so neither the host's byte order
// nor the data's alignment matters.
void PortableBlock(Sha256State& state, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t{block[i * 4]} << 24 | uint32_t{block[i * 4 + 1]} << 16 |
           uint32_t{block[i * 4 + 2]} << 8 | uint32_t{block[i * 4 + 3]};
  }
  // Each later word depends on four earlier ones, so the schedule is filled in rising order before
  // the rounds start.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        kRoundConstants[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the old state to the rounds' result is part of the algorithm; it chains one block to
  // the next.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void PortableBlocks(Sha256State& state, const uint8_t* data, size_t blocks) {
  for (size_t i = 0; i < blocks; ++i) PortableBlock(state, data + i * 64);
}

#ifdef KS2_SHA256_X86
// The SHA extensions keep the state as two halves, ABEF and CDGH (A in the highest lane);
// sha256rnds2 does two rounds, so the halves trade places every other round.
__attribute__((target("sha,sse4.1,ssse3"))) void InstructionBlocks(Sha256State& state,
                                                                   const uint8_t* data,
                                                                   size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, turning big-endian input into words.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // Vector names list lanes from the highest down. Swapping neighbours gives c d a b and reversing
  // gives e f g h; the align then joins a b with e f, and the blend joins c d with g h.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w[4];  // w[i % 4] holds schedule words 4i .. 4i+3
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i words;
      if (i < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                 byteSwap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
        __m128i sum = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
        sum = _mm_add_epi32(sum, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        words = _mm_sha256msg2_epu32(sum, w[(i + 3) & 3]);
      }
      w[i & 3] = words;
      const __m128i k = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * i])));
      // The first call uses the low two words of k and leaves the new ABEF in cdgh, while abef now
      // serves as CDGH. The second call uses the high two, moved down by the shuffle, and puts the
      // names right again.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i abef2 = _mm_shuffle_epi32(abef, 0x1B);  // lanes a b e f
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);   // lanes g h c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(abef2, ghcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(ghcd, abef2, 8));
}

bool ProcessorHasShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // Saved now because the second query overwrites ecx. The byte shuffle and align need SSSE3 and
  // the blend needs SSE4.1, so the SHA bit alone is not enough.
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}
#endif

using BlocksFunction = void (*)(Sha256State&, const uint8_t*, size_t);

// Returns null when this build or processor lacks the requested road; the portable one is always
// there.
BlocksFunction RoadFunction(Sha256Road road) {
#ifdef KS2_SHA256_X86
  if (road == Sha256Road::kShaInstructions) {
    return ProcessorHasShaInstructions() ? InstructionBlocks : nullptr;
  }
#else
  if (road == Sha256Road::kShaInstructions) return nullptr;
#endif
  return PortableBlocks;
}

std::atomic<BlocksFunction>& Road() {
  // Chosen once, on first use; initialisation of a function's static is thread-safe.
  static std::atomic<BlocksFunction> road = [] {
    const BlocksFunction fast = RoadFunction(Sha256Road::kShaInstructions);
    return fast != nullptr ? fast : PortableBlocks;
  }();
  return road;
}

void Blocks(Sha256State& state, const uint8_t* data, size_t blocks) {
  // Relaxed order is enough, as the pointer stands for code and publishes no other data.
  Road().load(std::memory_order_relaxed)(state, data, blocks);
}

}  // namespace

bool Sha256RoadAvailable(Sha256Road road) { return RoadFunction(road) != nullptr; }

Sha256Road CurrentSha256Road() {
  return Road().load() == PortableBlocks ? Sha256Road::kPortable : Sha256Road::kShaInstructions;
}

// A refused road leaves the current one in place. The change applies to every hash in the process.
bool UseSha256Road(Sha256Road road) {
  const BlocksFunction function = RoadFunction(road);
  if (function == nullptr) return false;
  Road().store(function);
  return true;
}

void Sha256Block(Sha256State& state, const uint8_t* block) { Blocks(state, block, 1); }

std::string Sha256Hex(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  Sha256State state = kInitialState;
  size_t whole = length / 64;
  Blocks(state, bytes, whole);

  // The tail, the 0x80 marker and the 64-bit bit count fill one or two final blocks.
  uint8_t tail[128] = {};
  const size_t rest = length % 64;
  if (rest != 0) std::memcpy(tail, bytes + whole * 64, rest);
  tail[rest] = 0x80;
  // The marker and length take 9 bytes, so 55 leftover bytes still fit one block and 56 need a
  // second.
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  // Written big-endian from the last byte backwards: for 3 bytes of input, 24 bits puts 0x18 in
  // tail[63].
  for (int i = 0; i < 8; ++i) tail[tailBlocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (i * 8));
  Blocks(state, tail, tailBlocks);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (int i = 0; i < 8; ++i) {
    for (int nibble = 0; nibble < 8; ++nibble) {
      hex[i * 8 + nibble] = kHex[(state[i] >> (28 - nibble * 4)) & 0xF];
    }
  }
  return hex;
}

// Between calls buffer_ holds fewer than 64 bytes. With 10 buffered, 200 more first give 54 to
// fill that block, then 128 as two direct blocks, and 18 stay buffered.
void Sha256::Update(const void* bytes, size_t count) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  bitLength_ += static_cast<uint64_t>(count) * 8;
  if (buffered_ > 0) {
    const size_t take = std::min<size_t>(count, 64 - buffered_);
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    count -= take;
    if (buffered_ < 64) return;
    Blocks(words_, buffer_, 1);
    buffered_ = 0;
  }
  // Whole blocks straight from the input, without copying.
  const size_t whole = count / 64;
  Blocks(words_, data, whole);
  data += whole * 64;
  count -= whole * 64;
  if (count != 0) std::memcpy(buffer_, data, count);
  buffered_ = count;
}

std::string Sha256::FinishHex() {
  // Taken before padding, because Update counts the padding as well.
  const uint64_t bits = bitLength_;
  static const uint8_t kPad[64] = {0x80};
  // Pads to 56 modulo 64, so that the eight length bytes complete the last block. With 3 buffered
  // it adds 53, with 60 it adds 60. The range is 1 to 64 bytes, so the marker always fits and kPad
  // is long enough.
  const size_t padding = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  Update(kPad, padding);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(length, 8);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  // The padding has gone into words_ and nothing resets it, so the object cannot go on to hash
  // more of the same message.
  for (const uint32_t word : words_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xF]);
  }
  return hex;
}

}  // namespace ps2host
