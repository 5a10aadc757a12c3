/*
 * Opens a version 5 CHD and turns hunk numbers into decompressed bytes. Open checks the header,
 * has ParseHeader create a codec for each compressor tag in use, then fills map_ through one of
 * two map readers, chosen by whether the first tag is zero. ReadHunk afterwards works from map_,
 * codecs_ and the file, and relies on the checks made while a compressed map was read. GetMetadata
 * walks a separate linked list in the file. A failed Open ends in the closed state, and Close
 * leaves the file itself open for its owner.
 */
#include "disc/chd_reader.h"

#include <algorithm>
#include <cstring>

#include "disc/chd_bit_reader.h"
#include "disc/chd_huffman.h"
#include "disc/file_seek.h"

namespace ps2host {
namespace {

constexpr size_t kHeaderV5Size = 124;
constexpr size_t kMapHeaderSize = 16;
// One map entry in the form its checksum covers: 1 byte of kind, 3 of length, 6 of offset and 2 of
// CRC.
constexpr size_t kMapEntrySize = 12;
constexpr uint32_t kMaxHunkBytes = 16u << 20;
// Bounds the map allocation a damaged header can ask for (16 M hunks cover any DVD).
constexpr uint64_t kMaxHunkCount = uint64_t{1} << 24;
// Ends the walk through a metadata list whose links form a loop.
constexpr uint32_t kMaxMetadataEntries = 65536;
// The most hunks one bit of a compressed map can stand for: every code takes a bit at least, and
// the longest run (three codes) covers 274 hunks.
constexpr uint64_t kMaxHunksPerMapBit = 92;

// Hunk kinds of the compressed map.
enum : uint8_t {
  // Kinds 0 to 3 double as indexes into codecs_, so their values must match the order of the
  // header's compressor tags.
  kCodec0 = 0,
  kCodec3 = 3,
  kUncompressed = 4,
  kSelf = 5,
  kParent = 6,
  kRleSmall = 7,
  kRleLarge = 8,
  kSelf0 = 9,
  kSelf1 = 10,
  kParentSelf = 11,
  kParent0 = 12,
  kParent1 = 13,
  kZeroHunk = 0xFF,  // our own mark: a hunk an uncompressed CHD never wrote
};

// Reads a big-endian number of up to 8 bytes; 01 02 03 gives 0x010203.
uint64_t Big(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Writes the low bytes of value, last byte first, so higher bytes that do not fit are dropped.
void PutBig(uint64_t value, int bytes, uint8_t* p) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// CRC-16/CCITT (polynomial 0x1021, initial value 0xFFFF) of hunks and of the map.
uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF) {
  static const auto kTable = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      }
      table[i] = crc;
    }
    return table;
  }();
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

}  // namespace

const char* ChdErrorText(ChdError error) {
  switch (error) {
    case ChdError::kNone:
      return "no error";
    case ChdError::kNotChd:
      return "not a CHD file";
    case ChdError::kUnsupportedVersion:
      return "unsupported CHD version (only version 5 is read)";
    case ChdError::kInvalidHeader:
      return "invalid CHD header";
    case ChdError::kRequiresParent:
      return "the CHD needs a parent CHD, which is not supported";
    case ChdError::kUnsupportedCodec:
      return "the CHD uses an unsupported compression codec";
    case ChdError::kInvalidMap:
      return "invalid CHD hunk map";
    case ChdError::kReadError:
      return "read error in the CHD file";
    case ChdError::kDecompressionError:
      return "CHD hunk failed to decompress or its checksum differs";
    case ChdError::kHunkOutOfRange:
      return "CHD hunk out of range";
    case ChdError::kMetadataNotFound:
      return "CHD metadata not found";
    case ChdError::kNotOpen:
      return "CHD not open";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "unknown CHD error";
}

ChdReader::ChdReader() = default;
ChdReader::~ChdReader() = default;

ChdError ChdReader::Open(std::FILE* file) {
  Close();
  const int64_t length = FileLength(file);
  if (length < 0) return ChdError::kReadError;
  uint8_t raw[kHeaderV5Size] = {};
  // The first 16 bytes hold the signature, header length and version. They are read alone so that
  // a file of another version is reported as such even when it is too short for a version 5
  // header.
  if (static_cast<uint64_t>(length) < 16 || !ReadFileAt(file, 0, raw, 16)) {
    return ChdError::kNotChd;
  }
  if (std::memcmp(raw, "MComprHD", 8) != 0) return ChdError::kNotChd;
  if (Big(raw + 12, 4) != 5) return ChdError::kUnsupportedVersion;
  if (Big(raw + 8, 4) != kHeaderV5Size || static_cast<uint64_t>(length) < kHeaderV5Size ||
      !ReadFileAt(file, 0, raw, kHeaderV5Size)) {
    return ChdError::kInvalidHeader;
  }
  // Set before the parsing steps because the map readers use both members. From here on a failure
  // must go through Close, or IsOpen would report a half-read file as open.
  file_ = file;
  fileLength_ = static_cast<uint64_t>(length);
  ChdError error = ParseHeader(raw);
  if (error == ChdError::kNone) {
    error = header_.compressors[0] == 0 ? ReadUncompressedMap() : ReadCompressedMap();
  }
  if (error != ChdError::kNone) Close();
  return error;
}

ChdError ChdReader::ParseHeader(const uint8_t* raw) {
  header_.version = 5;
  for (int i = 0; i < 4; ++i)
    header_.compressors[i] = static_cast<uint32_t>(Big(raw + 16 + 4 * i, 4));
  header_.logicalBytes = Big(raw + 32, 8);
  header_.mapOffset = Big(raw + 40, 8);
  header_.metaOffset = Big(raw + 48, 8);
  header_.hunkBytes = static_cast<uint32_t>(Big(raw + 56, 4));
  header_.unitBytes = static_cast<uint32_t>(Big(raw + 60, 4));
  std::memcpy(header_.parentSha1.data(), raw + 104, 20);
  if (std::any_of(header_.parentSha1.begin(), header_.parentSha1.end(),
                  [](uint8_t b) { return b != 0; })) {
    return ChdError::kRequiresParent;
  }
  if (header_.hunkBytes == 0 || header_.hunkBytes > kMaxHunkBytes || header_.unitBytes == 0) {
    return ChdError::kInvalidHeader;
  }
  // Rounds up so that a partial last hunk counts: 100000 bytes in hunks of 19584 make 6 hunks, the
  // last only partly used.
  const uint64_t hunks = (header_.logicalBytes + header_.hunkBytes - 1) / header_.hunkBytes;
  if (hunks > kMaxHunkCount) return ChdError::kInvalidHeader;
  header_.hunkCount = static_cast<uint32_t>(hunks);
  for (int i = 0; i < 4; ++i) {
    // A zero tag leaves its slot null; ReadCompressedMap refuses a map that uses such a slot.
    if (header_.compressors[i] == 0) continue;
    codecs_[i] = MakeChdCodec(header_.compressors[i], header_.hunkBytes);
    if (!codecs_[i]) return ChdError::kUnsupportedCodec;
  }
  return ChdError::kNone;
}

ChdError ChdReader::ReadUncompressedMap() {
  const uint64_t mapBytes = uint64_t{header_.hunkCount} * 4;
  // Compared by subtraction, after the offset is known to lie within the file, so that a huge
  // offset cannot wrap the sum.
  if (header_.mapOffset > fileLength_ || mapBytes > fileLength_ - header_.mapOffset) {
    return ChdError::kInvalidMap;
  }
  std::vector<uint8_t> raw(mapBytes);
  if (!ReadFileAt(file_, header_.mapOffset, raw.data(), raw.size())) return ChdError::kReadError;
  map_.resize(header_.hunkCount);
  for (uint32_t hunk = 0; hunk < header_.hunkCount; ++hunk) {
    // Entries count in whole hunks, not bytes: block 3 with 4096-byte hunks lies at offset 12288.
    const uint64_t block = Big(&raw[size_t{hunk} * 4], 4);
    // Block 0 is the header's place, so it marks a hunk never written: zeros.
    map_[hunk] = {block * header_.hunkBytes, header_.hunkBytes, 0,
                  block == 0 ? kZeroHunk : kUncompressed};
  }
  return ChdError::kNone;
}

ChdError ChdReader::ReadCompressedMap() {
  uint8_t mapHeader[kMapHeaderSize];
  if (header_.mapOffset > fileLength_ || kMapHeaderSize > fileLength_ - header_.mapOffset) {
    return ChdError::kInvalidMap;
  }
  if (!ReadFileAt(file_, header_.mapOffset, mapHeader, kMapHeaderSize)) {
    return ChdError::kReadError;
  }
  const uint32_t mapBytes = static_cast<uint32_t>(Big(mapHeader, 4));
  // Where the first stored hunk lies. Stored hunks follow one another in map order, so the map
  // gives only lengths and each offset is the sum of those before it.
  uint64_t offset = Big(mapHeader + 4, 6);
  const uint16_t mapCrc = static_cast<uint16_t>(Big(mapHeader + 10, 2));
  const int lengthBits = mapHeader[12];
  const int selfBits = mapHeader[13];
  const int parentBits = mapHeader[14];
  if (lengthBits > 32 || selfBits > 32 || parentBits > 32 ||
      mapBytes > fileLength_ - header_.mapOffset - kMapHeaderSize) {
    return ChdError::kInvalidMap;
  }
  // Nothing is allocated for hunks before the map's own bytes could describe that many.
  const uint32_t hunks = header_.hunkCount;
  // A one-byte map could describe at most 8 * 92 = 736 hunks, so a header claiming more is refused
  // here.
  if (hunks > uint64_t{mapBytes} * 8 * kMaxHunksPerMapBit) return ChdError::kInvalidMap;
  std::vector<uint8_t> packed(mapBytes);
  if (!ReadFileAt(file_, header_.mapOffset + kMapHeaderSize, packed.data(), packed.size())) {
    return ChdError::kReadError;
  }

  // First pass: the kind of every hunk, Huffman coded with runs of the previous kind.
  ChdBitReader bits(packed.data(), packed.size());
  // Both passes draw on the same bit reader: the code lengths come first, then the kinds, then the
  // fields of the second pass. Neither pass can be skipped or reordered.
  ChdHuffmanDecoder decoder(16, 8);
  if (!decoder.ImportTreeRle(bits)) return ChdError::kInvalidMap;
  std::vector<uint8_t> kinds(hunks, 0);
  uint32_t repeat = 0;
  // A run code that comes before any plain kind repeats kind 0.
  uint8_t lastKind = 0;
  // The overflow test matters because a lookup beyond the last byte could still match a code.
  const auto decode = [&](uint32_t* symbol) {
    return decoder.DecodeOneChecked(bits, symbol) && !bits.Overflowed();
  };
  for (uint32_t hunk = 0; hunk < hunks; ++hunk) {
    if (repeat > 0) {
      kinds[hunk] = lastKind;
      --repeat;
      continue;
    }
    uint32_t kind = 0;
    if (!decode(&kind)) return ChdError::kInvalidMap;
    if (kind == kRleSmall) {
      kinds[hunk] = lastKind;
      uint32_t count = 0;
      if (!decode(&count)) return ChdError::kInvalidMap;
      // The current hunk is already set, so this counts the further ones: a count of 5 covers 8
      // hunks in all, and the largest, 15, covers 18.
      repeat = 2 + count;
    } else if (kind == kRleLarge) {
      kinds[hunk] = lastKind;
      uint32_t high = 0;
      uint32_t low = 0;
      if (!decode(&high) || !decode(&low)) return ChdError::kInvalidMap;
      // Carries on where the small run stops: high 0 and low 0 cover 19 hunks, high 1 and low 2
      // cover 37. A run longer than the remaining hunks is cut off by the loop.
      repeat = 2 + 16 + (high << 4) + low;
    } else {
      lastKind = static_cast<uint8_t>(kind);
      kinds[hunk] = lastKind;
    }
  }

  // Second pass: lengths, offsets and checksums, with the relative kinds made absolute. The map's
  // checksum covers the 12-byte entries in hunk order, so it is taken as they are made.
  map_.resize(hunks);
  uint64_t lastSelf = 0;
  uint16_t crcOfMap = 0xFFFF;
  for (uint32_t hunk = 0; hunk < hunks; ++hunk) {
    uint8_t entry[kMapEntrySize] = {kinds[hunk]};
    // Taken before the switch advances offset. With a first offset of 124 and lengths 500 and 300,
    // the hunks start at 124 and 624, and the next one at 924.
    uint64_t hunkOffset = offset;
    uint32_t length = 0;
    uint16_t crc = 0;
    switch (entry[0]) {
      case 0:
      case 1:
      case 2:
      case 3:
        length = bits.Read(lengthBits);
        offset += length;
        crc = static_cast<uint16_t>(bits.Read(16));
        break;
      case kUncompressed:
        length = header_.hunkBytes;
        offset += length;
        crc = static_cast<uint16_t>(bits.Read(16));
        break;
      case kSelf:
        // For a copy the offset is a hunk number, not a file position. It stores no data, so the
        // running offset stays put.
        hunkOffset = lastSelf = bits.Read(selfBits);
        break;
      case kSelf1:
        // Names the hunk after the last one copied: a repeat of hunks 10, 11 and 12 can be coded
        // as kSelf with 10, then kSelf1 twice.
        ++lastSelf;
        [[fallthrough]];
      case kSelf0:
        // Rewritten before the checksum is taken, which covers the absolute form, and so that
        // ReadHunk has a single copy kind to handle.
        entry[0] = kSelf;
        hunkOffset = lastSelf;
        break;
      case kParent:
      case kParentSelf:
      case kParent0:
      case kParent1:
        return ChdError::kRequiresParent;
      default:
        return ChdError::kInvalidMap;
    }
    // One test after the switch covers whichever fields this kind has read.
    if (bits.Overflowed()) return ChdError::kInvalidMap;
    PutBig(length, 3, entry + 1);
    PutBig(hunkOffset, 6, entry + 4);
    PutBig(crc, 2, entry + 10);
    crcOfMap = Crc16(entry, sizeof entry, crcOfMap);
    map_[hunk] = {hunkOffset, length, crc, entry[0]};
  }
  if (crcOfMap != mapCrc) return ChdError::kInvalidMap;

  // ReadHunk follows copies and uses codecs_ without tests of its own, so each entry is checked
  // here first.
  for (uint32_t hunk = 0; hunk < hunks; ++hunk) {
    const MapEntry& entry = map_[hunk];
    if (entry.type == kSelf) {
      // Copies name earlier hunks only, which keeps every chain finite.
      if (entry.offset >= hunk) return ChdError::kInvalidMap;
      continue;
    }
    // A kind may name a slot whose header tag was zero; ReadHunk would then call through a null
    // codec.
    if (entry.type <= kCodec3 && !codecs_[entry.type]) return ChdError::kUnsupportedCodec;
    if (entry.offset > fileLength_ || entry.length > fileLength_ - entry.offset) {
      return ChdError::kInvalidMap;
    }
  }
  return ChdError::kNone;
}

// Also the reset at the start of Open, so it must work on a closed reader. Dropping the codecs
// sets the count from RegeneratedFrames back to zero.
void ChdReader::Close() {
  file_ = nullptr;
  fileLength_ = 0;
  header_ = ChdHeader{};
  map_.clear();
  map_.shrink_to_fit();
  for (auto& codec : codecs_) codec.reset();
  compressed_.clear();
}

ChdError ChdReader::GetMetadata(uint32_t tag, uint32_t index, std::string& out) const {
  if (!IsOpen()) return ChdError::kNotOpen;
  uint64_t offset = header_.metaOffset;
  // Each entry holds a 4-byte tag, a byte that is skipped, a 3-byte length and the 8-byte offset
  // of the next entry, with the data behind it. An offset of 0 ends the list.
  for (uint32_t visited = 0; offset != 0 && visited < kMaxMetadataEntries; ++visited) {
    uint8_t entry[16];
    if (offset > fileLength_ || sizeof(entry) > fileLength_ - offset ||
        !ReadFileAt(file_, offset, entry, sizeof(entry))) {
      return ChdError::kMetadataNotFound;
    }
    const uint32_t entryTag = static_cast<uint32_t>(Big(entry, 4));
    const uint32_t length = static_cast<uint32_t>(Big(entry + 5, 3));
    // The index counts down only on entries whose tag matches: with tags CHT2, CHCD, CHT2, index 1
    // of CHT2 is the third entry.
    if (entryTag == tag && index-- == 0) {
      // Cannot wrap, because the test above has shown that the 16-byte entry fits in the file.
      if (length > fileLength_ - offset - sizeof(entry)) return ChdError::kReadError;
      out.assign(length, '\0');
      if (length != 0 && !ReadFileAt(file_, offset + sizeof(entry), out.data(), length)) {
        return ChdError::kReadError;
      }
      return ChdError::kNone;
    }
    offset = Big(entry + 8, 8);
  }
  return ChdError::kMetadataNotFound;
}

// Writes a full hunkBytes even for a last hunk that the logical size only partly fills, so out
// must have that room. After a failure out may hold partial data.
ChdError ChdReader::ReadHunk(uint32_t hunk, uint8_t* out) {
  if (!IsOpen()) return ChdError::kNotOpen;
  if (hunk >= header_.hunkCount) return ChdError::kHunkOutOfRange;
  const MapEntry* entry = &map_[hunk];
  while (entry->type == kSelf) entry = &map_[entry->offset];
  const uint32_t hunkBytes = header_.hunkBytes;
  switch (entry->type) {
    case kZeroHunk:
      std::memset(out, 0, hunkBytes);
      return ChdError::kNone;
    case kUncompressed:
      if (!ReadFileAt(file_, entry->offset, out, hunkBytes)) return ChdError::kReadError;
      // Uncompressed CHDs carry no per-hunk checksum.
      if (header_.compressors[0] != 0 && Crc16(out, hunkBytes) != entry->crc) {
        return ChdError::kDecompressionError;
      }
      return ChdError::kNone;
    default:
      break;
  }
  // The buffer is kept between calls to save allocations, which is one reason why two reads must
  // not overlap.
  compressed_.resize(entry->length);
  if (!ReadFileAt(file_, entry->offset, compressed_.data(), entry->length)) {
    return ChdError::kReadError;
  }
  // The checksum is that of the decompressed bytes, so it also catches a codec that succeeds with
  // wrong output.
  if (!codecs_[entry->type]->Decompress(compressed_.data(), entry->length, out, hunkBytes) ||
      Crc16(out, hunkBytes) != entry->crc) {
    return ChdError::kDecompressionError;
  }
  return ChdError::kNone;
}

uint64_t ChdReader::RegeneratedFrames() const {
  uint64_t total = 0;
  for (const auto& codec : codecs_) {
    if (codec) total += codec->RegeneratedFrames();
  }
  return total;
}

}  // namespace ps2host
