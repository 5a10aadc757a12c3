// The UNPACK engine: packed vector data to VU data-memory quadwords under the write cycle, the
// write mask and the addition modes. Word by word and run by run give the same memory.

#include <algorithm>
#include <cstring>

#include "ee_devices/vif_native.h"
#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"

namespace ps2host {

namespace {

// V4-5 packs four components into 16 bits, so the size formulas below, which assume equal
// components, do not fit it.
constexpr uint32_t kV45 = 0xF;

// Formats 0x3, 0x7 and 0xB name no format: no element size, so they write nothing.
bool ValidFormat(uint32_t format) { return format == kV45 || (format & 3) != 3; }

bool IsV3(uint32_t format) { return (format >> 2) == 2; }

// Format 0x9 (V3-16) gives (4 >> 1) * 3 = 6 bytes. The formats without a meaning give 0, which
// would keep an element loop from advancing, so BeginUnpack marks them as done before any loop
// sees them.
uint32_t ElementBytes(uint32_t format) {
  if (format == kV45) return 2;
  return (4u >> (format & 3)) * ((format >> 2) + 1);
}

// Unlike ElementBytes this is not 0 for the formats without a meaning: 0x3 gives 4 bits.
// SetUpUnpack can thus still work out how many data words to consume for them.
uint32_t ElementBits(uint32_t format) {
  if (format == kV45) return 16;
  return (32u >> (format & 3)) * ((format >> 2) + 1);
}

// The format is a template parameter so that the loops built on this carry no format test per
// element.
template <uint32_t Format>
inline void DecodeAs(const uint8_t* bytes, bool isUnsigned, int32_t out[4]) {
  if constexpr (Format == kV45) {
    uint16_t b;
    std::memcpy(&b, bytes, 2);
    // Three 5-bit fields move to bits 3 to 7 of their lanes and bit 15 becomes 0x80: 0x801F
    // decodes to 0xF8, 0, 0, 0x80.
    out[0] = (b << 3) & 0xF8;
    out[1] = (b >> 2) & 0xF8;
    out[2] = (b >> 7) & 0xF8;
    out[3] = (b >> 8) & 0x80;
    return;
  } else {
    constexpr uint32_t vn = Format >> 2;
    constexpr uint32_t vl = Format & 3;
#pragma GCC unroll 4
    for (uint32_t c = 0; c <= vn; ++c) {
      if constexpr (vl == 0) {
        std::memcpy(&out[c], bytes + 4 * c, 4);
      } else if constexpr (vl == 1) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * c, 2);
        out[c] = isUnsigned ? static_cast<int32_t>(v) : static_cast<int16_t>(v);
      } else {
        const uint8_t v = bytes[c];
        out[c] = isUnsigned ? static_cast<int32_t>(v) : static_cast<int8_t>(v);
      }
    }
    // Lanes without data are filled here: S repeats its value in all four, V2 repeats the pair, V3
    // gets 0 in the fourth. The writers leave that lane of a V3 element alone unless the mask
    // sends ROW or COL there.
    if constexpr (vn == 0) {
      out[1] = out[2] = out[3] = out[0];
    } else if constexpr (vn == 1) {
      out[2] = out[0];
      out[3] = out[1];
    } else if constexpr (vn == 2) {
      out[3] = 0;
    }
  }
}

// Adds as unsigned, so an overflow wraps at 32 bits instead of being undefined.
uint32_t Add(uint32_t a, int32_t b) { return a + static_cast<uint32_t>(b); }

// One lane of a masked write: 0 the element (added to, or also kept in, the row by the mode),
// 1 the row, 2 the column, 3 nothing. A V3 element leaves the fourth lane alone.
inline void WriteLane(uint32_t code, uint32_t i, int32_t element, uint32_t mode, bool v3,
                      uint32_t row[4], uint32_t column, uint32_t* q) {
  switch (code) {
    case 0: {
      uint32_t value = static_cast<uint32_t>(element);
      // Mode 3 falls through as plain data. Mode 2 keeps a running sum: with ROW 10, elements 5
      // and 5 write 15 and 20 and leave ROW at 20.
      if (mode == 1 || mode == 2) value = Add(row[i], element);
      if (mode == 2) row[i] = value;
      if (!(v3 && i == 3)) q[i] = value;
      break;
    }
    case 1:
      q[i] = row[i];
      break;
    case 2:
      q[i] = column;
      break;
    default:
      break;
  }
}

}  // namespace

void VifStream::DecodeElement(const uint8_t* bytes, int32_t out[4]) const {
  const bool u = unpackUnsigned != 0;
  switch (unpackFormat) {
    case 0x0:
      return DecodeAs<0x0>(bytes, u, out);
    case 0x1:
      return DecodeAs<0x1>(bytes, u, out);
    case 0x2:
      return DecodeAs<0x2>(bytes, u, out);
    case 0x4:
      return DecodeAs<0x4>(bytes, u, out);
    case 0x5:
      return DecodeAs<0x5>(bytes, u, out);
    case 0x6:
      return DecodeAs<0x6>(bytes, u, out);
    case 0x8:
      return DecodeAs<0x8>(bytes, u, out);
    case 0x9:
      return DecodeAs<0x9>(bytes, u, out);
    case 0xA:
      return DecodeAs<0xA>(bytes, u, out);
    case 0xC:
      return DecodeAs<0xC>(bytes, u, out);
    case 0xD:
      return DecodeAs<0xD>(bytes, u, out);
    case 0xE:
      return DecodeAs<0xE>(bytes, u, out);
    case 0xF:
      return DecodeAs<0xF>(bytes, u, out);
    default:
      out[0] = out[1] = out[2] = out[3] = 0;
  }
}

// Writes the next quadword of the cycle, from a data element or, with isData false, as a filler
// that has none. It advances unpackDone itself, even without a VU, so that the UNPACK still comes
// to its end.
void VifStream::WriteElement(const int32_t element[4], bool isData) {
  if (unpackDone >= unpackNum) return;
  const uint32_t b = unpackDone++;
  if (vu == nullptr) return;
  uint32_t t;
  if (wl != 0) {
    // When CL is at least WL, each cycle writes WL quadwords and skips CL - WL: with CL 4 and WL
    // 2, write 5 goes to address + 4 * 2 + 1 = 9. With CL below WL the writes are consecutive.
    t = cl < wl ? unpackAddress + b : unpackAddress + cl * (b / wl) + b % wl;
  } else {
    t = unpackAddress + std::max(cl, 1u) * b;
  }
  // The address wraps within data memory here, not when the UNPACK is set up.
  uint32_t* const q =
      reinterpret_cast<uint32_t*>(vu->data + static_cast<uint64_t>(t & vu->dataMask) * 16);
  // The mask has one byte per write of the cycle, and the fourth byte serves every later write as
  // well.
  const uint32_t r = wl == 0 ? 0 : std::min(b % wl, 3u);
  const bool v3 = IsV3(unpackFormat);
  if (isData && !unpackMasked && mode == 0) {
    q[0] = static_cast<uint32_t>(element[0]);
    q[1] = static_cast<uint32_t>(element[1]);
    q[2] = static_cast<uint32_t>(element[2]);
    if (!v3) q[3] = static_cast<uint32_t>(element[3]);
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t code = unpackMasked ? (mask >> (8 * r + 2 * i)) & 3 : (isData ? 0 : 1);
    // A filler has no element, so "data" lanes take ROW instead. Code 0 thus never reaches
    // WriteLane for fillers, and difference mode does not change ROW on them.
    if (!isData && code == 0) code = 1;
    WriteLane(code, i, element[i], mode, v3, row, col[r], q);
  }
}

void VifStream::FillElements() {
  // Past this test WL is above CL and so not 0, which the remainder below needs. With CL 1 and WL
  // 4, each data element is followed by three fillers.
  if (cl >= wl) return;
  static constexpr int32_t kNoData[4] = {};
  while (unpackDone < unpackNum && unpackDone % wl >= cl) WriteElement(kNoData, false);
}

void VifStream::BeginUnpack(uint32_t commandWord, uint32_t topsValue) {
  const uint32_t immediate = commandWord & 0xFFFF;
  const uint32_t num = (commandWord >> 16) & 0xFF;
  unpackFormat = (commandWord >> 24) & 0xF;
  unpackMasked = (commandWord >> 28) & 1;
  unpackUnsigned = (immediate >> 14) & 1;
  unpackAddress = immediate & 0x3FF;
  // The sum may exceed the 10-bit address range; the writers mask it.
  if ((immediate & 0x8000) != 0 && vif == 1) unpackAddress += topsValue;
  unpackNum = num == 0 ? 256 : num;
  unpackDone = 0;
  partialLength = 0;
  nativeRecording = 0;
  if (!ValidFormat(unpackFormat)) {
    // UnpackWord and UnpackWords return at once when all writes are done.
    unpackDone = unpackNum;  // its data words are consumed and dropped
    return;
  }
  // With CL 0 and WL above 0 there is no data at all, so every write has to happen here; no data
  // word will come to trigger it.
  FillElements();
}

void VifStream::SetUpUnpack(uint32_t word) {
  const uint32_t immediate = word & 0xFFFF;
  const uint32_t format = (word >> 24) & 0xF;
  const uint32_t rawNum = (word >> 16) & 0xFF;
  const uint32_t num = rawNum == 0 ? 256 : rawNum;
  // Fillers take no data. With CL 1, WL 4 and NUM 10, two whole cycles and a rest of 2 need 2 +
  // min(2, 1) = 3 elements; in V4-32 that is 12 words.
  const uint32_t elements = cl < wl ? cl * (num / wl) + std::min(num % wl, cl) : num;
  const uint32_t dataWords = (elements * ElementBits(format) + 31) >> 5;
  // Tests the address and FLG but not bit 14, the unsigned flag.
  if ((immediate & 0x83FF) == 0) LastZeroUnpackWords.store(dataWords, std::memory_order_relaxed);
  if (VifProfileEnabled()) {
    CountUnpackFormat(format, num, dataWords);
    if (!native) native = std::make_unique<VifNativeState>();
    ++native->unpacksSinceStart;
    native->wordsSinceStart += dataWords;
  }
  dataKind = kUnpack;
  // Set before RecordUnpack, because a recorded UNPACK returns early and its data words must still
  // be consumed as data.
  wordsExpected = dataWords;
  if (RecordUnpack(word, dataWords)) return;
  BeginUnpack(word, tops);
}

void VifStream::UnpackWord(uint32_t word) {
  if (unpackDone >= unpackNum) return;
  // Fewer bytes than one element are left over between calls, at most 12, so with the new word
  // partial holds no more than 16 of its 24.
  std::memcpy(partial + partialLength, &word, 4);
  partialLength += 4;
  const uint32_t size = ElementBytes(unpackFormat);
  uint32_t used = 0;
  while (partialLength - used >= size && unpackDone < unpackNum) {
    int32_t element[4];
    DecodeElement(partial + used, element);
    WriteElement(element, true);
    FillElements();
    used += size;
  }
  // Once the last element is written, the remaining bytes are padding up to the word boundary and
  // are dropped.
  if (unpackDone < unpackNum) {
    std::memmove(partial, partial + used, partialLength - used);
    partialLength = static_cast<uint8_t>(partialLength - used);
  } else {
    partialLength = 0;
  }
}

uint32_t VifStream::UnpackElements(const uint8_t* bytes, uint32_t length) {
  const uint32_t size = ElementBytes(unpackFormat);
  uint32_t used = 0;
  while (length - used >= size && unpackDone < unpackNum) {
    int32_t element[4];
    DecodeElement(bytes + used, element);
    WriteElement(element, true);
    FillElements();
    used += size;
  }
  return used;
}

// Works in three steps: finish an element split by the previous run, convert the whole elements in
// place, then keep the incomplete tail in partial for the next call.
void VifStream::UnpackWords(const uint32_t* words, uint32_t count) {
  if (unpackDone >= unpackNum) return;
  if (VifScalar()) {
    for (uint32_t i = 0; i < count; ++i) UnpackWord(words[i]);
    return;
  }
  // Goes word by word until an element ends on a word boundary. For V3-16 with 4 bytes kept, the
  // next word completes one element and leaves 2 bytes, and the word after that clears them.
  uint32_t i = 0;
  while (partialLength > 0 && i < count && unpackDone < unpackNum) UnpackWord(words[i++]);
  if (i == count || unpackDone >= unpackNum) return;
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(words + i);
  const uint32_t length = (count - i) * 4;
  uint32_t used = 0;
  // UnpackBulk handles neither fillers nor WL 0, by which CycleTarget would divide, and its
  // function table has no entry for an invalid format.
  if (vu != nullptr && wl >= 1 && wl <= cl && ValidFormat(unpackFormat)) {
    used = UnpackBulk(bytes, length);
  }
  // Does all the work for the cycles that UnpackBulk was not given; after it, no whole element is
  // left to do.
  used += UnpackElements(bytes + used, length - used);
  if (unpackDone < unpackNum) {
    partialLength = static_cast<uint8_t>(length - used);
    std::memcpy(partial, bytes + used, partialLength);
  }
}

namespace {

// The write position of a skipping cycle (1 <= WL <= CL), advanced one element at a time.
struct CycleTarget {
  uint32_t target;
  uint32_t column;
  uint32_t cl;
  uint32_t wl;

  // Can start in the middle of a cycle, as when an UNPACK continues in a new run: done gives both
  // the cycle and the column in it.
  CycleTarget(uint32_t address, uint32_t done, uint32_t cycle, uint32_t write)
      : target(address + cycle * (done / write) + done % write),
        column(done % write),
        cl(cycle),
        wl(write) {}

  void Next() {
    if (++column == wl) {
      column = 0;
      // Moves from the last write of a cycle to the first of the next: with CL 4 and WL 2, offset
      // 1 steps by 3 to 4.
      target += cl - wl + 1;
    } else {
      ++target;
    }
  }
};

// Data components with ROW added in offset mode; w from ROW[3] under the mask 0x40404040.
template <uint32_t Format>
uint32_t ConvertLoop(const uint8_t* bytes, uint32_t length, bool isUnsigned, bool offset,
                     bool wFromRow, const uint32_t row[4], uint32_t address, uint32_t* done,
                     uint32_t num, uint32_t cl, uint32_t wl, uint8_t* data, uint32_t dataMask) {
  constexpr uint32_t size = Format == kV45 ? 2 : (4u >> (Format & 3)) * ((Format >> 2) + 1);
  constexpr bool v3 = (Format >> 2) == 2;
  CycleTarget at(address, *done, cl, wl);
  uint32_t used = 0;
  uint32_t d = *done;
  // Without offset mode the addends are 0, so one loop serves both modes. ROW itself is never
  // changed here.
  const uint32_t add[4] = {offset ? row[0] : 0, offset ? row[1] : 0, offset ? row[2] : 0,
                           offset ? row[3] : 0};
  for (; length - used >= size && d < num; used += size, ++d, at.Next()) {
    int32_t e[4];
    DecodeAs<Format>(bytes + used, isUnsigned, e);
    uint32_t* const q =
        reinterpret_cast<uint32_t*>(data + static_cast<uint64_t>(at.target & dataMask) * 16);
    q[0] = Add(add[0], e[0]);
    q[1] = Add(add[1], e[1]);
    q[2] = Add(add[2], e[2]);
    // ROW[3] is written as it is, without the element added, and for V3 too, whose fourth lane
    // otherwise keeps its old content.
    if (wFromRow) {
      q[3] = row[3];
    } else if (!v3) {
      q[3] = Add(add[3], e[3]);
    }
  }
  *done = d;
  return used;
}

using ConvertFunction = uint32_t (*)(const uint8_t*, uint32_t, bool, bool, bool, const uint32_t*,
                                     uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, uint8_t*,
                                     uint32_t);

constexpr ConvertFunction kConvertLoops[16] = {
    ConvertLoop<0x0>, ConvertLoop<0x1>, ConvertLoop<0x2>, nullptr,
    ConvertLoop<0x4>, ConvertLoop<0x5>, ConvertLoop<0x6>, nullptr,
    ConvertLoop<0x8>, ConvertLoop<0x9>, ConvertLoop<0xA>, nullptr,
    ConvertLoop<0xC>, ConvertLoop<0xD>, ConvertLoop<0xE>, ConvertLoop<0xF>,
};

}  // namespace

// Picks the fastest way that gives the memory WriteElement would: a plain copy, a conversion loop
// for unmasked data or a fourth lane from ROW, or the general lane loop. Returns the bytes used
// and advances unpackDone.
uint32_t VifStream::UnpackBulk(const uint8_t* bytes, uint32_t length) {
  uint32_t used = 0;
  if (unpackFormat == 0xC && !unpackMasked && mode == 0 && cl == wl) {
    const uint32_t quadwords = vu->dataMask + 1;
    while (length - used >= 16 && unpackDone < unpackNum) {
      const uint32_t t = (unpackAddress + unpackDone) & vu->dataMask;
      // Limited by the data, the writes left and the end of data memory. With 1024 quadwords, t =
      // 1022 and 5 elements, it copies 2, then 3 at address 0.
      const uint32_t k = std::min({(length - used) / 16, unpackNum - unpackDone, quadwords - t});
      std::memcpy(vu->data + static_cast<uint64_t>(t) * 16, bytes + used, k * 16ull);
      unpackDone += k;
      used += k * 16;
    }
    return used;
  }
  // 0x40 in a mask byte means data in the first three lanes and ROW in the fourth. With WL 1 the
  // column stays 0, so only the lowest byte counts.
  const bool plainMask =
      !unpackMasked || (wl != 1 && mask == 0x40404040) || (wl == 1 && (mask & 0xFF) == 0x40);
  // Difference mode is kept out because each element changes the ROW that the next one uses.
  if ((mode == 0 || mode == 1) && plainMask) {
    return kConvertLoops[unpackFormat](bytes, length, unpackUnsigned != 0, mode == 1,
                                       unpackMasked != 0, row, unpackAddress, &unpackDone,
                                       unpackNum, cl, wl, vu->data, vu->dataMask);
  }
  // Every other mask and mode: the 16 codes split once, each element by the WriteElement rules.
  uint8_t codes[4][4];
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t i = 0; i < 4; ++i) codes[r][i] = unpackMasked ? (mask >> (8 * r + 2 * i)) & 3 : 0;
  }
  const uint32_t size = ElementBytes(unpackFormat);
  const bool v3 = IsV3(unpackFormat);
  CycleTarget at(unpackAddress, unpackDone, cl, wl);
  for (; length - used >= size && unpackDone < unpackNum; used += size, ++unpackDone, at.Next()) {
    int32_t e[4];
    DecodeElement(bytes + used, e);
    uint32_t* const q = reinterpret_cast<uint32_t*>(
        vu->data + static_cast<uint64_t>(at.target & vu->dataMask) * 16);
    // Same limit as in WriteElement: columns past the fourth share its mask byte and COL value.
    const uint32_t r = std::min(at.column, 3u);
    for (uint32_t i = 0; i < 4; ++i) {
      WriteLane(codes[r][i], i, e[i], mode, v3, row, col[r], q);
    }
  }
  return used;
}

// Registers are swapped in and back, but the progress fields that BeginUnpack resets are not:
// unpackDone, partial and nativeRecording keep what this UNPACK leaves. Call it only when no other
// UNPACK still needs them.
void VifStream::UnpackRun(uint32_t commandWord, const uint32_t* data, uint32_t words,
                          uint32_t runCl, uint32_t runWl, uint32_t runMode, uint32_t runMask,
                          const uint32_t runRow[4], const uint32_t runCol[4], uint32_t runTops) {
  const uint32_t savedCl = cl, savedWl = wl, savedMode = mode, savedMask = mask, savedTops = tops;
  uint32_t savedRow[4], savedCol[4];
  std::memcpy(savedRow, row, sizeof row);
  std::memcpy(savedCol, col, sizeof col);
  cl = runCl;
  wl = runWl;
  mode = runMode;
  mask = runMask;
  tops = runTops;
  std::memcpy(row, runRow, sizeof row);
  std::memcpy(col, runCol, sizeof col);
  BeginUnpack(commandWord, runTops);
  UnpackWords(data, words);
  cl = savedCl;
  wl = savedWl;
  mode = savedMode;
  mask = savedMask;
  tops = savedTops;
  std::memcpy(col, savedCol, sizeof col);
  // In difference mode the sums in ROW are a result of the UNPACK, so they stay.
  if (runMode != 2) std::memcpy(row, savedRow, sizeof row);
}

}  // namespace ps2host
