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
#include "gs/repeated_transfers.h"
#include "tests/gs/blend_check.h"
#include "tests/gs/blend_packets.h"
#include "tests/gs/gs_scene.h"

namespace ps2host {
namespace {

using namespace blend_testing;  // NOLINT: the packet helpers
using gs::testing::Bitbltbuf;
using gs::testing::GifTag;
using gs::testing::GifWords;
using gs::testing::Trxpos;
using gs::testing::Trxreg;

constexpr uint32_t kTextureBlock = 0x1000;

// The A+D set-up of a host-to-local transfer into a PSMCT32 buffer of width 1 at the block.
Words TransferSetUp(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    uint32_t block = kTextureBlock, uint32_t sbp = 0) {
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
  gif.Tag(GifTag(quadwords, false, 2, 0), 0);
  for (uint32_t i = 0; i < quadwords * 4; ++i) gif.words.push_back(seed * 2654435761u + i);
  return gif.words;
}

// One 'W' record per run.
struct WordRun {
  uint8_t path;
  std::vector<Words> packets;
};

GsRecording Build(const std::vector<WordRun>& runs) {
  GsRecording recording;
  for (const WordRun& run : runs) {
    std::vector<uint32_t>& words = recording.PathWords(run.path);
    GsRecord record;
    record.kind = 'W';
    record.path = run.path;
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
    std::snprintf(line, sizeof line, "%c%u %u+%u ", record.kind, record.path, record.offset,
                  record.count);
    text += line;
  }
  for (int path = 1; path <= 3; ++path) {
    text += "| " + std::to_string(recording.PathWords(path).size()) + " words ";
  }
  return text;
}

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
  noSize.RegistersAd({{0x50, Bitbltbuf(0, 0, 0, kTextureBlock, 1, gs::kPsmCt32)},
                      {0x51, Trxpos(0, 0, 0, 0)},
                      {0x53, 0}});
  // A set-up that moves the position alone: it reads BITBLTBUF and TRXREG of the one before.
  GifWords position;
  position.RegistersAd({{0x51, Trxpos(0, 0, 8, 0)}, {0x53, 0}});
  const Words cut = {static_cast<uint32_t>(GifTag(4, true, 2, 0)),
                     static_cast<uint32_t>(GifTag(4, true, 2, 0) >> 32),
                     0,
                     0,
                     7,
                     7};
  struct Case {
    const char* name;
    std::vector<WordRun> before;
    std::vector<WordRun> after;  // empty: unchanged
    uint32_t removed;
  };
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
    GsRecording recording = Build(c.before);
    const GsRecording expected = c.after.empty() ? recording : Build(c.after);
    EXPECT_EQ(DropRepeatedImageTransfers(recording), c.removed);
    EXPECT_EQ(Describe(recording), Describe(expected));
    for (int path = 1; path <= 3; ++path) {
      EXPECT_EQ(recording.PathWords(path), expected.PathWords(path)) << path;
    }
  }
}

TEST(RepeatedTransfers, KeyAndHashAgainstPython) {
  std::mt19937_64 random(6140);
  std::string cases;
  std::vector<uint64_t> keys, hashes;
  for (int round = 0; round < 40; ++round) {
    const uint64_t bitbltbuf = random(), trxpos = random(), trxreg = random();
    keys.push_back(ImageTransferKey(bitbltbuf, trxpos, trxreg));
    cases += "tkey " + std::to_string(bitbltbuf) + " " + std::to_string(trxpos) + " " +
             std::to_string(trxreg) + "\n";
    std::vector<uint32_t> words(round % 7 == 0 ? 0 : random() % 64);
    std::string list;
    for (uint32_t& word : words) {
      word = static_cast<uint32_t>(random());
      list += (list.empty() ? "" : ",") + std::to_string(word);
    }
    hashes.push_back(ImageDataHash(words.data(), static_cast<uint32_t>(words.size())));
    cases += "dhash " + list + "\n";
  }
  const std::vector<std::string> answers = gs::testing::RunBlendChecker(cases, "transfer_keys");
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
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return bytes;
}

GsRecording Recorded(const std::vector<Words>& packets) {
  std::vector<WordRun> runs;
  for (const Words& packet : packets) runs.push_back({2, {packet}});
  return Build(runs);
}

TEST(RepeatedTransfers, DroppedTransferGivesTheKeptPicture) {
  const std::vector<Words> frame = {
      gs::testing::UploadWords(kTextureBlock, 1, gs::kPsmCt32, 0, 0, 16, 16, Texels(1)),
      TexturedSprite(8, 0, 0)};
  const GsRecording kept = Recorded(frame);
  GsRecording dropped = kept;
  EXPECT_GT(DropRepeatedImageTransfers(dropped), 0u);
  EXPECT_EQ(dropped.path2Words, frame[1]);
  ExpectPicture(kept, frame, "drop_kept", frame);
  ExpectPicture(dropped, frame, "drop_dropped", frame);
}

TEST(RepeatedTransfers, OverlappingPlacesStayForTheirOwnPictures) {
  // A staging area refilled with another rectangle: after the frame it holds the second upload,
  // and the first sprite's texels come back only when its upload is replayed.
  const std::vector<Words> frame = {
      gs::testing::UploadWords(kTextureBlock, 1, gs::kPsmCt32, 0, 0, 16, 16, Texels(1)),
      TexturedSprite(8, 0, 0),
      gs::testing::UploadWords(kTextureBlock, 1, gs::kPsmCt32, 8, 8, 16, 16, Texels(2)),
      TexturedSprite(40, 8, 8)};
  GsRecording recording = Recorded(frame);
  EXPECT_EQ(DropRepeatedImageTransfers(recording), 0u);
  ExpectPicture(recording, frame, "drop_overlap", frame);
  // Both uploads taken out, as a key-only rule would, shows the second one's texels in the first
  // sprite.
  size_t differ = 0;
  PictureDifference(Recorded({frame[1], frame[3]}), frame, "drop_overlap_both", frame, &differ);
  EXPECT_GT(differ, 0u);
}

}  // namespace
}  // namespace ps2host
