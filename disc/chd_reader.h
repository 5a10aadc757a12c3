#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd_codec.h"

namespace ps2host {

enum class ChdError {
  kNone,
  kNotChd,
  kUnsupportedVersion,
  kInvalidHeader,
  kRequiresParent,
  kUnsupportedCodec,
  kInvalidMap,
  kReadError,
  kDecompressionError,
  kHunkOutOfRange,
  kMetadataNotFound,
  kNotOpen,
};

// A short English description for messages.
const char* ChdErrorText(ChdError error);

// The parts of a version 5 CHD header that reading needs.
struct ChdHeader {
  uint32_t version = 0;
  std::array<uint32_t, 4> compressors{};
  uint64_t logicalBytes = 0;
  uint64_t mapOffset = 0;
  uint64_t metaOffset = 0;
  uint32_t hunkBytes = 0;
  uint32_t unitBytes = 0;
  uint32_t hunkCount = 0;
  std::array<uint8_t, 20> parentSha1{};
};

// Metadata tags of CD images.
inline constexpr uint32_t kChdMetaCdTrack2 = ChdCodecTag("CHT2");
inline constexpr uint32_t kChdMetaCdTrack = ChdCodecTag("CHTR");
inline constexpr uint32_t kChdMetaCdBinary = ChdCodecTag("CHCD");

// Reads version 5 CHD files (compressed or not) without a parent. The file stays owned by the
// caller and must outlive the reader's open state. Not thread-safe: callers serialise reads.
class ChdReader {
 public:
  ChdReader();
  ~ChdReader();
  ChdReader(const ChdReader&) = delete;
  ChdReader& operator=(const ChdReader&) = delete;

  ChdError Open(std::FILE* file);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  const ChdHeader& Header() const { return header_; }

  // The bytes of the index-th metadata entry with this tag.
  ChdError GetMetadata(uint32_t tag, uint32_t index, std::string& out) const;

  // One hunk's bytes (header hunk size) into out.
  ChdError ReadHunk(uint32_t hunk, uint8_t* out);

  // CD frames whose sync and ECC were rebuilt so far.
  uint64_t RegeneratedFrames() const;

 private:
  struct MapEntry {
    uint64_t offset;
    uint32_t length;
    uint16_t crc;
    uint8_t type;
  };

  ChdError ParseHeader(const uint8_t* raw);
  ChdError ReadCompressedMap();
  ChdError ReadUncompressedMap();

  std::FILE* file_ = nullptr;
  uint64_t fileLength_ = 0;
  ChdHeader header_;
  std::vector<MapEntry> map_;
  std::array<std::unique_ptr<ChdCodec>, 4> codecs_;
  std::vector<uint8_t> compressed_;
};

}  // namespace ps2host
