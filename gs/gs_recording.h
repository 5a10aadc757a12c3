#pragma once

#include <cstdint>
#include <vector>

namespace ps2host::gs {
class Gs;
}  // namespace ps2host::gs

namespace ps2host {

// One entry of a recorded frame: 'W' GIF words of a path, 'R' a register write by id, 'P' a
// privileged register write.
struct GsRecord {
  uint8_t kind = 0;
  uint8_t path = 0;
  uint32_t id = 0;
  uint64_t value = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
};

// A place in a recording: a record and words into it. The end is {number of records, 0}.
struct GsRecordingPosition {
  uint64_t record = 0;
  uint32_t offset = 0;

  bool operator==(const GsRecordingPosition&) const = default;
};

// The GIF input that reached the GS model during one frame, per path.
struct GsRecording {
  std::vector<GsRecord> records;
  std::vector<uint32_t> path1Words;
  std::vector<uint32_t> path2Words;
  std::vector<uint32_t> path3Words;

  std::vector<uint32_t>& PathWords(int path) {
    return path == 1 ? path1Words : path == 2 ? path2Words : path3Words;
  }
  const std::vector<uint32_t>& PathWords(int path) const {
    return path == 1 ? path1Words : path == 2 ? path2Words : path3Words;
  }
  GsRecordingPosition End() const { return {records.size(), 0}; }
  void Clear() {
    records.clear();
    path1Words.clear();
    path2Words.clear();
    path3Words.clear();
  }

  // Feeds the words of the 'W' records between the two positions to the process's GS model.
  void Replay(const GsRecordingPosition& from, const GsRecordingPosition& to) const;
  // The same into a given model.
  void ReplayInto(gs::Gs& gs, const GsRecordingPosition& from, const GsRecordingPosition& to) const;
};

// One GIF packet of a path's word stream.
struct GifPacket {
  uint32_t start = 0;  // word index of the tag
  uint32_t size = 0;   // words, the tag's four included
  uint64_t tag = 0;
  uint64_t regs = 0;

  uint32_t Nloop() const { return static_cast<uint32_t>(tag & 0x7FFF); }
  uint32_t Flg() const { return static_cast<uint32_t>((tag >> 58) & 3); }
  // NREG 0 means 16 descriptors.
  uint32_t Nreg() const {
    const uint32_t nreg = static_cast<uint32_t>(tag >> 60);
    return nreg == 0 ? 16 : nreg;
  }
  uint32_t Descriptor(uint32_t index) const {
    return static_cast<uint32_t>((regs >> (4 * index)) & 15);
  }
  // Vertices of a PACKED packet (NLOOP times its XYZ descriptors); 0 for any other packet.
  uint32_t VertexCount() const;
};

inline bool IsXyzDescriptor(uint32_t descriptor) {
  return descriptor == 4 || descriptor == 5 || descriptor == 12 || descriptor == 13;
}

// The shape of a packet: two packets with equal keys have the same size and descriptor layout,
// whatever their vertex data.
struct PacketKey {
  uint64_t low = 0;
  uint64_t high = 0;

  static PacketKey Of(const GifPacket& packet);
  bool operator==(const PacketKey&) const = default;
};

// Appends the packets of a path's word stream to out; a packet cut short ends the cut.
void SplitGifPackets(const std::vector<uint32_t>& words, std::vector<GifPacket>& out);

// The position of the first packet that sets FRAME_1 or FRAME_2 to a frame buffer other than the
// displayed one, or the end of the recording.
GsRecordingPosition FindSplitPosition(const GsRecording& recording, uint32_t displayedFbp);

}  // namespace ps2host
