// Recorded frames: cutting a path's words into GIF packets, their shape keys, replay between two
// positions and the split position at the first packet that draws into another frame buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host {
namespace {

using gs::testing::GifTag;
using gs::testing::GifWords;

// A tag followed by its data words, all zero.
std::vector<uint32_t> Packet(uint64_t tag, uint64_t regs, uint32_t dataWords) {
  GifWords gif;
  gif.Tag(tag, regs);
  // One word at a time: GCC 12 sees a resize by a count worked out in the caller as a possible
  // write of 16 GB (a false -Wstringop-overflow).
  for (uint32_t i = 0; i < dataWords; ++i) gif.words.push_back(0);
  return gif.words;
}

std::vector<uint32_t> Join(const std::vector<std::vector<uint32_t>>& parts) {
  std::vector<uint32_t> words;
  for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
  return words;
}

TEST(GifPacketCut, SizesFollowTheTagsFormat) {
  struct Case {
    const char* name;
    uint64_t tag;
    uint32_t size;
  };
  const Case cases[] = {
      {"packed 2 loops of 3", GifTag(2, false, 0, 3), 4 + 24},
      {"packed NREG 0 is 16", GifTag(1, false, 0, 0), 4 + 64},
      {"reglist NLOOP 3 NREG 1 rounds 6 words to 8", GifTag(3, false, 1, 1), 12},
      {"reglist NLOOP 2 NREG 2", GifTag(2, false, 1, 2), 12},
      {"image follows NLOOP alone", GifTag(5, false, 2, 7), 4 + 20},
      {"FLG 3 like image", GifTag(3, false, 3, 0), 4 + 12},
      {"NLOOP 0", GifTag(0, true, 0, 4), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> words =
        Join({Packet(c.tag, 0x51, c.size - 4), Packet(GifTag(1, true, 0, 1), 0xE, 4)});
    std::vector<GifPacket> packets;
    SplitGifPackets(words, packets);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].start, 0u);
    EXPECT_EQ(packets[0].size, c.size);
    EXPECT_EQ(packets[0].tag, c.tag);
    EXPECT_EQ(packets[0].regs, 0x51u);
    EXPECT_EQ(packets[1].start, c.size);
  }
}

TEST(GifPacketCut, APacketCutShortEndsTheCut) {
  const std::vector<uint32_t> words =
      Join({Packet(GifTag(1, false, 0, 1), 0x5, 4), Packet(GifTag(8, false, 0, 1), 0x5, 12),
            Packet(GifTag(1, true, 0, 1), 0x5, 4)});
  std::vector<GifPacket> packets;
  SplitGifPackets(words, packets);
  // The second tag announces 32 data words: with the third packet it still is not whole.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].size, 8u);
  // Fewer than 4 words never make a tag.
  packets.clear();
  SplitGifPackets(std::vector<uint32_t>{1, 2, 3}, packets);
  EXPECT_TRUE(packets.empty());
}

TEST(GifPacketKey, KeepsShapeAndDropsData) {
  const uint64_t prim = 0x15;
  struct Case {
    const char* name;
    GifPacket a, b;
    bool equal;
  };
  const auto packet = [](uint64_t tag, uint64_t regs) { return GifPacket{0, 0, tag, regs}; };
  const Case cases[] = {
      {"EOP differs", packet(GifTag(3, false, 0, 2), 0x51), packet(GifTag(3, true, 0, 2), 0x51),
       true},
      {"PRIM without PRE", packet(GifTag(3, false, 0, 2, false, prim), 0x51),
       packet(GifTag(3, false, 0, 2, false, 0x3), 0x51), true},
      {"PRIM with PRE", packet(GifTag(3, false, 0, 2, true, prim), 0x51),
       packet(GifTag(3, false, 0, 2, true, 0x3), 0x51), false},
      {"PRE against none", packet(GifTag(3, false, 0, 2, true, 0), 0x51),
       packet(GifTag(3, false, 0, 2, false, 0), 0x51), false},
      {"descriptor beyond NREG", packet(GifTag(3, false, 0, 3), 0x500512),
       packet(GifTag(3, false, 0, 3), 0x000512), true},
      {"descriptor within NREG", packet(GifTag(3, false, 0, 3), 0x000412),
       packet(GifTag(3, false, 0, 3), 0x000512), false},
      {"NREG 0 keeps all", packet(GifTag(1, false, 0, 0), 0x5000000000000000),
       packet(GifTag(1, false, 0, 0), 0), false},
      {"NLOOP differs", packet(GifTag(3, false, 0, 2), 0x51), packet(GifTag(4, false, 0, 2), 0x51),
       false},
      {"FLG differs", packet(GifTag(3, false, 0, 2), 0x51), packet(GifTag(3, false, 1, 2), 0x51),
       false},
      {"bits 16-45 ignored", packet(GifTag(3, false, 0, 2) | (uint64_t{0x3FFF} << 16), 0x51),
       packet(GifTag(3, false, 0, 2), 0x51), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PacketKey::Of(c.a) == PacketKey::Of(c.b), c.equal);
  }
}

TEST(GifPacketKey, VertexCountsOnlyPackedXyz) {
  EXPECT_EQ((GifPacket{0, 0, GifTag(4, false, 0, 3), 0x521}).VertexCount(), 4u);
  EXPECT_EQ((GifPacket{0, 0, GifTag(4, false, 0, 2), 0xD4}).VertexCount(), 8u);
  EXPECT_EQ((GifPacket{0, 0, GifTag(4, false, 1, 2), 0x51}).VertexCount(), 0u);
  EXPECT_EQ((GifPacket{0, 0, GifTag(4, false, 2, 2), 0x51}).VertexCount(), 0u);
  EXPECT_EQ((GifPacket{0, 0, GifTag(4, false, 0, 1), 0xE}).VertexCount(), 0u);
  // Descriptors beyond NREG are not counted.
  EXPECT_EQ((GifPacket{0, 0, GifTag(2, false, 0, 1), 0x51}).VertexCount(), 0u);
}

// Words that decode harmlessly (tags of NLOOP 0) and tell their index.
std::vector<uint32_t> Numbered(uint32_t first, uint32_t count) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < count; ++i) words.push_back((first + i) << 16 & 0x03FF0000);
  return words;
}

void AddRun(GsRecording& recording, uint8_t path, const std::vector<uint32_t>& words) {
  std::vector<uint32_t>& pathWords = recording.PathWords(path);
  recording.records.push_back({'W', path, 0, 0, static_cast<uint32_t>(pathWords.size()),
                               static_cast<uint32_t>(words.size())});
  pathWords.insert(pathWords.end(), words.begin(), words.end());
}

// Records 0 and 2 on path 2, 1 a register write, 3 on path 3, 4 on path 1, 5 with a bad path.
GsRecording SampleRecording() {
  GsRecording recording;
  AddRun(recording, 2, Numbered(0, 16));
  recording.records.push_back({'R', 0, 0x18, 0x1234, 0, 0});
  AddRun(recording, 2, Numbered(16, 40));
  AddRun(recording, 3, Numbered(100, 8));
  AddRun(recording, 1, Numbered(200, 4));
  recording.records.push_back({'W', 7, 0, 0, 0, 4});
  return recording;
}

// What a model received, seen through its own recording pointer.
GsRecording ReplayAndCapture(const GsRecording& recording, GsRecordingPosition from,
                             GsRecordingPosition to) {
  gs::Gs model;
  GsRecording captured;
  model.recording = &captured;
  recording.ReplayInto(model, from, to);
  return captured;
}

TEST(GsRecordingReplay, FeedsTheWordsBetweenTwoPositions) {
  const GsRecording recording = SampleRecording();
  {
    const GsRecording got = ReplayAndCapture(recording, {2, 10}, {2, 30});
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0].path, 2);
    EXPECT_EQ(got.path2Words, Numbered(26, 20));
  }
  {
    const GsRecording got = ReplayAndCapture(recording, {2, 10}, recording.End());
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(got.path2Words, Numbered(26, 30));
    EXPECT_EQ(got.path3Words, Numbered(100, 8));
    EXPECT_EQ(got.path1Words, Numbered(200, 4));
  }
  {
    const GsRecording got = ReplayAndCapture(recording, {0, 0}, {3, 0});
    EXPECT_EQ(got.path2Words, Numbered(0, 56));
    EXPECT_TRUE(got.path3Words.empty());
  }
  // Positions past the end stop at the last record; an empty range feeds nothing.
  EXPECT_EQ(ReplayAndCapture(recording, {9, 0}, {12, 0}).records.size(), 0u);
  EXPECT_EQ(ReplayAndCapture(recording, {2, 5}, {2, 5}).records.size(), 0u);
  EXPECT_EQ(ReplayAndCapture(recording, {0, 0}, {99, 0}).records.size(), 4u);
}

TEST(GsRecordingReplay, Path1TakesTheNativeBracketWhenArmed) {
  GsRecording recording;
  AddRun(recording, 1, Numbered(0, 8));
  AddRun(recording, 2, Numbered(8, 8));
  gs::Gs model;
  int afterPath1 = 0;
  model.afterPath1Hook = [&] { ++afterPath1; };
  model.nativeArm = true;
  recording.ReplayInto(model, {0, 0}, recording.End());
  EXPECT_EQ(afterPath1, 1);
  EXPECT_FALSE(model.nativeArm);
  EXPECT_FALSE(model.nativePath1Marker);
  // Unarmed: no hook.
  recording.ReplayInto(model, {0, 0}, recording.End());
  EXPECT_EQ(afterPath1, 1);
}

TEST(GsRecordingReplay, ReplayDrivesTheProcessModel) {
  GsRecording recording;
  AddRun(recording, 2, Numbered(0, 8));
  gs::Gs& model = gs::GetGs();
  GsRecording captured;
  model.recording = &captured;
  recording.Replay({0, 0}, recording.End());
  model.recording = nullptr;
  EXPECT_EQ(captured.path2Words, Numbered(0, 8));
}

TEST(GsRecordingReplay, ARecordPastItsWordsStopsAtThem) {
  GsRecording recording;
  AddRun(recording, 2, Numbered(0, 8));
  recording.records[0].count = 100;
  recording.records.push_back({'W', 3, 0, 0, 50, 4});
  const GsRecording got = ReplayAndCapture(recording, {0, 0}, recording.End());
  EXPECT_EQ(got.path2Words, Numbered(0, 8));
  EXPECT_TRUE(got.path3Words.empty());
}

// An A+D packet writing the registers.
std::vector<uint32_t> AdPacket(const std::vector<std::pair<uint32_t, uint64_t>>& writes) {
  GifWords gif;
  gif.RegistersAd(writes);
  return gif.words;
}

TEST(GsRecordingSplit, FirstPacketDrawingIntoAnotherFrameBuffer) {
  const uint64_t displayedFrame = 0x20 | (uint64_t{10} << 16);
  const uint64_t otherFrame = 0x40 | (uint64_t{10} << 16);
  // Path 2: a packet that writes the displayed FRAME_1, then one that sets FRAME_2 elsewhere.
  const std::vector<uint32_t> first = AdPacket({{0x4C, displayedFrame}, {0x00, 6}});
  const std::vector<uint32_t> second = AdPacket({{0x18, 0}, {0x4D, otherFrame}});
  {
    GsRecording recording;
    AddRun(recording, 3, AdPacket({{0x4C, displayedFrame}}));
    AddRun(recording, 2, first);
    AddRun(recording, 2, second);
    EXPECT_EQ(FindSplitPosition(recording, 0x20), (GsRecordingPosition{2, 0}));
    // With the other buffer displayed, the first path-2 packet marks, and path 3 before it.
    EXPECT_EQ(FindSplitPosition(recording, 0x40), (GsRecordingPosition{0, 0}));
  }
  {
    // The marked packet in the middle of a run.
    GsRecording recording;
    AddRun(recording, 2, Join({first, second}));
    EXPECT_EQ(FindSplitPosition(recording, 0x20),
              (GsRecordingPosition{0, static_cast<uint32_t>(first.size())}));
  }
  {
    // FRAME_1 only through a register-list packet or in an image: not looked at.
    GsRecording recording;
    AddRun(recording, 1, AdPacket({{0x4C, displayedFrame}}));
    AddRun(recording, 2, Packet(GifTag(2, false, 1, 1), 0x4C, 4));
    EXPECT_EQ(FindSplitPosition(recording, 0x20), recording.End());
  }
  EXPECT_EQ(FindSplitPosition(GsRecording(), 0), (GsRecordingPosition{0, 0}));
}

}  // namespace
}  // namespace ps2host
