// Repeated image transfers taken out of a recording before replay: synthetic recordings per case,
// the transfer key and data hash against the Python checker, and replayed pictures against the
// reference renderer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gs/gs_recording.h"
#include "gs/picture_blend.h"
#include "gs/repeated_transfers.h"
#include "tests/gs/blend_check.h"
#include "tests/gs/blend_packets.h"
#include "tests/gs/gs_scene.h"

namespace ps2host {
namespace {

using namespace blend_testing;  // NOLINT: the packet helpers
using gs::testing::Bitbltbuf;
using gs::testing::FrameReg;
using gs::testing::GifTag;
using gs::testing::GifWords;
using gs::testing::ScissorReg;
using gs::testing::Trxpos;
using gs::testing::Trxreg;
using gs::testing::ZbufReg;

constexpr uint32_t kFrame1 = 0x4C, kZbuf1 = 0x4E, kScissor1 = 0x40;

// The frame buffer of these tests, 128 x 96 in PSMCT32, takes 2 x 3 pages of 32 blocks, so blocks
// 0 to 0xBF. Uploads at 0x1000 do not touch it.
constexpr uint32_t kTextureBlock = 0x1000;

// The A+D set-up of a host-to-local transfer into a PSMCT32 buffer of width 1 at the block.
Words TransferSetUp(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    uint32_t block = kTextureBlock, uint32_t sbp = 0) {
  // TRXDIR (0x53) has to come last: writing it starts the transfer with the buffer, position and
  // size set before it. The packet is a tag and four quadwords, 20 words.
  GifWords gif;
  gif.RegistersAd({{0x50, Bitbltbuf(sbp, 0, 0, block, 1, gs::kPsmCt32)},
                   {0x51, Trxpos(0, 0, x, y)},
                   {0x52, Trxreg(width, height)},
                   {0x53, 0}});
  return gif.words;
}

// An IMAGE packet of quadwords made from the seed.
Words Image(uint32_t quadwords, uint32_t seed) {
  GifWords gif;
  // Format 2 is IMAGE, where the loop count is the number of data quadwords. Image(2, 1) is 4 + 8
  // = 12 words.
  gif.Tag(GifTag(quadwords, false, 2, 0), 0);
  // The product wraps at 32 bits. Two seeds give packets of the same length with different data,
  // so a difference in outcome comes from the data alone.
  for (uint32_t i = 0; i < quadwords * 4; ++i) gif.words.push_back(seed * 2654435761u + i);
  return gif.words;
}

// One 'W' record per run.
struct WordRun {
  uint8_t path;
  std::vector<Words> packets;
};

Words Registers(const std::vector<std::pair<uint32_t, uint64_t>>& writes) {
  GifWords gif;
  gif.RegistersAd(writes);
  return gif.words;
}

// Each path has its own word array, and a record's offset counts within the array of its path. A
// run without packets still makes a record, with count 0.
GsRecording Build(const std::vector<WordRun>& runs) {
  GsRecording recording;
  for (const WordRun& run : runs) {
    std::vector<uint32_t>& words = recording.PathWords(run.path);
    GsRecord record;
    record.kind = 'W';
    record.path = run.path;
    // The offset has to be taken before the packets are appended, because the count is the growth
    // of the array from there.
    record.offset = static_cast<uint32_t>(words.size());
    for (const Words& packet : run.packets) words.insert(words.end(), packet.begin(), packet.end());
    record.count = static_cast<uint32_t>(words.size()) - record.offset;
    recording.records.push_back(record);
  }
  return recording;
}

std::string Describe(const GsRecording& recording) {
  std::string text;
  for (const GsRecord& record : recording.records) {
    char line[64];
    // One piece per record, such as "W2 0+12 " for a path 2 record of 12 words at offset 0; three
    // numbers of 10 digits still fit the 64 bytes.
    std::snprintf(line, sizeof line, "%c%u %u+%u ", record.kind, record.path, record.offset,
                  record.count);
    text += line;
  }
  for (int path = 1; path <= 3; ++path) {
    text += "| " + std::to_string(recording.PathWords(path).size()) + " words ";
  }
  return text;
}

// Counts words, the unit in which DropRepeatedImageTransfers reports what it removed.
uint32_t Size(const std::vector<Words>& packets) {
  uint32_t total = 0;
  for (const Words& packet : packets) total += static_cast<uint32_t>(packet.size());
  return total;
}

TEST(RepeatedTransfers, RecordingsPerCase) {
  const Words sprite = Sprite(0, 0, 8, 8), other = Sprite(20, 20, 8, 8);
  const Words setUp = TransferSetUp(0, 0, 8, 8), image = Image(2, 1), changed = Image(2, 2);
  // A set-up that also sets a drawing register.
  GifWords mixed;
  mixed.RegistersAd({{0x50, Bitbltbuf(0, 0, 0, kTextureBlock, 1, gs::kPsmCt32)},
                     {0x51, Trxpos(0, 0, 0, 0)},
                     {0x52, Trxreg(8, 8)},
                     {0x47, 0},
                     {0x53, 0}});
  GifWords noSize;
  // TRXREG (0x52) is left out, so the size of the transfer is never set on this path.
  noSize.RegistersAd({{0x50, Bitbltbuf(0, 0, 0, kTextureBlock, 1, gs::kPsmCt32)},
                      {0x51, Trxpos(0, 0, 0, 0)},
                      {0x53, 0}});
  // The standard frame: 128 x 96 at block 0, far below the uploads.
  const Words frameSet =
      Registers({{kFrame1, FrameReg(0, 2, gs::kPsmCt32)}, {kScissor1, ScissorReg(0, 127, 0, 95)}});
  // Local copies from block 0x3000 onto the upload's block and onto another one.
  const auto copy = [](uint32_t block) {
    // Direction 2 copies within local memory as soon as TRXDIR is written; no IMAGE packet
    // follows, so the set-up itself is the write that has to be noticed.
    return Registers({{0x50, Bitbltbuf(0x3000, 1, gs::kPsmCt32, block, 1, gs::kPsmCt32)},
                      {0x51, Trxpos(0, 0, 0, 0)},
                      {0x52, Trxreg(8, 8)},
                      {0x53, 2}});
  };
  const Words copyOnto = copy(kTextureBlock), copyBeside = copy(0x2000);
  // A set-up that moves the position alone: it reads BITBLTBUF and TRXREG of the one before.
  GifWords position;
  position.RegistersAd({{0x51, Trxpos(0, 0, 8, 0)}, {0x53, 0}});
  // The tag announces four quadwords, 16 words, but only two words follow, so the packet never
  // completes within the recording.
  const Words cut = {static_cast<uint32_t>(GifTag(4, true, 2, 0)),
                     static_cast<uint32_t>(GifTag(4, true, 2, 0) >> 32),
                     0,
                     0,
                     7,
                     7};
  // An after without runs means nothing changes, while a run without packets, {2, {}}, means the
  // record stays with count 0. The two must not be confused when adding cases.
  struct Case {
    const char* name;
    std::vector<WordRun> before;
    std::vector<WordRun> after;  // empty: unchanged
    uint32_t removed;
    bool frameSet = true;  // the recording starts by setting the frame buffer
  };
  // The cases together pin down when a transfer may go: its path has set buffer, position and
  // size, every transfer to the same place carries the same data, no different place shares a
  // block with it, and neither the frame buffer, a written Z buffer nor a local copy writes there.
  // A PSMCT32 block is 8 x 8 pixels, so the 8 x 8 places at (0, 0) and (4, 4) share one, while (0,
  // 0) and (8, 0) do not. A set-up goes with its data only if it directly precedes it, sets
  // nothing else and no kept transfer reads its registers.
  const Case cases[] = {
      {"one transfer and its set-up; the records shrink around them",
       {{2, {sprite, setUp}}, {2, {image, other}}},
       {{2, {sprite}}, {2, {other}}},
       Size({setUp, image})},
      {"identical repeats go",
       {{2, {setUp, image, sprite, setUp, image}}},
       {{2, {sprite}}},
       2 * Size({setUp, image})},
      {"differing repeats stay", {{2, {setUp, image, sprite, setUp, changed}}}, {}, 0},
      {"the key leaves the source out: another source with other data stays",
       {{2,
         {TransferSetUp(0, 0, 8, 8, kTextureBlock, 1), image,
          TransferSetUp(0, 0, 8, 8, kTextureBlock, 2), changed}}},
       {},
       0},
      {"a mixed set-up packet stays",
       {{2, {mixed.words, image}}},
       {{2, {mixed.words}}},
       Size({image})},
      {"a set-up parted from its data by a drawing packet stays",
       {{2, {setUp, sprite, image}}},
       {{2, {setUp, sprite}}},
       Size({image})},
      {"a record emptied by removal ends with count 0",
       {{2, {sprite}}, {2, {setUp, image}}, {2, {other}}},
       {{2, {sprite}}, {2, {}}, {2, {other}}},
       Size({setUp, image})},
      {"no IMAGE packet: unchanged", {{2, {sprite, setUp, other}}}, {}, 0},
      {"a trailing incomplete packet stays",
       {{2, {setUp, image, cut}}},
       {{2, {cut}}},
       Size({setUp, image})},
      {"two places sharing a block both stay",
       {{2, {TransferSetUp(0, 0, 8, 8), image, TransferSetUp(4, 4, 8, 8), changed}}},
       {},
       0},
      {"two places in separate blocks of one page both go",
       {{2, {TransferSetUp(0, 0, 8, 8), image, TransferSetUp(8, 0, 8, 8), changed}}},
       {{2, {}}},
       2 * Size({setUp, image})},
      {"places sharing a block on two paths both stay",
       {{2, {TransferSetUp(0, 0, 8, 8), image}}, {3, {TransferSetUp(4, 4, 8, 8), changed}}},
       {},
       0},
      {"one place on two paths with the same data goes from both",
       {{2, {setUp, image}}, {3, {setUp, image}}},
       {{2, {}}, {3, {}}},
       2 * Size({setUp, image})},
      {"one place on two paths with different data stays",
       {{2, {setUp, image}}, {3, {setUp, changed}}},
       {},
       0},
      {"a set-up whose registers a kept transfer reads stays without its data",
       {{2, {setUp, image, position.words, Image(2, 3), position.words, Image(2, 4)}}},
       {{2, {setUp, position.words, Image(2, 3), position.words, Image(2, 4)}}},
       Size({image})},
      {"an upload into the blocks the frame draws on stays",
       {{2,
         {Registers({{kFrame1, FrameReg(kTextureBlock / 32, 1, gs::kPsmCt32)}}), setUp, image,
          sprite}}},
       {},
       0},
      {"an upload under a Z buffer stays",
       {{2,
         {Registers({{kZbuf1, ZbufReg(kTextureBlock / 32, gs::kPsmZ32, false)}}), setUp, image,
          sprite}}},
       {},
       0},
      {"an upload under a Z buffer that is never written goes",
       {{2,
         {Registers({{kZbuf1, ZbufReg(kTextureBlock / 32, gs::kPsmZ32, true)}}), setUp, image,
          sprite}}},
       {{2, {Registers({{kZbuf1, ZbufReg(kTextureBlock / 32, gs::kPsmZ32, true)}}), sprite}}},
       Size({setUp, image})},
      {"an upload a local copy writes over stays", {{2, {setUp, image, copyOnto}}}, {}, 0},
      {"an upload beside a local copy goes",
       {{2, {setUp, image, copyBeside}}},
       {{2, {copyBeside}}},
       Size({setUp, image})},
      {"primitives drawn with no frame buffer set keep every transfer",
       {{2, {setUp, image, sprite}}},
       {},
       0,
       false},
      {"without primitives no frame buffer is needed",
       {{2, {setUp, image}}},
       {{2, {}}},
       Size({setUp, image}),
       false},
      {"a transfer whose path never set TRXREG stays", {{2, {noSize.words, image}}}, {}, 0},
      {"a transfer set up on another path keeps every transfer",
       {{2, {TransferSetUp(0, 0, 8, 8, 0x2000)}},
        {3, {image}},
        {2, {TransferSetUp(0, 0, 8, 8), changed}}},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame set-up becomes a record of its own in front of both the input and the expected
    // recording, so it shifts offsets equally and does not enter the removed count. The runs are
    // taken by value because they are changed.
    const auto withFrame = [&](std::vector<WordRun> runs) {
      if (c.frameSet) runs.insert(runs.begin(), {2, {frameSet}});
      return runs;
    };
    GsRecording recording = Build(withFrame(c.before));
    // The expected recording must be made before the call below, which changes its argument in
    // place; for an unchanged case it is a copy of the input.
    const GsRecording expected = c.after.empty() ? recording : Build(withFrame(c.after));
    EXPECT_EQ(DropRepeatedImageTransfers(recording), c.removed);
    EXPECT_EQ(Describe(recording), Describe(expected));
    // The description covers only records and sizes, so the words themselves are compared as well,
    // path by path.
    for (int path = 1; path <= 3; ++path) {
      EXPECT_EQ(recording.PathWords(path), expected.PathWords(path)) << path;
    }
  }
}

TEST(RepeatedTransfers, KeyAndHashAgainstPython) {
  // The fixed seed gives the same 40 rounds each time, so a failing index can be looked at again.
  std::mt19937_64 random(6140);
  std::string cases;
  std::vector<uint64_t> keys, hashes;
  for (int round = 0; round < 40; ++round) {
    // The registers are random in all 64 bits, so both sides must also agree on which bits do not
    // belong to the key.
    const uint64_t bitbltbuf = random(), trxpos = random(), trxreg = random();
    keys.push_back(ImageTransferKey(bitbltbuf, trxpos, trxreg));
    cases += "tkey " + std::to_string(bitbltbuf) + " " + std::to_string(trxpos) + " " +
             std::to_string(trxreg) + "\n";
    // Rounds 0, 7, 14 and so on hash an empty list. The others take up to 63 words, often not a
    // whole number of quadwords.
    std::vector<uint32_t> words(round % 7 == 0 ? 0 : random() % 64);
    std::string list;
    for (uint32_t& word : words) {
      word = static_cast<uint32_t>(random());
      list += (list.empty() ? "" : ",") + std::to_string(word);
    }
    hashes.push_back(ImageDataHash(words.data(), static_cast<uint32_t>(words.size())));
    cases += "dhash " + list + "\n";
  }
  // Each round asks for a key and then a hash, so round i is answered at 2i and 2i + 1.
  const std::vector<std::string> answers = gs::testing::RunBlendChecker(cases, "transfer_keys");
  // This has to be an ASSERT: the loop below would otherwise index past the end of a short answer
  // list.
  ASSERT_EQ(answers.size(), 2 * keys.size()) << "the Python checker did not run";
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::to_string(keys[i]), answers[2 * i]);
    EXPECT_EQ(std::to_string(hashes[i]), answers[2 * i + 1]);
  }
}

// A textured sprite at (x, 0) of the screen reading the texture's texels from (u, v).
Words TexturedSprite(int x, int u, int v) {
  GifWords gif;
  // PRIM combines the sprite type 6 with texturing (0x10) and UV coordinates (0x100). UV and XYZ
  // count in sixteenths, hence the factors of 16. Each corner's UV is written before its XYZ2,
  // because the vertex takes the UV current at that moment.
  gif.RegistersAd(
      {{gs::testing::kTex0, gs::testing::Tex0(kTextureBlock, 1, gs::kPsmCt32, 5, 5, 1, 1)},
       {gs::testing::kPrim, 6 | 0x10 | 0x100},
       {gs::testing::kRgbaq, gs::testing::Rgba(0x80, 0x80, 0x80, 0x80)},
       {gs::testing::kUv, gs::testing::Uv16(u * 16, v * 16)},
       {gs::testing::kXyz2, gs::testing::Xyz(x * 16, 0, 1)},
       {gs::testing::kUv, gs::testing::Uv16((u + 16) * 16, (v + 16) * 16)},
       {gs::testing::kXyz2, gs::testing::Xyz((x + 16) * 16, 16 * 16, 1)}});
  return gif.words;
}

std::vector<uint8_t> Texels(uint32_t seed) {
  std::vector<uint8_t> bytes(16 * 16 * 4);
  // Only the low byte is kept. The same index differs by 31 between seeds 1 and 2, so no byte of
  // the two textures matches in place.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return bytes;
}

// Puts each packet in a path 2 record of its own, so a removed upload leaves an empty record
// between its neighbours.
GsRecording Recorded(const std::vector<Words>& packets) {
  std::vector<WordRun> runs;
  for (const Words& packet : packets) runs.push_back({2, {packet}});
  return Build(runs);
}

// The standard set-up's frame buffer, set again as a game does every frame.
Words FrameSet() {
  // A recording with primitives but no frame buffer set keeps every transfer, so the tests below
  // need this packet before anything can be dropped.
  return Registers(
      {{kFrame1, FrameReg(0, 2, gs::kPsmCt32)}, {kScissor1, ScissorReg(0, 127, 0, 95)}});
}

TEST(RepeatedTransfers, DroppedTransferGivesTheKeptPicture) {
  const std::vector<Words> frame = {
      FrameSet(), gs::testing::UploadWords(kTextureBlock, 1, gs::kPsmCt32, 0, 0, 16, 16, Texels(1)),
      TexturedSprite(8, 0, 0)};
  const GsRecording kept = Recorded(frame);
  // Dropping works in place, so the untouched recording is kept for the comparison.
  GsRecording dropped = kept;
  EXPECT_GT(DropRepeatedImageTransfers(dropped), 0u);
  // The whole upload is gone, set-up and data; the frame set-up and the sprite remain as they
  // were.
  EXPECT_EQ(dropped.path2Words, Join({frame[0], frame[2]}));
  ExpectPicture(kept, frame, "drop_kept", frame);
  // The dropped recording brings no texels. It can match only because the frame passed as the last
  // argument has already left them in memory.
  ExpectPicture(dropped, frame, "drop_dropped", frame);
}

TEST(RepeatedTransfers, OverlappingPlacesStayForTheirOwnPictures) {
  // A staging area refilled with another rectangle: after the frame it holds the second upload,
  // and the first sprite's texels come back only when its upload is replayed.
  const std::vector<Words> frame = {
      FrameSet(), gs::testing::UploadWords(kTextureBlock, 1, gs::kPsmCt32, 0, 0, 16, 16, Texels(1)),
      TexturedSprite(8, 0, 0),
      gs::testing::UploadWords(kTextureBlock, 1, gs::kPsmCt32, 8, 8, 16, 16, Texels(2)),
      TexturedSprite(40, 8, 8)};
  // The uploads cover texels 0 to 15 and 8 to 23 in both directions, so they share the block at
  // (8, 8) under different keys, and neither may go.
  GsRecording recording = Recorded(frame);
  EXPECT_EQ(DropRepeatedImageTransfers(recording), 0u);
  ExpectPicture(recording, frame, "drop_overlap", frame);
  // Both uploads taken out, as a key-only rule would, shows the second one's texels in the first
  // sprite.
  size_t differ = 0;
  // The second upload overwrites texels 8 to 15 in both directions, a quarter of what the first
  // sprite reads. That corner, at screen x 16 to 23 and y 8 to 15, is where the pictures must
  // differ.
  PictureDifference(Recorded({frame[0], frame[2], frame[4]}), frame, "drop_overlap_both", frame,
                    &differ);
  EXPECT_GT(differ, 0u);
}

TEST(RepeatedTransfers, BackgroundUploadedUnderMovingSpritesStays) {
  // A background uploaded into the frame buffer every frame, a sprite moving over it: the
  // in-between replay must start from the background, not from the real frame's picture.
  std::vector<uint8_t> background(128 * 96 * 4);
  for (size_t i = 0; i < background.size(); ++i) background[i] = static_cast<uint8_t>(i * 13 + 7);
  // Block 0 with width 2 is the very buffer that FrameSet draws into, so this upload writes the
  // picture itself and not a texture.
  const Words upload = gs::testing::UploadWords(0, 2, gs::kPsmCt32, 0, 0, 128, 96, background);
  const std::vector<Words> frame = {FrameSet(), upload, Sprite(40, 20, 16, 16)};
  GsRecording between;
  BlendStats stats;
  // Half way between sprites at x 20 and x 40 is x 30; the frame set-up and the background are the
  // same in both frames and must come through unchanged.
  BlendPictures(stats, Recorded({FrameSet(), upload, Sprite(20, 20, 16, 16)}), Recorded(frame),
                0.5f, between, kWindow);
  EXPECT_EQ(stats.blended, 2u);
  const std::vector<Words> expected = {FrameSet(), upload, Sprite(30, 20, 16, 16)};
  EXPECT_EQ(between.path2Words, Join(expected));
  // The background has one place and one set of data, but the sprite draws over its blocks, so
  // memory no longer holds it after the frame.
  EXPECT_EQ(DropRepeatedImageTransfers(between), 0u);
  ExpectPicture(between, expected, "drop_background", frame);
  // Without the upload the real frame's sprite stays beside the in-between one.
  size_t differ = 0;
  // The real frame's sprite covers columns 40 to 55 and the in-between one 30 to 45, so columns 46
  // to 55 would keep the old sprite.
  PictureDifference(Recorded({FrameSet(), Sprite(30, 20, 16, 16)}), expected, "drop_background_not",
                    frame, &differ);
  EXPECT_GT(differ, 0u);
}

}  // namespace
}  // namespace ps2host
