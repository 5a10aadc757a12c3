/*
 * Cuts the buffered elementary stream into start-code units, parses headers and extensions into
 * the decoder's state, and hands a picture's slices to DecodeSlice. Feed appends bytes, and
 * DecodePicture walks on from position_ until one picture is ready or more input is needed. A
 * reference picture is held in backward until the next reference or the end of the stream, while a
 * B picture goes out once it is decoded, which turns coding order into display order. dropped_
 * plus an index into input_ is a byte's absolute stream offset, by which time stamps are matched
 * to pictures.
 */
#include "video/mpeg2_decoder.h"

#include <cstdio>
#include <cstring>

#include "video/mpeg2_bit_reader.h"
#include "video/mpeg2_slice.h"
#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

constexpr size_t kNoStartCode = static_cast<size_t>(-1);
constexpr size_t kCompactBytes = 65536;

constexpr uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

constexpr double kFrameRates[9] = {0,  24000.0 / 1001.0, 24, 25, 30000.0 / 1001.0, 30,
                                   50, 60000.0 / 1001.0, 60};

// Index of the next 00 00 01 xx at or after from whose code byte is inside [0, end).
size_t FindStartCode(const uint8_t* data, size_t from, size_t end) {
  // The search finds a 01 byte, then checks the two zeros before it. Its length stops at end - 2,
  // so that the code byte after the 01 is still readable. For 00 00 01 B3, one is 2 and the result
  // is 0.
  size_t n = from;
  while (n + 3 < end) {
    const void* hit = std::memchr(data + n + 2, 1, end - n - 3);
    if (hit == nullptr) return kNoStartCode;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[one - 1] == 0 && data[one - 2] == 0) return one - 2;
    n = one - 1;
  }
  return kNoStartCode;
}

// Slices, user data (B2) and extensions (B5) stay inside the picture's unit; the next picture,
// sequence header, sequence end or group header closes it.
bool EndsPicture(uint8_t code) {
  return code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8;
}

void ReadMatrix(Mpeg2BitReader& reader, uint8_t* matrix) {
  for (int n = 0; n < 64; ++n) matrix[kZigzagScan[n]] = static_cast<uint8_t>(reader.Read(8));
}

}  // namespace

Mpeg2Decoder::Mpeg2Decoder() { SetDefaults(); }

void Mpeg2Decoder::SetPictureDefaults() {
  fCode[0][0] = fCode[0][1] = fCode[1][0] = fCode[1][1] = 1;
  intraDcPrecision = 0;
  pictureStructure = 3;
  topFieldFirst = true;
  framePredFrameDct = true;
  progressiveFrame = true;
  concealmentMotionVectors = false;
  qScaleType = false;
  intraVlcFormat = false;
  alternateScan = false;
  fullPelForward = false;
  fullPelBackward = false;
}

// The frame stores keep their planes for Allocate to reuse. oversizeNoted_ is left alone, so its
// message appears once per decoder, even across Reset.
void Mpeg2Decoder::SetDefaults() {
  pictureRate_ = 30000.0 / 1001.0;
  std::memcpy(intraMatrix, kDefaultIntraMatrix, 64);
  std::memset(nonIntraMatrix, 16, 64);
  SetPictureDefaults();
  temporalReference = 0;
  pictureCodingType = 0;
  progressiveSequence = false;
  width = height = mbWidth = mbHeight = 0;
  mpeg2 = false;
  sequenceSeen_ = false;
  sequenceEnded_ = false;
  secondField = false;
  rotated = false;
  haveReference = false;
  picturesDecoded_ = 0;
  picturesOutput_ = 0;
  forward.valid = backward.valid = bidirectional.valid = false;
}

void Mpeg2Decoder::Reset() {
  input_.clear();
  ptsQueue_.clear();
  position_ = 0;
  dropped_ = 0;
  SetDefaults();
}

void Mpeg2Decoder::Feed(const uint8_t* data, size_t length, uint64_t pts, bool hasPts) {
  if (data == nullptr || length == 0) return;
  // The stamp is queued before the bytes go in, so that its offset names the first new byte: with
  // dropped_ at 1000 and 24 bytes held, 1024.
  if (hasPts) ptsQueue_.push_back({dropped_ + input_.size(), pts});
  input_.insert(input_.end(), data, data + length);
}

// Discards consumed bytes and keeps dropped_ + position_ unchanged. A partial erase moves the rest
// of the buffer, so it waits until kCompactBytes are consumed. Pointers into input_ are stale
// afterwards, which is why DecodePicture fetches data and size again on each pass.
void Mpeg2Decoder::Compact() {
  if (position_ >= input_.size()) {
    dropped_ += input_.size();
    input_.clear();
    position_ = 0;
  } else if (position_ >= kCompactBytes) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(position_));
    dropped_ += position_;
    position_ = 0;
  }
}

bool Mpeg2Decoder::DecodePicture(NativeVideoPicture& out, bool flush) {
  for (;;) {
    const uint8_t* data = input_.data();
    const size_t size = input_.size();
    if (size - position_ < 4) break;
    const size_t start = FindStartCode(data, position_, size);
    if (start == kNoStartCode) break;
    const uint8_t code = data[start + 3];
    if (code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB8) {
      // A header's end is known once the next start code arrives. Until then position_ returns to
      // the header's own start code, and a later call parses the unit whole.
      size_t end = FindStartCode(data, start + 4, size);
      if (end == kNoStartCode) {
        if (!flush) {
          position_ = start;
          Compact();
          return false;
        }
        end = size;
      }
      if (code == 0xB3) ParseSequenceHeader(data + start + 4, end - start - 4);
      if (code == 0xB5) ParseExtension(data + start + 4, end - start - 4);
      position_ = end;
      Compact();
      continue;
    }
    if (code == 0xB7) {
      position_ = start + 4;
      sequenceEnded_ = true;
      Compact();
      if (haveReference && backward.valid) {
        EmitPicture(backward, out);
        backward.valid = false;
        haveReference = false;
        return true;
      }
      continue;
    }
    if (code == 0x00) {
      // The scan passes slices and extensions until a code that EndsPicture accepts. A picture
      // therefore waits for the start code of whatever follows it, unless flush lets the buffer's
      // end close it.
      size_t end = start + 4;
      for (;;) {
        end = FindStartCode(data, end, size);
        if (end == kNoStartCode || EndsPicture(data[end + 3])) break;
        end += 4;
      }
      if (end == kNoStartCode) {
        if (!flush) {
          position_ = start;
          Compact();
          return false;
        }
        end = size;
      }
      // The unit points into input_, so decoding has to finish before Compact runs.
      const bool gave = DecodeOnePicture(data + start, end - start, dropped_ + start, out);
      position_ = end;
      Compact();
      if (gave) return true;
      continue;
    }
    position_ = start + 4;
    Compact();
  }
  const size_t size = input_.size();
  if (!flush) {
    // The last three bytes may be the front of a start code cut by the end of a feed, so they stay
    // unread. With 10 bytes and no start code, position_ becomes 7.
    if (size >= 3 && position_ < size - 3) position_ = size - 3;
    if (position_ >= kCompactBytes) Compact();
    return false;
  }
  // A flush drops the leftover bytes and releases the last reference. It has to be repeated until
  // it returns false: if the final unit is a P frame, one call gives the previous reference and
  // the next call gives the P frame.
  dropped_ += size;
  input_.clear();
  position_ = 0;
  if (haveReference && backward.valid) {
    EmitPicture(backward, out);
    backward.valid = false;
    haveReference = false;
    return true;
  }
  return false;
}

void Mpeg2Decoder::NoteOversized() {
  if (oversizeNoted_) return;
  oversizeNoted_ = true;
  std::fprintf(stderr, "[ipu] a sequence header gives %ux%u, beyond %u: its pictures are skipped\n",
               width, height, kMpeg2MaxDimension);
}

void Mpeg2Decoder::ParseSequenceHeader(const uint8_t* unit, size_t size) {
  Mpeg2BitReader r(unit, size);
  const uint32_t horizontal = r.Read(12);
  const uint32_t vertical = r.Read(12);
  r.Skip(4);  // aspect ratio
  const uint32_t rateCode = r.Read(4);
  r.Skip(18 + 1 + 10 + 1);  // bit rate, marker, buffer size, constrained parameters
  if (r.ReadBit()) {
    ReadMatrix(r, intraMatrix);
  } else {
    std::memcpy(intraMatrix, kDefaultIntraMatrix, 64);
  }
  if (r.ReadBit()) {
    ReadMatrix(r, nonIntraMatrix);
  } else {
    std::memset(nonIntraMatrix, 16, 64);
  }
  if (horizontal != 0 && vertical != 0) {
    width = horizontal;
    height = vertical;
    mbWidth = (width + 15) / 16;
    mbHeight = (height + 15) / 16;
    sequenceSeen_ = true;
    sequenceEnded_ = false;
  }
  if (rateCode >= 1 && rateCode <= 8) pictureRate_ = kFrameRates[rateCode];
  mpeg2 = false;
  progressiveSequence = true;
  SetPictureDefaults();
}

void Mpeg2Decoder::ParseExtension(const uint8_t* unit, size_t size) {
  Mpeg2BitReader r(unit, size);
  const uint32_t id = r.Read(4);
  if (id == 1) {
    if (r.BitsLeft() < 44) return;
    mpeg2 = true;
    r.Skip(8);  // profile and level
    progressiveSequence = r.ReadBit();
    r.Skip(2);  // chroma format: 4:2:0 is assumed
    const uint32_t horizontalExtension = r.Read(2);
    const uint32_t verticalExtension = r.Read(2);
    r.Skip(12 + 1 + 8 + 1);  // bit rate, marker, buffer size, low delay
    const uint32_t rateN = r.Read(2);
    const uint32_t rateD = r.Read(5);
    // The extension supplies bits 12 and 13 of a dimension: a low part of 904 with extension 1
    // gives 4096 + 904 = 5000, which is refused below.
    const uint32_t newWidth = (width & 0xFFF) | (horizontalExtension << 12);
    const uint32_t newHeight = (height & 0xFFF) | (verticalExtension << 12);
    if (newWidth > kMpeg2MaxDimension || newHeight > kMpeg2MaxDimension) {
      // The size is stored for the message, then zeroed. With sequenceSeen_ false too,
      // DecodeOnePicture skips pictures until a new sequence header brings a size.
      width = newWidth;
      height = newHeight;
      NoteOversized();
      width = height = mbWidth = mbHeight = 0;
      sequenceSeen_ = false;
      return;
    }
    width = newWidth;
    height = newHeight;
    mbWidth = (width + 15) / 16;
    mbHeight = (height + 15) / 16;
    if (rateN != 0 || rateD != 0) pictureRate_ = pictureRate_ * (rateN + 1) / (rateD + 1);
    return;
  }
  if (id == 3) {
    if (r.ReadBit()) ReadMatrix(r, intraMatrix);
    if (r.ReadBit()) ReadMatrix(r, nonIntraMatrix);
    return;
  }
  if (id == 8) {
    if (r.BitsLeft() < 30) return;
    fCode[0][0] = r.Read(4);
    fCode[0][1] = r.Read(4);
    fCode[1][0] = r.Read(4);
    fCode[1][1] = r.Read(4);
    intraDcPrecision = r.Read(2);
    pictureStructure = r.Read(2);
    if (pictureStructure == 0) pictureStructure = 3;
    topFieldFirst = r.ReadBit();
    framePredFrameDct = r.ReadBit();
    concealmentMotionVectors = r.ReadBit();
    qScaleType = r.ReadBit();
    intraVlcFormat = r.ReadBit();
    alternateScan = r.ReadBit();
    r.Skip(2);  // repeat first field, chroma 420 type
    progressiveFrame = r.ReadBit();
  }
}

void Mpeg2Decoder::Allocate(Mpeg2Frame& frame) {
  frame.width = width;
  frame.height = height;
  const uint32_t codedWidth = (width + 15) & ~15u;
  const uint32_t codedHeight = (height + 15) & ~15u;
  const size_t luma = static_cast<size_t>(codedWidth) * codedHeight;
  const size_t chroma = luma / 4;
  // At an unchanged coded size the planes keep their old samples, so macroblocks that no slice
  // covers show earlier content.
  if (frame.codedWidth == codedWidth && frame.codedHeight == codedHeight &&
      frame.y.size() == luma && frame.u.size() == chroma && frame.v.size() == chroma) {
    return;
  }
  frame.codedWidth = codedWidth;
  frame.codedHeight = codedHeight;
  frame.lumaStride = codedWidth;
  frame.chromaStride = codedWidth / 2;
  frame.y.assign(luma, 16);
  frame.u.assign(chroma, 128);
  frame.v.assign(chroma, 128);
}

void Mpeg2Decoder::EmitPicture(const Mpeg2Frame& frame, NativeVideoPicture& out) {
  out.width = frame.width;
  out.height = frame.height;
  out.lumaStride = frame.lumaStride;
  out.chromaStride = frame.chromaStride;
  out.y = frame.y;
  out.u = frame.u;
  out.v = frame.v;
  out.pts = frame.pts;
  out.hasPts = frame.hasPts;
  out.number = picturesOutput_++;
  out.pictureRate = pictureRate_;
  out.progressive = frame.progressive;
  out.topFieldFirst = frame.topFieldFirst;
}

bool Mpeg2Decoder::DecodeOnePicture(const uint8_t* unit, size_t size, uint64_t offset,
                                    NativeVideoPicture& out) {
  Mpeg2BitReader r(unit + 4, size - 4);
  temporalReference = r.Read(10);
  pictureCodingType = r.Read(3);
  r.Skip(16);  // vbv delay
  uint32_t forwardCode = 1;
  uint32_t backwardCode = 1;
  if (pictureCodingType == 2 || pictureCodingType == 3) {
    fullPelForward = r.ReadBit();
    forwardCode = r.Read(3);
  }
  if (pictureCodingType == 3) {
    fullPelBackward = r.ReadBit();
    backwardCode = r.Read(3);
  }
  // MPEG-1 has one code per direction, used for both vector components. In MPEG-2 the codes come
  // from the picture coding extension parsed below.
  if (!mpeg2) {
    fCode[0][0] = fCode[0][1] = forwardCode;
    fCode[1][0] = fCode[1][1] = backwardCode;
  }
  while (r.ReadBit()) r.Skip(8);
  if (!mpeg2) {
    framePredFrameDct = true;
    qScaleType = intraVlcFormat = alternateScan = false;
    progressiveFrame = true;
    intraDcPrecision = 0;
    pictureStructure = 3;
  }

  // Extensions and user data up to the first slice belong to this picture.
  size_t cursor = 4 + (r.Position() + 7) / 8;
  size_t firstSlice = size;
  for (;;) {
    const size_t start = FindStartCode(unit, cursor, size);
    if (start == kNoStartCode) break;
    const uint8_t code = unit[start + 3];
    if (code != 0xB2 && code != 0xB5) {
      firstSlice = start;
      break;
    }
    size_t end = FindStartCode(unit, start + 4, size);
    if (end == kNoStartCode) end = size;
    if (code == 0xB5) ParseExtension(unit + start + 4, end - start - 4);
    cursor = end;
  }

  if (!sequenceSeen_ || width == 0 || height == 0) return false;

  bool stamped = false;
  uint64_t pts = 0;
  // Stamps at or before this picture's start code are used up, and the latest wins: with stamps at
  // 0 and 100, a picture at 120 takes the second.
  while (!ptsQueue_.empty() && ptsQueue_.front().offset <= offset) {
    pts = ptsQueue_.front().pts;
    stamped = true;
    ptsQueue_.pop_front();
  }

  bool result = false;
  Mpeg2Frame* target = &bidirectional;
  const bool progressive = progressiveSequence || progressiveFrame;
  if (pictureCodingType == 1 || pictureCodingType == 2) {
    target = &backward;
    if (!secondField) {
      // The earlier reference is now due for display. It is emitted, then swapped into forward,
      // which leaves the older store free for the new picture. For the coding order I0 P3 B1 B2
      // P6, P3 releases I0, B1 and B2 go straight out, and P6 releases P3.
      if (haveReference && backward.valid) {
        EmitPicture(backward, out);
        std::swap(forward, backward);
        rotated = true;
        result = true;
      }
      Allocate(backward);
      backward.pts = pts;
      backward.hasPts = stamped;
      backward.progressive = progressive;
      backward.topFieldFirst = topFieldFirst;
      backward.valid = true;
      haveReference = true;
    }
  } else {
    Allocate(bidirectional);
    bidirectional.pts = pts;
    bidirectional.hasPts = stamped;
    bidirectional.progressive = progressive;
    bidirectional.topFieldFirst = topFieldFirst;
  }

  // Before the first swap there is no older reference, so prediction reads the target itself,
  // whose planes Allocate has made.
  const Mpeg2Frame* forwardReference = rotated ? &forward : target;
  const Mpeg2References references{forwardReference, haveReference ? &backward : forwardReference};
  size_t slice = firstSlice;
  while (slice != kNoStartCode && slice < size) {
    const uint8_t code = unit[slice + 3];
    size_t next = FindStartCode(unit, slice + 4, size);
    const size_t end = next == kNoStartCode ? size : next;
    if (code >= 0x01 && code <= 0xAF) {
      // The reader ends at the next start code, so damage in one slice does not use up the bits of
      // the next.
      Mpeg2BitReader sliceReader(unit + slice + 4, end - slice - 4);
      DecodeSlice(*this, sliceReader, code, *target, references);
    }
    slice = next;
  }
  ++picturesDecoded_;

  const bool reference = pictureCodingType == 1 || pictureCodingType == 2;
  if (pictureStructure == 3) {
    secondField = false;
  } else {
    secondField = !secondField;
    // The frame still lacks its other field. The result can be true even so, because the reference
    // released above was already complete.
    if (secondField) return result;
  }
  if (reference) return result;
  EmitPicture(bidirectional, out);
  return true;
}

}  // namespace ps2host
