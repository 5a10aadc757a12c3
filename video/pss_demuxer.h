#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ps2host {

// Video elementary-stream bytes: data, length, 33-bit PTS (90 kHz), whether the packet had one.
using PssVideoSink = std::function<void(const uint8_t*, size_t, uint64_t, bool)>;
// Private stream 1 payload after its 4-byte sub-header: sub-stream id, data, length, PTS, flag.
using PssPrivateSink = std::function<void(uint8_t, const uint8_t*, size_t, uint64_t, bool)>;

// A PTS field of five bytes; false when one of its marker bits is 0.
bool ReadPts(const uint8_t* bytes, uint64_t& pts);

// Splits an MPEG program stream (MPEG-1 or MPEG-2 packs) into its video payload and its private
// stream 1 payloads. Input arrives in pieces of any size; units split across pieces wait.
class PssDemuxer {
 public:
  void Append(const uint8_t* data, size_t length);
  // Consumes every whole unit in the buffer, calling the sinks. A sink may append (the bytes are
  // parsed by the running call) or reset (the running call stops).
  void Parse();
  // Empties the buffer and clears the position, the end mark and the counters.
  void Reset();

  std::vector<uint8_t> buffer;
  uint64_t position = 0;
  PssVideoSink videoSink;
  PssPrivateSink privateSink;
  bool ended = false;
  uint64_t videoBytes = 0;
  uint64_t privateBytes = 0;

 private:
  // Returns false when the buffer was reset under the call (by a sink).
  bool ParsePes(size_t at, size_t length);
  void Compact(size_t consumed);

  bool parsing_ = false;
  uint64_t resets_ = 0;
};

}  // namespace ps2host
