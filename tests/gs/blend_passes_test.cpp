// The passes after the per-packet blend: groups snapped back, unmatched packets carried with a
// neighbour, packets hidden by the mask and packets of the previous frame added, each on small
// synthetic frames; the carried motion against the Python checker's least-squares fit; and the
// added packet's picture against the reference renderer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gs/blend_knobs.h"
#include "gs/gs_recording.h"
#include "gs/picture_blend.h"
#include "platform/process.h"
#include "tests/gs/blend_check.h"
#include "tests/gs/blend_packets.h"
#include "tests/gs/gs_scene.h"

namespace ps2host {
namespace {

using namespace blend_testing;  // NOLINT: the packet helpers

// The end-of-packet bit in the first word of a GIF tag: the transfer ends with the packet that
// carries it.
constexpr uint32_t kEop = 1u << 15;

// Knobs set per test and put back after it.
class BlendPasses : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = TheBlendKnobs(); }
  void TearDown() override { TheBlendKnobs() = saved_; }
  // snap is the percentage of a group's vertices that must be blended for the group to keep its
  // blend, with 0 turning the pass off; hide is a bit mask of packet kinds to collapse; add turns
  // on the packets of the previous frame.
  static void Knobs(uint32_t snap, uint32_t hide, bool add) {
    TheBlendKnobs() = BlendKnobs{snap, hide, add};
  }

 private:
  BlendKnobs saved_;
};

// A packet without vertices: it ends a group.
Words Registers() {
  gs::testing::GifWords gif;
  gif.RegistersAd({{0x42, 0x44}});
  return gif.words;
}

// A small triangle with its corner at pixel (x, y): a key of its own beside the sprites'.
Words Triangle(int x, int y, int size = 4, Quadword colour = Colour(20, 200, 90)) {
  return Packed(kPrimTriangle, {kDRgbaq, kDXyz2},
                {{colour, Position(x * 16, y * 16)},
                 {colour, Position((x + size) * 16, y * 16)},
                 {colour, Position(x * 16, (y + size) * 16)}});
}

// A strip of n vertices along a row from pixel (x, y).
Words Strip(int x, int y, int n) {
  std::vector<std::vector<Quadword>> loops;
  for (int i = 0; i < n; ++i) {
    // Odd vertices sit two rows lower, so the strip zigzags: from (600, 400) it runs (600, 400),
    // (602, 402), (604, 400), (606, 402).
    loops.push_back({Colour(90, 90, 200), Position((x + 2 * i) * 16, (y + (i & 1) * 2) * 16)});
  }
  return Packed(kPrimStrip, {kDRgbaq, kDXyz2}, loops);
}

// One vertex: a 12-word packet.
Words Dot(int x, int y, Quadword colour = Colour(250, 250, 10)) {
  return Packed(0, {kDRgbaq, kDXyz2}, {{colour, Position(x * 16, y * 16)}});
}

// Works on a copy, and expects the words to start with a tag, since the bit is cleared in word 0.
Words WithoutEop(Words words) {
  words[0] &= ~kEop;
  return words;
}

// The packet's X and Y moved by whole 1/16 units.
Words Moved(Words words, int dx16, int dy16) {
  std::vector<GifPacket> packets;
  // Just the first packet is moved, so the helper is meant for the single-packet words built
  // above; at(0) throws if there is none.
  SplitGifPackets(words, packets);
  const GifPacket& packet = packets.at(0);
  for (uint32_t q = 0; q < packet.Nloop() * packet.Nreg(); ++q) {
    // The descriptors repeat for each loop, so q modulo their number finds the one for this
    // quadword. Colours are left as they are.
    if (!IsXyzDescriptor(packet.Descriptor(q % packet.Nreg()))) continue;
    // The tag takes four words, so quadword q starts at 4 + 4q. In a sprite the positions are
    // quadwords 1 and 3, which puts X at words 8 and 16. A negative shift is added modulo 2^32 and
    // comes out right as long as the result is not below zero: 320 - 256 gives 64.
    words[4 + 4 * q] += dx16;
    words[5 + 4 * q] += dy16;
  }
  return words;
}

struct Blend {
  BlendStats stats;
  GsRecording out;
};

// Records both frames and blends them at x, where 0 gives matched packets their previous positions
// and 1 their current ones.
Blend Make(const std::vector<Words>& previous, const std::vector<Words>& current, float x,
           const BlendWindow& window = kWindow) {
  Blend blend;
  BlendPictures(blend.stats, Record(previous), Record(current), x, blend.out, window);
  return blend;
}

// blended and snapped count vertices, while carried and added count packets: an eight-vertex strip
// that is carried adds 1.
struct Expected {
  uint32_t blended, snapped, carried, added;
};

void ExpectStats(const BlendStats& stats, const Expected& expected) {
  EXPECT_EQ(stats.blended, expected.blended);
  EXPECT_EQ(stats.snapped, expected.snapped);
  EXPECT_EQ(stats.carried, expected.carried);
  EXPECT_EQ(stats.added, expected.added);
}

TEST_F(BlendPasses, SnapKeepsOrReturnsWholeGroups) {
  // Sprites count two vertices, triangles three and the far strip four, from which the groups of
  // ten below are made up.
  const Words a = Sprite(0, 0, 8, 8), b = Sprite(100, 0, 8, 8), c = Sprite(200, 0, 8, 8);
  // The far shapes have no counterpart in the previous frames, so they contribute vertices that
  // are not blended.
  const Words triangle = Triangle(300, 0), far = Triangle(600, 400), farStrip = Strip(600, 400, 4);
  // A strip of eight vertices inside the sprite's box: it would be carried.
  const Words inside = Strip(101, 2, 8);
  struct Case {
    const char* name;
    uint32_t snap;
    std::vector<Words> previous, current;
    Expected expected;
    bool currentKept;  // the output is the current frame's words
    uint32_t still = 0, jumpedVertices = 0;
  };
  // A group snaps when its blended share is below the knob. The triangle and two sprites make 3 +
  // 2 + 2 = 7 of 10 vertices, which holds at 70 and falls short at 71; three sprites beside the
  // far strip make 6 of 10. A register packet splits the frame into groups judged apart, so one
  // can keep its 2 blended vertices while the next snaps its 3. Snapping also rules out carrying,
  // as the pair with the strip inside shows.
  const Case cases[] = {
      {"7 of 10 vertices blended keep their blend at 70",
       70,
       {triangle, a, b},
       {Moved(triangle, 64, 0), Moved(a, 64, 0), Moved(b, 64, 0), far},
       {7, 0, 0, 0},
       false},
      {"7 of 10 snap at 71",
       71,
       {triangle, a, b},
       {Moved(triangle, 64, 0), Moved(a, 64, 0), Moved(b, 64, 0), far},
       {0, 10, 0, 0},
       true},
      {"6 of 10 snap at 70",
       70,
       {a, b, c},
       {Moved(a, 64, 0), Moved(b, 64, 0), Moved(c, 64, 0), farStrip},
       {0, 10, 0, 0},
       true},
      {"6 of 10 with the pass off",
       0,
       {a, b, c},
       {Moved(a, 64, 0), Moved(b, 64, 0), Moved(c, 64, 0), farStrip},
       {6, 0, 0, 0},
       false},
      {"a group without counterparts snaps",
       70,
       {Registers(), a},
       {Registers(), Moved(a, 64, 0), Registers(), far},
       {2, 3, 0, 0},
       false},
      {"a snapped packet is not carried", 70, {b}, {Moved(b, 64, 0), inside}, {0, 10, 0, 0}, true},
      {"with the pass off the same packet is carried",
       0,
       {b},
       {Moved(b, 64, 0), inside},
       {2, 0, 1, 0},
       false},
      {"still and jumped packets of a snapped group count as snapped",
       70,
       {a, Sprite(0, 40, 8, 8)},
       {a, Sprite(310, 40, 8, 8), farStrip},
       {0, 8, 0, 0},
       true,
       2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Knobs(c.snap, 0, false);
    const Blend blend = Make(c.previous, c.current, 0.5f);
    ExpectStats(blend.stats, c.expected);
    // Compares two truth values, so a case marked false fails as well if the output happens to
    // equal the current frame.
    EXPECT_EQ(blend.out.path2Words == Join(c.current), c.currentKept);
    // These two counts survive the snap: in the last case the 8 snapped vertices include the 2
    // still and the 2 jumped ones.
    EXPECT_EQ(blend.stats.still, c.still);
    EXPECT_EQ(blend.stats.jumpedVertices, c.jumpedVertices);
  }
}

TEST_F(BlendPasses, CarryTakesTheNearestBlendedNeighbour) {
  Knobs(0, 0, false);
  // The victim, a triangle between two sprites 16 pixels either side of it.
  const Words victim = Triangle(40, 24, 8);
  // The victim spans x = 40 to 48, the left sprite ends at 36 and the right one starts at 52, so
  // neither is nearer. nearRight starts at 48, right at the victim's edge.
  const Words left = Sprite(20, 20, 16, 16), right = Sprite(52, 20, 16, 16);
  const Words nearRight = Sprite(48, 20, 16, 16);
  const Words filler = Sprite(400, 300, 8, 8, Colour(1, 2, 3));
  // The fillers are the same in both frames. Being still, they have no motion to lend, and serve
  // to push the victim and its neighbour apart in packet order.
  const auto fillers = [&](int n) { return std::vector<Words>(n, filler); };
  const auto join = [](std::vector<Words> a, const std::vector<Words>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Far outside the window, a sprite moved 250 or 300 pixels and a victim beside it.
  const Words outside = Sprite(1000, 700, 16, 16), outsideVictim = Triangle(1020, 704, 8);
  struct Case {
    const char* name;
    std::vector<Words> previous, current;
    int shift16;  // the victim's expected X shift; 1 when it must stay as it is
  };
  // The shift tells which neighbour was followed. At x = 0.5 a sprite that came from 256 units to
  // the left is drawn 128 left of its current place, and one that came from 512 is drawn 256 left.
  // Seven fillers put the neighbour 8 packets away, still in reach; eight put it 9 away.
  const Case cases[] = {
      {"a tie goes to j - 1",
       {Moved(left, -256, 0), Moved(right, -512, 0)},
       {left, victim, right},
       -128},
      {"the nearer neighbour j + 1 wins",
       {Moved(left, -256, 0), Moved(nearRight, -512, 0)},
       {left, victim, nearRight},
       -256},
      {"a neighbour 8 packets away", join(fillers(7), {Moved(right, -512, 0)}),
       join(join({victim}, fillers(7)), {right}), -256},
      {"a neighbour 9 packets away is too far", join(fillers(8), {Moved(right, -512, 0)}),
       join(join({victim}, fillers(8)), {right}), 1},
      {"a neighbour in another group",
       {Moved(left, -256, 0), Registers()},
       {left, Registers(), victim},
       1},
      {"a predicted move of 250 pixels",
       {Moved(outside, -4000, 0)},
       {outside, outsideVictim},
       -2000},
      {"a predicted move beyond 256 pixels",
       {Moved(outside, -4800, 0)},
       {outside, outsideVictim},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Blend blend = Make(c.previous, c.current, 0.5f);
    std::vector<GifPacket> packets;
    SplitGifPackets(blend.out.path2Words, packets);
    // The add pass is off, so the packet count stays the same and an index in the current frame is
    // also valid in the output.
    ASSERT_EQ(packets.size(), c.current.size());
    // Every case must contain one of the two victims, since finding it is what ends this search.
    size_t at = 0;
    while (c.current[at] != victim && c.current[at] != outsideVictim) ++at;
    const Words victimWords(blend.out.path2Words.begin() + packets[at].start,
                            blend.out.path2Words.begin() + packets[at].start + packets[at].size);
    if (c.shift16 == 1) {
      EXPECT_EQ(blend.stats.carried, 0u);
      EXPECT_EQ(victimWords, c.current[at]);
    } else {
      EXPECT_EQ(blend.stats.carried, 1u);
      EXPECT_EQ(victimWords, Moved(c.current[at], c.shift16, 0));
    }
  }
  // The tie's picture: both sprites halfway, the triangle moved with the left one.
  const Blend tie =
      Make({Moved(left, -256, 0), Moved(right, -512, 0)}, {left, victim, right}, 0.5f);
  ExpectPicture(tie.out, {Moved(left, -128, 0), Moved(victim, -128, 0), Moved(right, -256, 0)},
                "carry_tie");
}

TEST_F(BlendPasses, HideCollapsesTheSelectedPackets) {
  // The sprite moves 310 pixels, too far to be blended, so it counts as jumped.
  const Words jumpedBefore = Sprite(0, 40, 8, 8), jumpedAfter = Sprite(310, 40, 8, 8);
  const Words blendedBefore = Sprite(0, 0, 8, 8);
  const Words vanished = Dot(10, 4);
  // The second vertex of a sprite takes the first one's X and Y.
  const auto collapsed = [](Words words) {
    // Words 8 and 9 are the first corner's X and Y, 16 and 17 the second's. With both corners
    // equal the sprite covers no pixels, yet the packet keeps its length and the offsets of what
    // follows.
    words[16] = words[8];
    words[17] = words[9];
    return words;
  };
  {
    // Mask 2 selects jumped packets; the blended sprite stays visible at its halfway place.
    Knobs(0, 2, false);
    const Blend blend =
        Make({blendedBefore, jumpedBefore}, {Moved(blendedBefore, 64, 0), jumpedAfter}, 0.5f);
    EXPECT_EQ(blend.stats.jumped, 1u);
    EXPECT_EQ(blend.out.path2Words, Join({Moved(blendedBefore, 32, 0), collapsed(jumpedAfter)}));
  }
  {
    // 36: the blended packets, and no packets added.
    Knobs(0, 36, true);
    const Blend blend = Make({blendedBefore, vanished, jumpedBefore},
                             {Moved(blendedBefore, 64, 0), jumpedAfter}, 0.5f);
    // Hidden packets still count as blended: hiding changes their words, not the statistics.
    ExpectStats(blend.stats, {2, 0, 0, 0});
    EXPECT_EQ(blend.out.path2Words, Join({collapsed(Moved(blendedBefore, 32, 0)), jumpedAfter}));
    // Without the Added bit the same frames add the vanished packet.
    Knobs(0, 4, true);
    EXPECT_EQ(Make({blendedBefore, vanished, jumpedBefore},
                   {Moved(blendedBefore, 64, 0), jumpedAfter}, 0.5f)
                  .stats.added,
              1u);
  }
}

TEST_F(BlendPasses, AddedPacketsGoNextToTheNeighboursCounterpart) {
  Knobs(70, 0, true);
  std::vector<Words> still;
  // Different colours make the five sprites distinguishable, so a wrong order shows up in the word
  // comparison.
  for (int i = 0; i < 5; ++i) still.push_back(Sprite(200 + 20 * i, 300, 8, 8, Colour(i, 9, 9)));
  const Words neighbour = Sprite(20, 20, 16, 16), vanished = Triangle(24, 24);
  const Words last = Sprite(400, 400, 8, 8, Colour(7, 7, 7));
  // Inserts before the given index, on a copy. Nested calls count indices in the list already
  // grown by the inner one.
  const auto at = [](std::vector<Words> packets, size_t index, const Words& packet) {
    packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(index), packet);
    return packets;
  };
  struct Case {
    const char* name;
    std::vector<Words> previous, current;
    std::vector<Words> expected;  // at x = 0: the previous frame's positions
    uint32_t added;
  };
  // Current: still 0 to 4, then the neighbour (packet 5), then the last.
  std::vector<Words> current = still;
  current.push_back(Moved(neighbour, 64, 0));
  current.push_back(last);
  std::vector<Words> atZero = still;
  atZero.push_back(neighbour);
  atZero.push_back(last);
  // The packet ahead of an added one gives up its end bit, or the transfer would end before the
  // added packet.
  const auto eopCleared = [](std::vector<Words> packets, size_t index) {
    packets[index][0] &= ~kEop;
    return packets;
  };
  // The vanished triangle takes its place from the neighbour's counterpart, current packet 5. If
  // it came before the neighbour it goes right ahead of that packet, even though still 4 was drawn
  // after it in the previous frame; if it came later it goes right behind. In the third case the
  // counterpart is packet 0, with no packet ahead to follow, so nothing is added.
  const Case cases[] = {
      {"the neighbour two packets later: after current packet 4",
       at(at(still, 4, vanished), 6, neighbour) /* still 0-3, vanished, still 4, neighbour */,
       current, at(eopCleared(atZero, 4), 5, vanished), 1},
      {"the neighbour just before: after current packet 5",
       at(at(still, 5, neighbour), 6, vanished), current, at(eopCleared(atZero, 5), 6, vanished),
       1},
      {"a neighbour after it matched to current packet 0: nothing",
       {vanished, neighbour},
       {Moved(neighbour, 64, 0)},
       {neighbour},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Words> previous = c.previous;
    // The first two cases have seven packets at this point and still need the closing sprite; the
    // third has two and is complete.
    if (previous.size() == 7) previous.push_back(last);
    // At x = 0 the moved neighbour returns to its previous place, so the whole output can be
    // compared word for word.
    const Blend blend = Make(previous, c.current, 0.0f);
    EXPECT_EQ(blend.stats.added, c.added);
    EXPECT_EQ(blend.out.path2Words, Join(c.expected));
  }
}

TEST_F(BlendPasses, PacketEndsAroundAddedPackets) {
  Knobs(70, 0, true);
  const Words neighbour = Sprite(20, 20, 16, 16);
  // Both lie within the neighbour's box and have no counterpart in the current frame, so both are
  // added after the same packet, in their previous order.
  const Words first = Triangle(24, 24), second = Dot(30, 30);
  // Two records at one place after a packet ending the transfer: the last of them ends it now.
  const Blend ended = Make({neighbour, first, second}, {Moved(neighbour, 64, 0)}, 0.0f);
  EXPECT_EQ(ended.stats.added, 2u);
  EXPECT_EQ(ended.out.path2Words, Join({WithoutEop(neighbour), WithoutEop(first), second}));
  // After a packet that does not end it, none of them does.
  const Blend open = Make({neighbour, first, second}, {WithoutEop(Moved(neighbour, 64, 0))}, 0.0f);
  EXPECT_EQ(open.out.path2Words,
            Join({WithoutEop(neighbour), WithoutEop(first), WithoutEop(second)}));
}

TEST_F(BlendPasses, RecordsGrowAroundAddedWords) {
  Knobs(70, 0, true);
  std::vector<Words> packets;
  for (int i = 0; i < 4; ++i) packets.push_back(Sprite(200 + 20 * i, 300, 8, 8, Colour(i, 9, 9)));
  const Words neighbour = Sprite(20, 20, 16, 16), after = Sprite(400, 400, 8, 8);
  const Words dot = Dot(26, 26);
  // The offsets below depend on this size: a tag of 4 words and two quadwords. A sprite has four
  // quadwords and so takes 20 words.
  ASSERT_EQ(dot.size(), 12u);
  std::vector<Words> previous = packets;
  previous.insert(previous.end(), {neighbour, dot, after});
  // The current frame in two records: words 0 to 99 (the neighbour last), then 100 on.
  GsRecording current;
  for (const Words& packet : packets) {
    current.path2Words.insert(current.path2Words.end(), packet.begin(), packet.end());
  }
  const Words moved = Moved(neighbour, 64, 0);
  current.path2Words.insert(current.path2Words.end(), moved.begin(), moved.end());
  ASSERT_EQ(current.path2Words.size(), 100u);
  current.path2Words.insert(current.path2Words.end(), after.begin(), after.end());
  // The last two values are offset and count. The records are written by hand so that their border
  // falls right after the neighbour, exactly where the dot is inserted.
  current.records = {{'W', 2, 0, 0, 0, 100}, {'W', 2, 0, 0, 100, 20}};
  GsRecording out;
  BlendStats stats;
  BlendPictures(stats, Record(previous), current, 0.0f, out, kWindow);
  EXPECT_EQ(stats.added, 1u);
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].offset, 0u);
  // The 12 added words go to the record that holds the packet they follow, 100 + 12 = 112. The
  // second record keeps its 20 words but has to start 12 later, or it would replay the dot and cut
  // off the last sprite.
  EXPECT_EQ(out.records[0].count, 112u);
  EXPECT_EQ(out.records[1].offset, 112u);
  EXPECT_EQ(out.records[1].count, 20u);
  EXPECT_EQ(out.path2Words.size(), 132u);
  EXPECT_EQ(Words(out.path2Words.begin() + 100, out.path2Words.begin() + 112), dot);
}

TEST_F(BlendPasses, BareTagGoesNextToTheNeighbourNearestTheOrigin) {
  Knobs(70, 0, true);
  const Words bare = [] {
    gs::testing::GifWords gif;
    // A tag with no loops is four words without a vertex, so it has no position of its own from
    // which to measure the distance to a neighbour.
    gif.Tag(gs::testing::GifTag(0, true, 0, 2), kDRgbaq | (kDXyz2 << 4));
    return gif.words;
  }();
  const Words near = Sprite(4, 4, 8, 8), far = Sprite(300, 200, 8, 8);
  const Words middle = Sprite(150, 150, 8, 8, Colour(5, 5, 5));
  struct Case {
    const char* name;
    Words first, last;
    size_t after;  // the current packet it follows
  };
  // With the nearer sprite last, its counterpart is current packet 2 and the tag, which came
  // before it, goes after packet 1. With the nearer sprite first, the tag follows packet 0.
  const Case cases[] = {
      {"the later neighbour nearer the origin: after the middle packet", far, near, 1},
      {"the earlier neighbour nearer the origin: after it", near, far, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Blend blend = Make({c.first, bare, middle, c.last},
                             {Moved(c.first, 64, 0), middle, Moved(c.last, 64, 0)}, 0.0f);
    EXPECT_EQ(blend.stats.added, 1u);
    std::vector<Words> expected = {c.first, middle, c.last};
    // The end bit is cleared before the insertion, while the indices still match the current
    // frame.
    if (c.after == 1) expected[1] = WithoutEop(middle);
    if (c.after == 0) expected[0] = WithoutEop(c.first);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.after + 1), bare);
    EXPECT_EQ(blend.out.path2Words, Join(expected));
  }
}

TEST_F(BlendPasses, AddedPacketFollowsItsNeighboursMotion) {
  Knobs(70, 0, true);
  const Words neighbour = Sprite(40, 40, 16, 16),
              vanished = Triangle(60, 44, 8, Colour(9, 90, 250));
  struct Case {
    float x;
    int shift16;
  };
  // The neighbour moves 32 pixels: the added triangle from its place (x = 0) to 32 pixels on.
  const Case cases[] = {{0.0f, 0}, {0.5f, 256}, {1.0f, 512}, {0.25f, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const Blend blend = Make({neighbour, vanished}, {Moved(neighbour, 512, 0)}, c.x);
    ExpectStats(blend.stats, {2, 0, 0, 1});
    // The neighbour loses its end bit and the added triangle, now last, keeps its own.
    EXPECT_EQ(blend.out.path2Words,
              Join({WithoutEop(Moved(neighbour, c.shift16, 0)), Moved(vanished, c.shift16, 0)}));
  }
  // The picture halfway: the triangle only the previous frame drew, 16 pixels on with its
  // neighbour.
  const Blend half = Make({neighbour, vanished}, {Moved(neighbour, 512, 0)}, 0.5f);
  ExpectPicture(half.out, {Moved(neighbour, 256, 0), Moved(vanished, 256, 0)}, "add_between");
}

TEST_F(BlendPasses, InPlaceAgreesWithACopy) {
  // The snap pass puts back, and the carry and add passes read, the current words of blended
  // packets, which blending in place has overwritten.
  const Words neighbour = Sprite(100, 0, 8, 8), victim = Strip(101, 2, 8), vanished = Dot(104, 4);
  const GsRecording previous = Record({neighbour, vanished});
  for (const uint32_t snap : {70u, 0u}) {
    SCOPED_TRACE(snap);
    Knobs(snap, 0, true);
    // Built anew for each knob value, because the in-place run below replaces its contents.
    GsRecording current = Record({Moved(neighbour, 64, 0), victim});
    GsRecording copied;
    BlendStats stats, inPlace;
    // The run into a copy has to come first, while current still holds the recorded frame.
    BlendPictures(stats, previous, current, 0.5f, copied, kWindow);
    BlendPictures(inPlace, previous, current, 0.5f, current, kWindow);
    EXPECT_EQ(current.path2Words, copied.path2Words);
    ASSERT_EQ(current.records.size(), copied.records.size());
    for (size_t i = 0; i < current.records.size(); ++i) {
      EXPECT_EQ(current.records[i].offset, copied.records[i].offset);
      EXPECT_EQ(current.records[i].count, copied.records[i].count);
    }
    EXPECT_EQ(inPlace.snapped, stats.snapped);
    EXPECT_EQ(inPlace.carried, stats.carried);
    EXPECT_EQ(inPlace.added, stats.added);
    EXPECT_EQ(stats.snapped, snap == 0 ? 0u : 10u);
    EXPECT_EQ(stats.carried, snap == 0 ? 1u : 0u);
    // Once the group has snapped, no blended neighbour is left for the vanished dot to follow, so
    // it is not added.
    EXPECT_EQ(stats.added, snap == 0 ? 1u : 0u);
  }
}

TEST_F(BlendPasses, CarriedMotionAgainstALeastSquaresFit) {
  // The fixed seed gives the same trials on each run, so a failing index can be looked at again.
  std::mt19937 random(6138);
  std::uniform_real_distribution<double> unit(-1, 1);
  // target and source hold the same reference packet at its two places, victim is the packet to
  // move along, t is the blend weight and jump the limit on the move.
  struct Trial {
    Words target, source, victim;
    float t;
    float jump;
  };
  std::vector<Trial> trials;
  std::string cases;
  // One or two points do not determine an affine map; from three points on, a least-squares fit
  // can.
  const size_t sizes[] = {1, 2, 3, 4, 6, 9};
  for (int round = 0; round < 48; ++round) {
    const size_t n = sizes[round % 6];
    // Rounds 7, 15, 23 and so on, with 2, 4 or 9 points, put all the points on the row y = 30000.
    // However many there are, the map across that row stays undetermined.
    const bool collinear = round % 8 == 7;
    // A map close to the identity: scales from 0.8 to 1.2, shear up to 0.2 and a shift of up to
    // 300 units, or 18.75 pixels.
    const double a = 1 + 0.2 * unit(random), b = 0.2 * unit(random), c = 0.2 * unit(random),
                 e = 1 + 0.2 * unit(random), tx = 300 * unit(random), ty = 300 * unit(random);
    std::vector<std::vector<Quadword>> source, target, victim;
    std::string reference, points;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t x = static_cast<uint32_t>(std::lround(20000 + 2000 * unit(random)));
      const uint32_t y =
          collinear ? 30000 : static_cast<uint32_t>(std::lround(20000 + 2000 * unit(random)));
      // The last term keeps the map centred: the point (20000, 20000) lands on 20000 + tx, so
      // scale and shear do not throw the points far off.
      const uint32_t xt =
          static_cast<uint32_t>(std::lround(a * x + b * y + tx - 20000 * (a + b - 1)));
      const uint32_t yt =
          static_cast<uint32_t>(std::lround(c * x + e * y + ty - 20000 * (c + e - 1)));
      source.push_back({Colour(1, 1, 1), Position(x, y)});
      target.push_back({Colour(1, 1, 1), Position(xt, yt)});
      char text[96];
      // The checker receives the rounded coordinates that the packets hold, so both sides fit the
      // same integers. Points are joined by semicolons.
      std::snprintf(text, sizeof text, "%s%u,%u,%u,%u", i ? ";" : "", x, y, xt, yt);
      reference += text;
    }
    for (int i = 0; i < 3; ++i) {
      // The spread of 3000 is wider than the reference's 2000, so some points lie outside it and
      // the fit has to extrapolate.
      const uint32_t x = static_cast<uint32_t>(std::lround(20000 + 3000 * unit(random)));
      const uint32_t y = static_cast<uint32_t>(std::lround(20000 + 3000 * unit(random)));
      victim.push_back({Colour(2, 2, 2), Position(x, y, 77)});
      char text[48];
      std::snprintf(text, sizeof text, "%s%u,%u", i ? ";" : "", x, y);
      points += text;
    }
    const float t = static_cast<float>((unit(random) + 1) / 2);
    // Every fifth round has a low limit, so that some moves are refused.
    const float jump = round % 5 == 4 ? 12.0f : 256.0f;
    trials.push_back({Packed(kPrimStrip, {kDRgbaq, kDXyz2}, target),
                      Packed(kPrimStrip, {kDRgbaq, kDXyz2}, source),
                      Packed(kPrimTriangle, {kDRgbaq, kDXyz2}, victim), t, jump});
    char line[64];
    // Nine significant digits bring a float back exactly, so the checker computes with the same t
    // and jump.
    std::snprintf(line, sizeof line, " %.9g %.9g\n", static_cast<double>(t),
                  static_cast<double>(jump));
    cases += "carry " + reference + " " + points + line;
  }
  const std::vector<std::string> answers = gs::testing::RunBlendChecker(cases, "carry");
  // Fatal, because the answers are matched to the trials by index.
  ASSERT_EQ(answers.size(), trials.size()) << "the Python checker did not run";
  int refused = 0;
  for (size_t i = 0; i < trials.size(); ++i) {
    SCOPED_TRACE(i);
    Trial& trial = trials[i];
    std::vector<GifPacket> reference, victim;
    SplitGifPackets(trial.source, reference);
    SplitGifPackets(trial.victim, victim);
    // Kept to show that a refused move leaves the victim's words untouched, since the carry writes
    // in place.
    const Words before = trial.victim;
    BlendWindow window;
    window.jump = trial.jump;
    // One packet description serves both target and source, which works because they have the same
    // tag and number of vertices.
    const bool moved = CarryPacketMotion(trial.target.data(), trial.source.data(), reference[0],
                                         trial.victim.data(), victim[0], trial.t, window);
    if (answers[i] == "refused") {
      ++refused;
      EXPECT_FALSE(moved);
      EXPECT_EQ(trial.victim, before);
      continue;
    }
    ASSERT_TRUE(moved);
    std::istringstream expected(answers[i]);
    for (int v = 0; v < 3; ++v) {
      double x = 0, y = 0;
      char comma = 0, semicolon = 0;
      // An answer reads x,y;x,y;x,y, so no semicolon follows the last point.
      expected >> x >> comma >> y;
      if (v < 2) expected >> semicolon;
      // A vertex takes 8 words, colour then position. Past the 4-word tag and the colour, vertex 1
      // has its X at word 16.
      const uint32_t* quadword = trial.victim.data() + 4 + 8 * v + 4;
      // The checker's answer is fractional while the packet holds whole units, so rounding to
      // nearest may differ by half a unit.
      EXPECT_LE(std::fabs((quadword[0] & 0xFFFF) - x), 0.5 + 1e-6) << v;
      EXPECT_LE(std::fabs((quadword[1] & 0xFFFF) - y), 0.5 + 1e-6) << v;
      EXPECT_EQ(quadword[2], 77u);  // Z stays
    }
  }
  // Both outcomes must occur among the 48 trials, or one of the branches above would go untested.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 48);

  // A reference without vertices moves nothing; a victim without data is moved as it is.
  const Words registers = Registers(), point = Dot(10, 10);
  std::vector<GifPacket> registerPacket, pointPacket;
  SplitGifPackets(registers, registerPacket);
  SplitGifPackets(point, pointPacket);
  Words victim = point;
  EXPECT_FALSE(CarryPacketMotion(registers.data(), registers.data(), registerPacket[0],
                                 victim.data(), pointPacket[0], 0.5f, kWindow));
  EXPECT_EQ(victim, point);
  // The 64-bit tag is stored low word first. The register list 0x51 reads from the low digit:
  // colour (1), then position (5).
  Words bare = {static_cast<uint32_t>(gs::testing::GifTag(0, true, 0, 2)),
                static_cast<uint32_t>(gs::testing::GifTag(0, true, 0, 2) >> 32), 0x51, 0};
  std::vector<GifPacket> barePacket;
  SplitGifPackets(bare, barePacket);
  EXPECT_TRUE(CarryPacketMotion(point.data(), point.data(), pointPacket[0], bare.data(),
                                barePacket[0], 0.5f, kWindow));
}

TEST(BlendKnobs, ReadFromTheEnvironment) {
  struct Case {
    const char* snap;
    const char* hide;
    const char* add;
    BlendKnobs expected;
  };
  // An unset variable gives the default, 70 for the snap, whereas one that is set but has no
  // leading digits gives 0. Text after the digits is ignored, so 85percent reads as 85. For the
  // add switch, 10 turns it on and yes does not.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, {70, 0, false}}, {"0", "36", "1", {0, 36, true}},
      {"85percent", "2x", "10", {85, 2, true}},    {"", "", "0", {0, 0, false}},
      {"x", nullptr, "yes", {0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snap ? c.snap : "unset");
    platform::SetEnvironment("PS2HOST_BLEND_SNAP", c.snap);
    platform::SetEnvironment("PS2HOST_BLEND_HIDE", c.hide);
    platform::SetEnvironment("PS2HOST_BLEND_ADD", c.add);
    const BlendKnobs knobs = ReadBlendKnobs();
    EXPECT_EQ(knobs.snap, c.expected.snap);
    EXPECT_EQ(knobs.hide, c.expected.hide);
    EXPECT_EQ(knobs.add, c.expected.add);
  }
  // The environment belongs to the whole process, so the variables are removed again for whatever
  // reads them later.
  platform::SetEnvironment("PS2HOST_BLEND_SNAP", nullptr);
  platform::SetEnvironment("PS2HOST_BLEND_HIDE", nullptr);
  platform::SetEnvironment("PS2HOST_BLEND_ADD", nullptr);
}

}  // namespace
}  // namespace ps2host
