// The reader of "GSRP1" replay streams.
#include "gs/replay_stream.h"

#include <cstring>

namespace ps2host::gs {

bool ReplayStream::IsStream() const {
  return size_ >= kReplayHeadBytes && std::memcmp(data_, "GSRP1", kReplayMagicBytes) == 0;
}

// Builds the value byte by byte, so neither alignment nor host byte order matters. Checks no
// bounds: Next must have passed Has for these bytes first.
uint32_t ReplayStream::U32(size_t at) const {
  const uint8_t* p = data_ + at;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t ReplayStream::U64(size_t at) const { return U32(at) | uint64_t{U32(at + 4)} << 32; }

void ReplayStream::CopyWords(size_t at, uint32_t count, std::vector<uint32_t>& out) const {
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = U32(at + 4 * size_t{i});
}

// Fields that the record's kind does not use keep their values from the previous call.
ReplayStream::Read ReplayStream::Next(ReplayRecord& record) {
  if (offset_ < kReplayHeadBytes) offset_ = kReplayHeadBytes;
  // Must precede every Has call, whose unsigned size_ - offset_ would wrap if the offset lay past
  // the end.
  if (offset_ >= size_) return Read::kEnd;
  record.offset = offset_;
  record.kind = static_cast<char>(data_[offset_]);
  const size_t at = offset_ + 1;
  size_t total = 0;
  switch (record.kind) {
    case 'R':
    case 'P':
      total = 13;
      if (!Has(total)) return Read::kBad;
      record.id = U32(at);
      record.value = U64(at + 4);
      break;
    case 'W': {
      if (!Has(6)) return Read::kBad;
      record.path = data_[at];
      const uint32_t bytes = U32(at + 1);
      if (record.path < 1 || record.path > 3 || bytes % 4 != 0) return Read::kBad;
      // Kind, path and a four-byte length make 6: a length of 8 gives total 14 and two words.
      total = 6 + size_t{bytes};
      if (!Has(total)) return Read::kBad;
      CopyWords(at + 5, bytes / 4, record.words);
      break;
    }
    case 'N': {
      if (!Has(5)) return Read::kBad;
      const uint32_t count = U32(at);
      // Widened before multiplying, since a count of 0x40000000 times 4 would wrap to 0 in 32 bits
      // and pass Has.
      total = 5 + 4 * size_t{count};
      if (!Has(total)) return Read::kBad;
      CopyWords(at + 4, count, record.words);
      break;
    }
    case 'M': {
      if (!Has(13)) return Read::kBad;
      record.value = U64(at);
      const uint32_t count = U32(at + 8);
      total = 13 + 4 * size_t{count};
      if (!Has(total)) return Read::kBad;
      CopyWords(at + 12, count, record.words);
      break;
    }
    case 'V':
      total = 1;
      break;
    default:
      return Read::kBad;
  }
  // Reached only by whole records, so calling again after kBad meets the same record.
  offset_ += total;
  return Read::kRecord;
}

}  // namespace ps2host::gs
