#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "video/native_video_picture.h"

namespace ps2host {

// A frame store: planes of the coded size (multiples of 16), Cb in u and Cr in v.
struct Mpeg2Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t codedWidth = 0;
  uint32_t codedHeight = 0;
  uint32_t lumaStride = 0;
  uint32_t chromaStride = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  uint64_t pts = 0;
  bool hasPts = false;
  bool valid = false;
  bool progressive = false;
  bool topFieldFirst = false;
};

// Sizes beyond this are taken as a damaged sequence header: three frame stores of the largest
// size the syntax allows would take gigabytes.
inline constexpr uint32_t kMpeg2MaxDimension = 4096;

// MPEG-2 (and MPEG-1) video elementary stream to whole pictures in display order. Single
// threaded: the caller owns the decoder.
class Mpeg2Decoder {
 public:
  Mpeg2Decoder();

  void Reset();
  // Appends stream bytes; a time stamp applies to the first picture whose start code begins at or
  // after these bytes' first byte.
  void Feed(const uint8_t* data, size_t length, uint64_t pts, bool hasPts);
  // At most one picture per call; flush gives out what is held once the input is used up.
  bool DecodePicture(NativeVideoPicture& out, bool flush);

  bool SequenceEnded() const { return sequenceEnded_; }
  uint32_t PicturesDecoded() const { return picturesDecoded_; }
  uint32_t PicturesOutput() const { return picturesOutput_; }
  double PictureRate() const { return pictureRate_; }

  // Stream and picture state, read and written by the slice layer.
  bool mpeg2 = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mbWidth = 0;
  uint32_t mbHeight = 0;
  bool progressiveSequence = false;
  uint8_t intraMatrix[64];
  uint8_t nonIntraMatrix[64];
  uint32_t temporalReference = 0;
  uint32_t pictureCodingType = 0;
  bool fullPelForward = false;
  bool fullPelBackward = false;
  uint32_t fCode[2][2];
  uint32_t intraDcPrecision = 0;
  uint32_t pictureStructure = 3;
  bool topFieldFirst = true;
  bool framePredFrameDct = true;
  bool concealmentMotionVectors = false;
  bool qScaleType = false;
  bool intraVlcFormat = false;
  bool alternateScan = false;
  bool progressiveFrame = true;
  bool secondField = false;

  Mpeg2Frame forward;        // the older reference
  Mpeg2Frame backward;       // the newest reference
  Mpeg2Frame bidirectional;  // B pictures
  bool rotated = false;
  bool haveReference = false;

  int32_t dcPredictor[3] = {128, 128, 128};
  int32_t pmv[2][2][2] = {};
  int32_t quantiserScale = 2;

 private:
  void SetDefaults();
  void SetPictureDefaults();
  void ParseSequenceHeader(const uint8_t* unit, size_t size);
  void ParseExtension(const uint8_t* unit, size_t size);
  bool DecodeOnePicture(const uint8_t* unit, size_t size, uint64_t offset, NativeVideoPicture& out);
  void Allocate(Mpeg2Frame& frame);
  void EmitPicture(const Mpeg2Frame& frame, NativeVideoPicture& out);
  void Compact();
  void NoteOversized();

  std::vector<uint8_t> input_;
  size_t position_ = 0;
  uint64_t dropped_ = 0;
  struct Stamp {
    uint64_t offset;
    uint64_t pts;
  };
  std::deque<Stamp> ptsQueue_;
  bool sequenceSeen_ = false;
  bool sequenceEnded_ = false;
  bool oversizeNoted_ = false;
  double pictureRate_ = 30000.0 / 1001.0;
  uint32_t picturesDecoded_ = 0;
  uint32_t picturesOutput_ = 0;
};

}  // namespace ps2host
