// The GSRP1 record reader over outside input placed after a stream head: every record it hands
// out lies inside the buffer, and a bad record stops it where it stands.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gs/replay_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> head(ps2host::gs::kReplayHeadBytes, 0);
    std::memcpy(head.data(), "GSRP1", 5);
    return head;
  }();
  buffer.resize(ps2host::gs::kReplayHeadBytes + size);
  if (size != 0) std::memcpy(buffer.data() + ps2host::gs::kReplayHeadBytes, data, size);
  ps2host::gs::ReplayStream stream(buffer.data(), buffer.size());
  if (!stream.IsStream()) std::abort();
  ps2host::gs::ReplayRecord record;
  for (;;) {
    const size_t before = stream.Offset();
    const auto read = stream.Next(record);
    if (read == ps2host::gs::ReplayStream::Read::kEnd) break;
    if (read == ps2host::gs::ReplayStream::Read::kBad) {
      if (record.offset != before || stream.Offset() != before) std::abort();
      break;
    }
    if (stream.Offset() <= before || stream.Offset() > buffer.size()) std::abort();
    if (record.kind == 'W' && (record.path < 1 || record.path > 3)) std::abort();
  }
  return 0;
}
