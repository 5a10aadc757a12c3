/*
 * Interprets the VIF command stream, either as runs of DMA data through Feed or word by word
 * through Command. Both share wordsExpected, dataKind and dataIndex, so a command may begin in one
 * call and get its data in later ones. While wordsExpected is above 0, the next word is data for
 * dataKind; at 0 it is a command. Data then goes to the registers, VU micro memory, the UNPACK
 * engine or the DIRECT hooks, and the start commands all end in Start.
 */
#include "ee_devices/vif_stream.h"

#include <algorithm>
#include <cstring>

#include "ee_devices/vif_native.h"
#include "ee_devices/vu.h"

namespace ps2host {

std::atomic<uint32_t> LastZeroUnpackWords{0};

namespace {

constexpr uint64_t kRunLimit = 0x1000000;

// Drops bit 31, so the result is 0 to 127 and fits commandCounts.
uint32_t Code(uint32_t word) { return (word >> 24) & 0x7F; }
uint32_t Immediate(uint32_t word) { return word & 0xFFFF; }
uint32_t Num(uint32_t word) { return (word >> 16) & 0xFF; }

}  // namespace

VifStream::VifStream() = default;
VifStream::~VifStream() = default;

// Called after wordsExpected has counted the piece: a DIRECT whole in one piece goes straight to
// the hook, one in pieces once its last piece is in.
void VifStream::DirectPiece(const uint32_t* words, uint32_t count, uint32_t source) {
  if (directGather.empty()) {
    if (wordsExpected == 0) {
      directBlockHook(words, count, source);
      return;
    }
    // Kept from the first piece only: the hook gets the address where the data began, not where it
    // ended.
    directSource = source;
  }
  directGather.insert(directGather.end(), words, words + count);
  if (wordsExpected > 0) return;
  std::vector<uint32_t> whole;
  whole.swap(directGather);
  if (directBlockHook)
    directBlockHook(whole.data(), static_cast<uint32_t>(whole.size()), directSource);
  whole.clear();
  directGather.swap(whole);  // keeps the capacity for the next one
}

void VifStream::MpgWord(uint32_t word) {
  if (vu == nullptr) return;
  // Wraps at the end of micro memory: with 16384 bytes, byte 16388 lands at 4.
  const uint64_t at = (mpgAddress + 4ull * dataIndex) % vu->microBytes;
  uint32_t old;
  std::memcpy(&old, vu->micro + at, 4);
  if (old == word) return;
  // Recorded UNPACKs are performed before the program changes under them, and the generation then
  // tells the VU that its code is a different one.
  FlushUnpacks();
  std::memcpy(vu->micro + at, &word, 4);
  ++vu->microGeneration;
}

// Compares before it writes: reloading an unchanged program keeps the VU's code caches.
void VifStream::MpgBlock(const uint32_t* words, uint32_t count) {
  const uint64_t size = vu->microBytes;
  uint64_t at = (mpgAddress + 4ull * dataIndex) % size;
  bool changed = false;
  while (count > 0) {
    // Stops at the end of micro memory. With 16384 bytes and at = 16376, the first piece is 2
    // words and the rest goes on at 0.
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, (size - at) / 4));
    const size_t bytes = piece * 4ull;
    if (std::memcmp(vu->micro + at, words, bytes) != 0) {
      // One flush, ahead of the first differing write, is enough for the block.
      if (!changed) FlushUnpacks();
      changed = true;
      std::memcpy(vu->micro + at, words, bytes);
    }
    words += piece;
    count -= piece;
    at = (at + bytes) % size;
  }
  if (changed) ++vu->microGeneration;
}

void VifStream::Command(uint32_t word) {
  if (wordsExpected > 0) {
    // Counted down before the word is used, because DirectPiece takes 0 to mean that this was the
    // last piece.
    --wordsExpected;
    const uint32_t index = dataIndex;
    switch (dataKind) {
      case kDirect:
        if (!directGather.empty()) {
          DirectPiece(&word, 1, 0);
        } else if (directWordHook) {
          directWordHook(word);
        }
        break;
      case kMpg:
        MpgWord(word);
        break;
      case kUnpack:
        if (nativeRecording) {
          RecordWords(&word, 1, false);
        } else {
          UnpackWord(word);
        }
        break;
      case kStmask:
        mask = word;
        break;
      case kStrow:
        row[index % 4] = word;
        break;
      case kStcol:
        col[index % 4] = word;
        break;
      default:
        break;
    }
    dataIndex = index + 1;
    return;
  }

  dataKind = kNone;
  dataIndex = 0;
  const uint32_t code = Code(word);
  const uint32_t immediate = Immediate(word);
  ++commandCounts[code];
  if (code >= 0x60) {
    SetUpUnpack(word);
    return;
  }
  switch (code) {
    case 0x01:  // STCYCL
      cl = immediate & 0xFF;
      wl = (immediate >> 8) & 0xFF;
      break;
    case 0x02:  // OFFSET
      offset = immediate & 0x3FF;
      // OFFSET also restarts double buffering: the next start sees TOP = BASE.
      dbf = 0;
      tops = base;
      break;
    case 0x03:  // BASE
      base = immediate & 0x3FF;
      break;
    case 0x04:  // ITOP
      itops = immediate & 0x3FF;
      break;
    case 0x05:  // STMOD
      mode = immediate & 3;
      break;
    case 0x06:  // MSKPATH3
      if (maskPath3Hook) maskPath3Hook((immediate & 0x8000) != 0);
      break;
    case 0x13:  // FLUSHA
      if (messageHook) messageHook("FLUSHA");
      break;
    case 0x14:  // MSCAL
    case 0x15:  // MSCALF
      Start(immediate * 8);
      break;
    case 0x17:  // MSCNT
      Start(resumeAddress);
      break;
    case 0x20:  // STMASK
      dataKind = kStmask;
      wordsExpected = 1;
      break;
    case 0x30:  // STROW
      dataKind = kStrow;
      wordsExpected = 4;
      break;
    case 0x31:  // STCOL
      dataKind = kStcol;
      wordsExpected = 4;
      break;
    case 0x4A: {  // MPG
      const uint32_t num = Num(word);
      dataKind = kMpg;
      // MPG counts 8-byte instructions and 0 stands for 256, hence 512 words.
      wordsExpected = num == 0 ? 512 : num * 2;
      mpgAddress = immediate * 8;
      break;
    }
    case 0x50:  // DIRECT
    case 0x51:  // DIRECTHL
      dataKind = kDirect;
      // DIRECT counts quadwords and 0 stands for 65536, hence 0x40000 words.
      wordsExpected = immediate == 0 ? 0x40000 : immediate * 4;
      break;
    default:  // NOP, MARK, the flushes and codes without a command: counted only
      break;
  }
}

// Gives the same result as calling Command for each word, but passes on data in spans as long as
// the run and the command allow. The hook, MPG and UNPACK paths keep the counters themselves; the
// other kinds leave that to Command.
void VifStream::Feed(const uint32_t* words, uint32_t count, uint32_t guestAddress) {
  uint32_t i = 0;
  while (i < count) {
    if (wordsExpected > 0) {
      const uint32_t h = std::min(count - i, wordsExpected);
      if (dataKind == kDirect && directBlockHook) {
        wordsExpected -= h;
        dataIndex += h;
        DirectPiece(words + i, h, guestAddress + 4 * i);
      } else if (dataKind == kMpg && vu != nullptr) {
        // Must come before dataIndex moves on, since MpgBlock derives its write address from it.
        MpgBlock(words + i, h);
        wordsExpected -= h;
        dataIndex += h;
      } else if (dataKind == kUnpack) {
        wordsExpected -= h;
        dataIndex += h;
        if (nativeRecording) {
          RecordWords(words + i, h, true);
        } else {
          CurrentSourceAddress.store(guestAddress + 4 * i, std::memory_order_relaxed);
          UnpackWords(words + i, h);
        }
      } else {
        for (uint32_t k = 0; k < h; ++k) Command(words[i + k]);
      }
      i += h;
      continue;
    }
    const uint32_t word = words[i];
    const uint32_t code = Code(word);
    if (code == 0) {
      uint32_t end = i + 1;
      while (end < count && Code(words[end]) == 0) ++end;
      commandCounts[0] += end - i;
      dataKind = kNone;
      dataIndex = 0;
      i = end;
      continue;
    }
    // Taken only if the data word lies in this run too; otherwise Command sets wordsExpected and
    // the next Feed delivers it.
    if (code == 0x20 && i + 2 <= count) {
      ++commandCounts[code];
      dataKind = kStmask;  // as the word-by-word path leaves it
      dataIndex = 1;
      mask = words[i + 1];
      i += 2;
      continue;
    }
    if ((code == 0x30 || code == 0x31) && i + 5 <= count) {
      ++commandCounts[code];
      dataKind = code == 0x30 ? kStrow : kStcol;
      dataIndex = 4;
      std::memcpy(code == 0x30 ? row : col, words + i + 1, 16);
      i += 5;
      continue;
    }
    CurrentSourceAddress.store(guestAddress + 4 * i, std::memory_order_relaxed);
    Command(word);
    ++i;
  }
  // Records may still point into words, which the caller need only keep until this call returns.
  KeepRecordedRuns();
}

void VifStream::BeginRun() {
  if (vif == 1) {
    // With BASE 0x10, OFFSET 0x100 and DBF 0, this start gets TOP 0x10 and leaves TOPS 0x110; the
    // next one gets 0x110 and leaves 0x10.
    top = tops;
    dbf = 1 - dbf;
    tops = dbf == 1 ? base + offset : base;
  }
  itop = itops;
  if (vu != nullptr) {
    vu->top = top;
    vu->itop = itop;
  }
}

void VifStream::Start(uint32_t byteAddress) {
  // The double-buffer registers step even without a VU, so later FLG addresses stay right.
  if (vu == nullptr) {
    BeginRun();
    return;
  }
  if (VifProfileEnabled()) {
    if (!native) native = std::make_unique<VifNativeState>();
    CountVifSegmentStart(*vu, byteAddress, native->unpacksSinceStart, native->wordsSinceStart);
    native->unpacksSinceStart = 0;
    native->wordsSinceStart = 0;
  }
  if (nativeCapable && VifNativeSwitch.load(std::memory_order_relaxed) != 0 &&
      VifNativeMode() != 0) {
    // When this succeeds, the flush, BeginRun and the VU run below are all skipped.
    if (TryNativeSegment(byteAddress)) return;
  }
  // The program must find its UNPACK data in VU memory, and its TOP and ITOP set, before it runs.
  FlushUnpacks();
  BeginRun();
  vu->Start(byteAddress, kRunLimit);
  resumeAddress = vu->tpc;
}

VifStream& Vif0Stream() {
  static VifStream stream;
  return stream;
}

VifStream& Vif1Stream() {
  static VifStream stream;
  stream.nativeCapable = 1;
  return stream;
}

}  // namespace ps2host
