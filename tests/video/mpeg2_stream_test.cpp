// The stream layer: buffering, picture order, flushing, time stamps and header defaults.
#include <gtest/gtest.h>

#include <random>

#include "tests/video/mpeg2_stream_writer.h"
#include "tests/video/mpeg2_test_support.h"

namespace ps2host {
namespace {

using testing::DecodeAll;
using testing::Mpeg2Fixture;
using testing::ReadWholeFile;
using testing::StreamWriter;

// Offsets of every start code with this code byte.
std::vector<size_t> StartsOf(const std::vector<uint8_t>& s, uint8_t code) {
  std::vector<size_t> starts;
  // The bound needs all four bytes present, so a prefix cut at the end is not counted. Written as
  // n + 3, it also holds for inputs shorter than four bytes, where a subtraction from the size
  // would wrap.
  for (size_t n = 0; n + 3 < s.size(); ++n) {
    if (s[n] == 0 && s[n + 1] == 0 && s[n + 2] == 1 && s[n + 3] == code) starts.push_back(n);
  }
  return starts;
}

std::vector<size_t> PictureStarts(const std::vector<uint8_t>& s) { return StartsOf(s, 0); }

// Flat luma level of macroblock (0, 0) stands for the picture in order checks.
void FlatIntraPicture(StreamWriter& s, uint32_t temporal, int level, int mbWidth = 2) {
  s.Picture(temporal, 1);
  s.Slice(0, 8);
  // mbWidth has to match the sequence's width in macroblocks: 2 for 32 samples, 258 for 4128.
  for (int mb = 0; mb < mbWidth; ++mb) {
    s.Increment(1);
    s.Type(kMacroblockIntra);
    // DC values are coded as differences from a predictor that starts at 128 in each slice. Level
    // 90 is therefore sent once as -38, and the zeros in the blocks after it carry that level
    // across the row. Chroma stays at 128.
    s.IntraBlock(0, {mb == 0 ? level - 128 : 0, {}});
    for (int b = 1; b < 6; ++b) s.IntraBlock(b, {0, {}});
  }
}

// Compares the whole plane buffers and the sizes, but not the picture number, time stamp or rate,
// which can differ between ways of feeding the same stream.
bool SamePlanes(const NativeVideoPicture& a, const NativeVideoPicture& b) {
  return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v;
}

class Mpeg2Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    ibbp_ = ReadWholeFile(Mpeg2Fixture("ibbp.m2v"));
    ASSERT_FALSE(ibbp_.empty());
    // The whole stream decoded in one go is the yardstick for this fixture's tests. They check
    // that feeding, flushing and resetting do not change the pictures, not that the pictures
    // themselves are right.
    reference_ = DecodeAll(ibbp_);
    // The tests that cut the stream compare against pictures 0 to 6. A fatal failure here keeps
    // the test body from running.
    ASSERT_GE(reference_.size(), 7u);
  }
  std::vector<uint8_t> ibbp_;
  std::vector<NativeVideoPicture> reference_;
};

TEST_F(Mpeg2Stream, ASequenceEndCodeGivesOutTheLastReferenceInDisplayOrder) {
  // Coded order I0 P3 B1 B2 P6 B4 B5, cut before the eighth picture, then a sequence end code.
  const std::vector<size_t> starts = PictureStarts(ibbp_);
  ASSERT_GE(starts.size(), 8u);
  // Seven whole pictures remain, the last of them without a following start code to mark its end.
  std::vector<uint8_t> cut(ibbp_.begin(), ibbp_.begin() + static_cast<std::ptrdiff_t>(starts[7]));
  const std::vector<uint8_t> end = {0, 0, 1, 0xB7};
  Mpeg2Decoder decoder;
  decoder.Feed(cut.data(), cut.size(), 0, false);
  NativeVideoPicture p;
  std::vector<NativeVideoPicture> out;
  while (decoder.DecodePicture(p, false)) out.push_back(p);
  // I0 B1 B2 P3 B4 are out; B5's unit has no end yet and P6 is held.
  EXPECT_EQ(out.size(), 5u);
  // The four bytes do two jobs: they end B5's unit so that it can be decoded, and they release the
  // held P6. That brings the count from 5 to 7.
  decoder.Feed(end.data(), end.size(), 0, false);
  while (decoder.DecodePicture(p, false)) out.push_back(p);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_TRUE(decoder.SequenceEnded());
  for (size_t n = 0; n < 7; ++n) {
    EXPECT_TRUE(SamePlanes(out[n], reference_[n])) << n;
    // Numbers follow the order in which pictures are given out, not the order in which they are
    // coded.
    EXPECT_EQ(out[n].number, n);
  }
  // Even a flush finds nothing more, so the sequence end did not leave a copy of the last
  // reference behind.
  EXPECT_FALSE(decoder.DecodePicture(p, true));
}

TEST_F(Mpeg2Stream, WithoutAnEndCodeOnlyAFlushGivesOutTheLastReference) {
  const std::vector<size_t> starts = PictureStarts(ibbp_);
  std::vector<uint8_t> cut(ibbp_.begin(), ibbp_.begin() + static_cast<std::ptrdiff_t>(starts[7]));
  Mpeg2Decoder decoder;
  decoder.Feed(cut.data(), cut.size(), 0, false);
  NativeVideoPicture p;
  int count = 0;
  while (decoder.DecodePicture(p, false)) ++count;
  EXPECT_EQ(count, 5);
  // Asking again without new input changes nothing. Holding back the last reference is a lasting
  // state that ends with a flush, an end code or further pictures.
  EXPECT_FALSE(decoder.DecodePicture(p, false));
  // Flushing decodes the last B picture, then gives out the held P.
  ASSERT_TRUE(decoder.DecodePicture(p, true));
  EXPECT_TRUE(SamePlanes(p, reference_[5]));
  ASSERT_TRUE(decoder.DecodePicture(p, true));
  EXPECT_TRUE(SamePlanes(p, reference_[6]));
  EXPECT_FALSE(decoder.DecodePicture(p, true));
}

TEST_F(Mpeg2Stream, BytesFedOneAtATimeGiveTheSamePictures) {
  // The second argument is the size of each feed. At 1, start codes and headers are split across
  // calls at every possible place.
  const std::vector<NativeVideoPicture> single = DecodeAll(ibbp_, 1);
  ASSERT_EQ(single.size(), reference_.size());
  for (size_t n = 0; n < single.size(); ++n) EXPECT_TRUE(SamePlanes(single[n], reference_[n])) << n;
}

TEST_F(Mpeg2Stream, ResetStartsOver) {
  Mpeg2Decoder decoder;
  NativeVideoPicture p;
  // Half a stream leaves the decoder with references, a partly received unit and a picture count,
  // all of which the reset has to drop.
  decoder.Feed(ibbp_.data(), ibbp_.size() / 2, 0, false);
  while (decoder.DecodePicture(p, false)) {
  }
  decoder.Reset();
  decoder.Feed(ibbp_.data(), ibbp_.size(), 0, false);
  std::vector<NativeVideoPicture> out;
  while (decoder.DecodePicture(p, true)) out.push_back(p);
  ASSERT_EQ(out.size(), reference_.size());
  for (size_t n = 0; n < out.size(); ++n) EXPECT_TRUE(SamePlanes(out[n], reference_[n])) << n;
  // The count restarts too: picture numbers are relative to the last reset, not to the decoder's
  // lifetime.
  EXPECT_EQ(out[0].number, 0u);
}

TEST(Mpeg2StreamHeaders, APictureTakesTheLastTimeStampThatBeganBeforeIt) {
  StreamWriter w;
  w.Sequence(32, 16);
  FlatIntraPicture(w, 0, 90);
  FlatIntraPicture(w, 1, 150);
  const std::vector<uint8_t> stream = w.End();
  const std::vector<size_t> starts = PictureStarts(stream);
  ASSERT_EQ(starts.size(), 2u);
  Mpeg2Decoder decoder;
  // Two packets whose payloads begin before the first picture, one for the second.
  decoder.Feed(stream.data(), 8, 100, true);
  decoder.Feed(stream.data() + 8, starts[0] - 8, 200, true);
  decoder.Feed(stream.data() + starts[0], starts[1] - starts[0], 0, false);
  // This payload begins exactly on the second picture's start code, which still counts as being in
  // time for that picture.
  decoder.Feed(stream.data() + starts[1], stream.size() - starts[1], 300, true);
  NativeVideoPicture p;
  ASSERT_TRUE(decoder.DecodePicture(p, false));
  EXPECT_TRUE(p.hasPts);
  EXPECT_EQ(p.pts, 200u);
  ASSERT_TRUE(decoder.DecodePicture(p, false));
  EXPECT_TRUE(p.hasPts);
  EXPECT_EQ(p.pts, 300u);
}

TEST(Mpeg2StreamHeaders, AZeroWidthHeaderKeepsTheSizesAndTheRateExtensionScales) {
  StreamWriter s;
  s.rateExtensionN = 1;  // 25 Hz * 2 / 1
  s.Sequence(32, 16);
  FlatIntraPicture(s, 0, 90);
  // The writer puts this field into the next sequence header it writes, so it has to change before
  // the Sequence call and not after it.
  s.rateExtensionN = 0;
  s.Sequence(0, 16);
  FlatIntraPicture(s, 1, 150);
  const std::vector<uint8_t> stream = s.End();
  const std::vector<NativeVideoPicture> out = DecodeAll(stream);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].width, 32u);
  // The second header gives a width of 0, yet its picture is decoded at the 32 of the first. The
  // sample check below shows that it was really decoded and is not a repeat of the first picture.
  EXPECT_EQ(out[1].width, 32u);
  EXPECT_EQ(out[1].y[0], 150);
  // The rate in force when a picture leaves: doubled by the first sequence's extension, then
  // back to 25 by the second header.
  Mpeg2Decoder decoder;
  const std::vector<size_t> starts = StartsOf(stream, 0xB3);
  ASSERT_EQ(starts.size(), 2u);
  decoder.Feed(stream.data(), starts[1], 0, false);
  NativeVideoPicture p;
  // No picture is ready yet, but the call has already read the sequence header and its extension,
  // so the rate below is 25 * (1 + 1) / 1 = 50.
  EXPECT_FALSE(decoder.DecodePicture(p, false));
  EXPECT_DOUBLE_EQ(decoder.PictureRate(), 50.0);
  decoder.Feed(stream.data() + starts[1], stream.size() - starts[1], 0, false);
  ASSERT_TRUE(decoder.DecodePicture(p, false));
  // The first picture was coded under the 50 Hz header but leaves after the second one has been
  // read, so it carries 25.
  EXPECT_DOUBLE_EQ(p.pictureRate, 25.0);
}

TEST(Mpeg2StreamHeaders, PictureStructureZeroDecodesAsAFrame) {
  auto make = [](uint32_t structure) {
    StreamWriter s;
    s.Sequence(32, 16);
    // The third argument is the picture structure. 3 is a frame picture and 0 is a reserved value,
    // which the decoder has to treat the same way.
    s.Picture(0, 1, structure);
    s.Slice(0, 8);
    for (int mb = 0; mb < 2; ++mb) {
      s.Increment(1);
      s.Type(kMacroblockIntra);
      // The pair gives every block content beyond its DC, so the comparison covers more than flat
      // areas.
      for (int b = 0; b < 6; ++b) s.IntraBlock(b, {b == 0 ? 40 : 0, {{1, 3}}});
    }
    return DecodeAll(s.End());
  };
  const auto zero = make(0);
  const auto frame = make(3);
  ASSERT_EQ(zero.size(), 1u);
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_TRUE(SamePlanes(zero[0], frame[0]));
}

TEST(Mpeg2StreamHeaders, SizesBeyond4096AreNoUsableSequence) {
  StreamWriter s;
  // The sequence header holds 12 bits of the width and its extension the rest. The low 12 bits of
  // 4128 are 32, so ignoring the extension would make this look like a valid 32-wide sequence.
  s.Sequence(4096 + 32, 16);
  FlatIntraPicture(s, 0, 90, 258);
  s.Sequence(32, 16);
  FlatIntraPicture(s, 0, 150);
  ::testing::internal::CaptureStderr();
  const std::vector<NativeVideoPicture> out = DecodeAll(s.End());
  // The capture is ended before the assertions, since a fatal one would return and leave stderr
  // captured for later tests.
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The pictures of the oversized sequence are dropped, and decoding picks up again at the next
  // sequence header.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].width, 32u);
  EXPECT_EQ(out[0].y[0], 150);
  EXPECT_NE(log.find("[ipu] "), std::string::npos);
}

TEST(Mpeg2Damage, ASliceCutMidMacroblockLeavesTheRestAndTheNextSliceDecodes) {
  StreamWriter s;
  s.Sequence(32, 32);
  s.Picture(0, 1);
  for (int row = 0; row < 2; ++row) {
    s.Slice(static_cast<uint32_t>(row), 8);
    for (int mb = 0; mb < 2; ++mb) {
      s.Increment(1);
      s.Type(kMacroblockIntra);
      // A difference of 72 on the predictor of 128 gives 200 in the first macroblock, and the zero
      // differences repeat it in the second.
      for (int b = 0; b < 6; ++b) s.IntraBlock(b, {b == 0 && mb == 0 ? 72 : 0, {}});
    }
  }
  std::vector<uint8_t> stream = s.End();
  // Keep only the first two bytes of the first slice: its first macroblock is cut.
  size_t first = 0;
  size_t second = 0;
  for (size_t n = 0; n + 3 < stream.size(); ++n) {
    // A slice's start code byte is its row plus one, so 1 marks the first row and 2 the second.
    if (stream[n] == 0 && stream[n + 1] == 0 && stream[n + 2] == 1 && stream[n + 3] == 2) {
      second = n;
    }
    if (stream[n] == 0 && stream[n + 1] == 0 && stream[n + 2] == 1 && stream[n + 3] == 1) {
      first = n;
    }
  }
  ASSERT_GT(second, first + 6);
  // The 6 is four bytes of start code plus the two payload bytes that stay. Everything up to the
  // second slice goes, so its start code follows the cut directly.
  stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(first) + 6,
               stream.begin() + static_cast<std::ptrdiff_t>(second));
  const std::vector<NativeVideoPicture> out = DecodeAll(stream);
  ASSERT_EQ(out.size(), 1u);
  const NativeVideoPicture& p = out[0];
  EXPECT_EQ(p.y[16 + 15 * p.lumaStride], 16);  // past the cut: black, as allocated
  EXPECT_EQ(p.y[16 * p.lumaStride], 200);      // the next slice decodes
  EXPECT_EQ(p.y[16 * p.lumaStride + 31], 200);
}

TEST(Mpeg2Damage, AnInvalidCodeEndsOnlyItsSlice) {
  StreamWriter s;
  s.Sequence(32, 32);
  s.Picture(0, 1);
  for (int row = 0; row < 2; ++row) {
    s.Slice(static_cast<uint32_t>(row), 8);
    for (int mb = 0; mb < 2; ++mb) {
      s.Increment(1);
      if (row == 0 && mb == 1) {
        s.Bits().Put(0, 2);  // no macroblock type of I pictures begins 00
        s.Bits().Put(0xFF, 8);
        continue;
      }
      s.Type(kMacroblockIntra);
      for (int b = 0; b < 6; ++b) s.IntraBlock(b, {b == 0 && mb == 0 ? 72 : 0, {}});
    }
  }
  const std::vector<NativeVideoPicture> out = DecodeAll(s.End());
  ASSERT_EQ(out.size(), 1u);
  const NativeVideoPicture& p = out[0];
  // The macroblock decoded before the bad code keeps its samples, and the one at the code stays
  // black. The next slice has its own start code and predictors, so the damage does not spread to
  // it.
  EXPECT_EQ(p.y[0], 200);
  EXPECT_EQ(p.y[16], 16);
  EXPECT_EQ(p.y[16 * p.lumaStride], 200);
  EXPECT_EQ(p.y[16 * p.lumaStride + 31], 200);
}

TEST(Mpeg2Damage, FlippedAndCutStreamsNeverCrash) {
  // The seed is fixed and the standard defines this generator's sequence, so each run damages the
  // same bytes and a failure can be repeated.
  std::mt19937 random(1234);
  for (const char* name : {"ibbp", "interlaced", "mpeg1", "dualprime", "intra_vlc"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> clean = ReadWholeFile(Mpeg2Fixture(std::string(name) + ".m2v"));
    ASSERT_FALSE(clean.empty());
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> damaged = clean;
      for (int flips = 0; flips < 30; ++flips) {
        // The mask lies between 1 and 255 and is never 0, so each step really changes its byte.
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      }
      // Cuts off less than a quarter of the stream, possibly nothing, so that many streams also
      // end in the middle of a unit.
      damaged.resize(damaged.size() - random() % (damaged.size() / 4));
      const std::vector<NativeVideoPicture> out = DecodeAll(damaged, 1000);
      for (const NativeVideoPicture& p : out) {
        // No particular picture is expected from damaged input. What has to hold is that the luma
        // buffer covers whole macroblock rows for whatever height the picture reports: a height of
        // 90 needs 96 lines.
        ASSERT_EQ(p.y.size(), static_cast<size_t>(p.lumaStride) * ((p.height + 15) & ~15u));
      }
    }
  }
}

}  // namespace
}  // namespace ps2host
