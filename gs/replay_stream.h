#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ps2host::gs {

// The head of a "GSRP1" stream: the magic, then the 0x400000 bytes of local memory.
inline constexpr size_t kReplayMagicBytes = 5;
inline constexpr size_t kReplayHeadBytes = kReplayMagicBytes + 0x400000;

// One record of a stream. words holds the 'W', 'N' or 'M' words (a copy: the file's words are
// not aligned).
struct ReplayRecord {
  char kind = 0;
  size_t offset = 0;   // of the kind byte in the stream
  uint32_t id = 0;     // 'R' register id, 'P' address
  uint64_t value = 0;  // 'R' and 'P' value, 'M' mesh key
  int path = 0;        // 'W'
  std::vector<uint32_t> words;
};

// Reads a stream held in memory. Every size is checked against the end before it is read, and a
// 'W' names one of the three GIF paths, so a damaged file ends as a bad record and never reads
// past the buffer or selects a path state that does not exist.
class ReplayStream final {
 public:
  enum class Read { kRecord, kEnd, kBad };

  ReplayStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // At least the head, beginning with "GSRP1".
  bool IsStream() const;
  const uint8_t* LocalMemory() const { return data_ + kReplayMagicBytes; }

  // The next record into record; kBad leaves the offset at the bad record (record.offset).
  Read Next(ReplayRecord& record);
  // Back to the first record.
  void Rewind() { offset_ = kReplayHeadBytes; }
  size_t Offset() const { return offset_; }

 private:
  bool Has(size_t bytes) const { return bytes <= size_ - offset_; }
  uint32_t U32(size_t at) const;
  uint64_t U64(size_t at) const;
  void CopyWords(size_t at, uint32_t count, std::vector<uint32_t>& out) const;

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = kReplayHeadBytes;
};

}  // namespace ps2host::gs
