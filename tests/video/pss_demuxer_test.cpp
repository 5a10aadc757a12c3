#include "video/pss_demuxer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/video/pss_test_support.h"

namespace ps2host {
namespace {

using testing::DemuxedStreams;
using testing::PssFixture;
using testing::ReadNumbers;
using testing::ReadWholeFile;

DemuxedStreams DemuxWhole(const std::vector<uint8_t>& stream, size_t piece = SIZE_MAX) {
  PssDemuxer demuxer;
  DemuxedStreams out;
  out.Attach(demuxer);
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    demuxer.Append(stream.data() + at, n);
    demuxer.Parse();
  }
  return out;
}

// ffmpeg's own program streams, against ffmpeg's split of them: the video elementary stream
// (-c copy), the time stamps of the video packets (ffprobe) and the AC-3 of private stream 1.
struct FfmpegCase {
  const char* stream;
  const char* video;
  const char* pts;
  const char* audio;  // or null
};

class FfmpegStreamTest : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegStreamTest, SplitsAsFfmpegDoes) {
  const FfmpegCase& c = GetParam();
  const std::vector<uint8_t> stream = ReadWholeFile(PssFixture(c.stream));
  ASSERT_FALSE(stream.empty());
  for (const size_t piece : {SIZE_MAX, size_t{2048}, size_t{777}}) {
    SCOPED_TRACE(piece);
    const DemuxedStreams out = DemuxWhole(stream, piece);
    EXPECT_EQ(out.video, ReadWholeFile(PssFixture(c.video)));
    EXPECT_EQ(out.videoPts, ReadNumbers(PssFixture(c.pts)));
    if (c.audio != nullptr) {
      ASSERT_FALSE(out.privates.empty());
      EXPECT_EQ(out.privates.front().id, 0x80);
      EXPECT_EQ(out.PrivateBytes(0x80), ReadWholeFile(PssFixture(c.audio)));
    } else {
      EXPECT_TRUE(out.privates.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegStreamTest,
                         ::testing::Values(FfmpegCase{"dvd.vob", "dvd.m2v", "dvd.pts", "dvd.ac3"},
                                           FfmpegCase{"system1.mpg", "system1.m1v", "system1.pts",
                                                      nullptr}));

// The test tree's muxer: chosen private payloads on three channels, with and without time
// stamps, MPEG-2 or MPEG-1 packet headers (0x0F when a packet has no time stamp), padding, an
// audio stream to ignore, a 4-byte private payload to ignore and the program end code.
class MuxedStreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MuxedStreamTest, DeliversVideoPrivatePayloadsAndTheEnd) {
  const std::string stem = GetParam();
  const std::vector<uint8_t> stream = ReadWholeFile(PssFixture(stem + ".pss"));
  ASSERT_FALSE(stream.empty());
  PssDemuxer demuxer;
  DemuxedStreams out;
  out.Attach(demuxer);
  demuxer.Append(stream.data(), stream.size());
  demuxer.Parse();
  EXPECT_TRUE(demuxer.ended);
  EXPECT_EQ(out.video, ReadWholeFile(PssFixture("movie.m2v")));
  EXPECT_EQ(demuxer.videoBytes, out.video.size());
  EXPECT_EQ(out.videoPts, ReadNumbers(PssFixture(stem + ".pts")));
  const std::vector<int64_t> expected = ReadNumbers(PssFixture(stem + ".private"));
  ASSERT_EQ(expected.size(), 3 * out.privates.size());
  for (size_t n = 0; n < out.privates.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(out.privates[n].id, expected[3 * n]);
    EXPECT_EQ(out.privates[n].pts, expected[3 * n + 1]);
    EXPECT_EQ(static_cast<int64_t>(out.privates[n].bytes.size()), expected[3 * n + 2]);
  }
  EXPECT_EQ(out.PrivateBytes(), ReadWholeFile(PssFixture(stem + ".privbin")));
  EXPECT_EQ(demuxer.privateBytes, out.PrivateBytes().size());
  EXPECT_TRUE(demuxer.buffer.empty());
}

INSTANTIATE_TEST_SUITE_P(Muxer, MuxedStreamTest, ::testing::Values("movie", "movie_mpeg1"));

// Every split of a stream's head into two appends gives what one append gives: each packet once,
// whole, after the append that completes it.
TEST(PssDemuxerTest, ASplitAtEveryByteDeliversEachPacketOnce) {
  std::vector<uint8_t> stream = ReadWholeFile(PssFixture("movie.pss"));
  ASSERT_GT(stream.size(), 6000u);
  stream.resize(6000);
  const DemuxedStreams whole = DemuxWhole(stream);
  ASSERT_GE(whole.privates.size(), 2u);
  for (size_t split = 1; split < stream.size(); ++split) {
    PssDemuxer demuxer;
    DemuxedStreams out;
    out.Attach(demuxer);
    demuxer.Append(stream.data(), split);
    demuxer.Parse();
    demuxer.Append(stream.data() + split, stream.size() - split);
    demuxer.Parse();
    ASSERT_EQ(out.video, whole.video) << "split at " << split;
    ASSERT_EQ(out.videoPackets, whole.videoPackets) << "split at " << split;
    ASSERT_EQ(out.videoPts, whole.videoPts) << "split at " << split;
    ASSERT_EQ(out.privates.size(), whole.privates.size()) << "split at " << split;
    ASSERT_EQ(out.PrivateBytes(), whole.PrivateBytes()) << "split at " << split;
  }
}

std::vector<uint8_t> Pes(uint8_t code, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> packet = {
      0, 0, 1, code, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

TEST(PssDemuxerTest, TimeStampsNeedTheirMarkerBits) {
  struct Case {
    uint8_t bytes[5];
    bool ok;
    uint64_t pts;
  };
  const Case cases[] = {
      {{0x21, 0x00, 0x01, 0x00, 0x01}, true, 0},
      {{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, true, (uint64_t{1} << 33) - 1},
      {{0x21, 0x00, 0x05, 0xBF, 0x21}, true, 90000},
      {{0x20, 0x00, 0x01, 0x00, 0x01}, false, 0},
      {{0x21, 0x00, 0x00, 0x00, 0x01}, false, 0},
      {{0x21, 0x00, 0x01, 0x00, 0x00}, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t pts = 12345;
    EXPECT_EQ(ReadPts(c.bytes, pts), c.ok);
    if (c.ok) {
      EXPECT_EQ(pts, c.pts);
    }
  }
  // A packet whose field fails the check carries data but no time stamp.
  const std::vector<uint8_t> packet =
      Pes(0xE0, {0x81, 0x80, 0x05, 0x20, 0x00, 0x01, 0x00, 0x01, 0xAB, 0xCD});
  const DemuxedStreams out = DemuxWhole(packet);
  EXPECT_EQ(out.video, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_TRUE(out.videoPts.empty());
}

TEST(PssDemuxerTest, PackHeadersOfBothSystemsAndTheirStuffing) {
  // MPEG-1 pack (12 bytes), MPEG-2 pack with 3 stuffing bytes whose 00 00 01 would otherwise be
  // read as a start code, then a video packet with an MPEG-1 header whose 0x0F byte is skipped.
  std::vector<uint8_t> stream = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};
  const std::vector<uint8_t> pack2 = {0, 0, 1,    0xBA, 0x44, 0, 4, 0, 4,
                                      1, 1, 0x89, 0xC3, 0xFB, 0, 0, 1};
  stream.insert(stream.end(), pack2.begin(), pack2.end());
  const std::vector<uint8_t> video = Pes(0xE0, {0xFF, 0x0F, 0x11, 0x22, 0x33});
  stream.insert(stream.end(), video.begin(), video.end());
  const DemuxedStreams out = DemuxWhole(stream);
  EXPECT_EQ(out.video, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(out.videoPackets, 1u);
  EXPECT_TRUE(out.videoPts.empty());
}

TEST(PssDemuxerTest, ConsumedBytesLeaveTheBufferInLargeSteps) {
  const std::vector<uint8_t> stream = ReadWholeFile(PssFixture("dvd.vob"));
  PssDemuxer demuxer;
  DemuxedStreams out;
  out.Attach(demuxer);
  size_t largest = 0;
  for (size_t at = 0; at < stream.size(); at += 100) {
    demuxer.Append(stream.data() + at, std::min<size_t>(100, stream.size() - at));
    demuxer.Parse();
    largest = std::max(largest, demuxer.buffer.size());
    ASSERT_LT(demuxer.position, 32768u);
  }
  EXPECT_LT(largest, 32768u + 2048 + 100);
  EXPECT_EQ(out.video, ReadWholeFile(PssFixture("dvd.m2v")));
}

TEST(PssDemuxerTest, SinksMayAppendOrReset) {
  const std::vector<uint8_t> first = Pes(0xE0, {0x80, 0x00, 0x00, 1});
  const std::vector<uint8_t> second = Pes(0xE0, {0x80, 0x00, 0x00, 2});
  PssDemuxer demuxer;
  std::vector<uint8_t> seen;
  demuxer.videoSink = [&](const uint8_t* data, size_t length, uint64_t, bool) {
    seen.insert(seen.end(), data, data + length);
    if (seen.size() == 1) {
      // Demuxing more of the stream from inside the sink: the running call takes it.
      demuxer.Append(second.data(), second.size());
      demuxer.Parse();
    } else {
      demuxer.Reset();
    }
  };
  demuxer.Append(first.data(), first.size());
  demuxer.Append(first.data(), first.size());
  demuxer.Parse();
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 1}));
  EXPECT_TRUE(demuxer.buffer.empty());
  EXPECT_EQ(demuxer.position, 0u);
  EXPECT_EQ(demuxer.videoBytes, 0u);
}

}  // namespace
}  // namespace ps2host
