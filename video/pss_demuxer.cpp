#include "video/pss_demuxer.h"

#include <cstring>

namespace ps2host {
namespace {

// Consumed bytes leave the buffer only in steps this large, so small appends do not shift it.
constexpr size_t kCompactStep = 32768;

uint32_t BigEndian16(const uint8_t* bytes) { return (uint32_t{bytes[0]} << 8) | bytes[1]; }

bool StartCodePrefix(const uint8_t* bytes) {
  return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
}

// Codes that carry no unit of their own: picture-level start codes inside a stream read out of
// step, and reserved system codes. Three bytes are passed and scanning goes on.
bool Uninteresting(uint8_t code) {
  return code <= 0xB8 || code == 0xBC || (code >= 0xF2 && code <= 0xFE);
}

bool PesStream(uint8_t code) { return code == 0xBD || (code >= 0xC0 && code <= 0xEF); }

}  // namespace

bool ReadPts(const uint8_t* b, uint64_t& pts) {
  if ((b[0] & 1) == 0 || (b[2] & 1) == 0 || (b[4] & 1) == 0) return false;
  pts = (uint64_t{(b[0] >> 1) & 7u} << 30) | (uint64_t{b[1]} << 22) | (uint64_t{b[2]} >> 1 << 15) |
        (uint64_t{b[3]} << 7) | (b[4] >> 1);
  return true;
}

void PssDemuxer::Append(const uint8_t* data, size_t length) {
  if (length == 0) return;
  buffer.insert(buffer.end(), data, data + length);
}

void PssDemuxer::Reset() {
  buffer.clear();
  position = 0;
  ended = false;
  videoBytes = 0;
  privateBytes = 0;
  ++resets_;
}

void PssDemuxer::Compact(size_t consumed) {
  if (consumed >= buffer.size()) {
    buffer.clear();
    position = 0;
  } else if (consumed >= kCompactStep) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
    position = 0;
  } else {
    position = consumed;
  }
}

void PssDemuxer::Parse() {
  // A sink that demuxes more of this stream only appends; the running loop reaches those bytes.
  if (parsing_) return;
  parsing_ = true;
  const uint64_t resets = resets_;
  size_t i = position;
  while (i + 4 <= buffer.size()) {
    const uint8_t* const d = buffer.data();
    const size_t size = buffer.size();
    if (!StartCodePrefix(d + i)) {
      ++i;
      continue;
    }
    const uint8_t code = d[i + 3];
    if (Uninteresting(code)) {
      i += 3;
      continue;
    }
    if (code == 0xB9) {
      ended = true;
      i += 4;
      break;
    }
    if (code == 0xBA) {
      if (i + 12 > size) break;
      size_t length = 12;
      if (static_cast<int8_t>(d[i + 4]) >= 0x40) {
        if (i + 14 > size) break;
        length = 14 + (d[i + 13] & 7);
      }
      if (i + length > size) break;
      i += length;
      continue;
    }
    if (i + 6 > size) break;
    const size_t length = BigEndian16(d + i + 4);
    if (i + 6 + length > size) break;
    if (PesStream(code) && !ParsePes(i, length)) {
      parsing_ = false;  // reset by a sink: nothing of the old buffer is left to consume
      return;
    }
    i += 6 + length;
  }
  parsing_ = false;
  if (resets == resets_) Compact(i);
}

bool PssDemuxer::ParsePes(size_t at, size_t p) {
  const uint8_t* const packet = buffer.data() + at;
  const uint8_t code = packet[3];
  size_t h = 0;
  uint64_t pts = 0;
  bool hasPts = false;
  if (p > 2 && (packet[6] & 0xC0) == 0x80) {
    h = size_t{packet[8]} + 3;
    if (p >= h && packet[8] > 4 && (packet[7] & 0x80) != 0) hasPts = ReadPts(packet + 9, pts);
  } else {
    while (h < p && packet[6 + h] == 0xFF) ++h;
    if (p >= h + 2 && packet[6 + h] >= 0x40 && packet[6 + h] <= 0x7F) h += 2;
    if (h < p) {
      const uint8_t t = packet[6 + h];
      if (t >= 0x30 && t <= 0x3F && p >= h + 10) {
        hasPts = ReadPts(packet + 6 + h, pts);
        h += 10;
      } else if (t >= 0x20 && t <= 0x2F && p >= h + 5) {
        hasPts = ReadPts(packet + 6 + h, pts);
        h += 5;
      } else if (t == 0x0F) {
        h += 1;
      }
    }
  }
  if (h >= p) return true;
  const uint8_t* const payload = packet + 6 + h;
  const size_t length = p - h;
  const uint64_t resets = resets_;
  if (code >= 0xE0) {
    videoBytes += length;
    if (videoSink) videoSink(payload, length, pts, hasPts);
  } else if (code == 0xBD && length > 4) {
    privateBytes += length - 4;
    if (privateSink) {
      // Held by value: the sink may demux again, and that call replaces privateSink.
      const PssPrivateSink sink = privateSink;
      sink(payload[0], payload + 4, length - 4, pts, hasPts);
    }
  }
  return resets == resets_;
}

}  // namespace ps2host
