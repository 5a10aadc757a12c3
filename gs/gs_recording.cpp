/*
 * Cuts the recorded words of a GIF path into packets, feeds recorded spans back into a model, and
 * finds where a frame turns to another frame buffer. Packets are cut per path, since a packet may
 * span several records. Replay instead walks the records in their stored order, which keeps the
 * paths interleaved as recorded.
 */
#include "gs/gs_recording.h"

#include <algorithm>

#include "gs/gs_model.h"

namespace ps2host {
namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFF;

// Data words after the tag, in 32-bit arithmetic as the GIF counts them.
uint32_t DataWords(uint64_t tag) {
  const uint32_t nloop = static_cast<uint32_t>(tag & 0x7FFF);
  const uint32_t flg = static_cast<uint32_t>((tag >> 58) & 3);
  uint32_t nreg = static_cast<uint32_t>(tag >> 60);
  if (nreg == 0) nreg = 16;
  const uint32_t n = nloop * nreg;
  switch (flg) {
    case 0:
      return 4 * n;
    case 1:
      // REGLIST packs two 64-bit registers into a quadword and pads an odd count: 3 registers give
      // (6 + 2) & ~3 = 8 words, 2 give 4.
      return (2 * n + 2) & ~3u;
    default:
      // Image data counts whole quadwords in NLOOP, so NREG plays no part.
      return 4 * nloop;
  }
}

// PATH1 words take the bracket of a native draw's PATH1 data when the model is armed for it.
void FeedPath(gs::Gs& gs, int path, const uint32_t* words, uint32_t count) {
  if (path != 1 || !gs.nativeArm) {
    gs.GifRun(path, words, count, kNoSource);
    return;
  }
  // Disarmed before the run, so one arming covers one run. The marker is up only while the words
  // are decoded and comes down on an exception too, in which case the hook is not called.
  gs.nativeArm = false;
  gs.nativePath1Marker = true;
  try {
    gs.GifRun(path, words, count, kNoSource);
  } catch (...) {
    gs.nativePath1Marker = false;
    throw;
  }
  gs.nativePath1Marker = false;
  if (gs.afterPath1Hook) gs.afterPath1Hook();
}

}  // namespace

uint32_t GifPacket::VertexCount() const {
  if (Flg() != 0) return 0;
  uint32_t xyz = 0;
  for (uint32_t i = 0; i < Nreg(); ++i) xyz += IsXyzDescriptor(Descriptor(i)) ? 1 : 0;
  return Nloop() * xyz;
}

PacketKey PacketKey::Of(const GifPacket& packet) {
  PacketKey key;
  // Keeps NLOOP, FLG and NREG but not EOP. PRE and PRIM join the key only when PRE is set, because
  // the tag's PRIM is ignored otherwise.
  key.low = packet.tag & 0xFC00000000007FFFull;
  if ((packet.tag >> 46) & 1) key.low |= packet.tag & 0x03FFC00000000000ull;
  const uint32_t nreg = static_cast<uint32_t>(packet.tag >> 60);
  // Descriptors past NREG are masked off: NREG 3 keeps the low 12 bits. NREG 0 stands for 16 and
  // needs its own case, as the mask would otherwise keep nothing.
  key.high = nreg == 0 ? packet.regs : packet.regs & ~(~uint64_t{0} << (4 * nreg));
  return key;
}

void SplitGifPackets(const std::vector<uint32_t>& words, std::vector<GifPacket>& out) {
  const size_t total = words.size();
  size_t i = 0;
  while (total - i >= 4) {
    const uint64_t tag = words[i] | (uint64_t{words[i + 1]} << 32);
    const uint64_t regs = words[i + 2] | (uint64_t{words[i + 3]} << 32);
    const uint32_t data = DataWords(tag);
    // The loop condition keeps this subtraction from wrapping, and returning here keeps i from
    // ever passing total.
    if (total - i - 4 < data) return;
    out.push_back({static_cast<uint32_t>(i), data + 4, tag, regs});
    i += size_t{data} + 4;
  }
}

void GsRecording::Replay(const GsRecordingPosition& from, const GsRecordingPosition& to) const {
  ReplayInto(gs::GetGs(), from, to);
}

void GsRecording::ReplayInto(gs::Gs& gs, const GsRecordingPosition& from,
                             const GsRecordingPosition& to) const {
  for (uint64_t i = from.record; i < records.size() && i <= to.record; ++i) {
    const GsRecord& record = records[i];
    if (record.kind != 'W' || record.path < 1 || record.path > 3) continue;
    // The offsets trim only the first and last records, and the end is exclusive. With to = End()
    // no index equals to.record, so the records after the first are fed whole.
    const uint32_t lo = i == from.record ? from.offset : 0;
    const uint32_t hi = std::min(i == to.record ? to.offset : record.count, record.count);
    if (hi <= lo) continue;
    const std::vector<uint32_t>& words = PathWords(record.path);
    // A record that reaches past its path's words is not replayed beyond them.
    const uint64_t first = uint64_t{record.offset} + lo;
    if (first >= words.size()) continue;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(hi - lo, words.size() - first));
    FeedPath(gs, record.path, words.data() + first, count);
  }
}

GsRecordingPosition FindSplitPosition(const GsRecording& recording, uint32_t displayedFbp) {
  int64_t found[4] = {-1, -1, -1, -1};
  std::vector<GifPacket> packets;
  for (int path = 1; path <= 3; ++path) {
    const std::vector<uint32_t>& words = recording.PathWords(path);
    packets.clear();
    SplitGifPackets(words, packets);
    for (const GifPacket& packet : packets) {
      if (packet.Flg() != 0) continue;
      const uint32_t nreg = packet.Nreg();
      const uint32_t quadwords = packet.Nloop() * nreg;
      bool marked = false;
      for (uint32_t q = 0; q < quadwords && !marked; ++q) {
        if (packet.Descriptor(q % nreg) != 14) continue;
        const uint32_t* quadword = words.data() + packet.start + 4 + 4 * q;
        // Masking the lowest bit matches both 0x4C and 0x4D, and the low nine bits of the value
        // are the frame buffer base.
        marked = (quadword[2] & 0xFE) == 0x4C && (quadword[0] & 0x1FF) != displayedFbp;
      }
      if (marked) {
        found[path] = packet.start;
        break;
      }
    }
  }
  for (uint64_t i = 0; i < recording.records.size(); ++i) {
    const GsRecord& record = recording.records[i];
    if (record.kind != 'W' || record.path < 1 || record.path > 3) continue;
    const int64_t at = found[record.path];
    // Turns a word index of the path into a place within a record: a tag at word 130 lies in a
    // record with offset 100 and count 50, at offset 30. The first matching record wins, whichever
    // path it belongs to.
    if (at >= 0 && record.offset <= at && at < int64_t{record.offset} + record.count) {
      return {i, static_cast<uint32_t>(at - record.offset)};
    }
  }
  return recording.End();
}

}  // namespace ps2host
