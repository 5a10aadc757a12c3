/*
 * Feeds GIF packets through RewriteGifPacket and scissor values through RescaleScissor, and
 * compares the results word for word. The main test parses a text case file into packets and
 * placements, sets up the settings and menu frame of each case, then checks both the packet built
 * here and the rewritten one against the words in the Python model's file. The other tests cover
 * scissor arithmetic by anchor, a menu walk that must leave the anchor cache and the editor's list
 * alone, and two walks running at once. Settings, layout state and the menu frame are shared by
 * the whole process, so each case sets them before its rewrite.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_layout_state.h"
#include "tests/game/gif_builder.h"
#include "tests/game/widescreen_fixture.h"
#include "tests/support/test_dirs.h"

namespace ks2 {
namespace {

using testing::GifBuilder;

// One case of the case file, read the way the Python model reads it.
struct RelayoutCase {
  std::string name;
  AspectScale scale;
  HudPlacement placement;
  // Held by value; placement.panel is pointed at it only in the test, once the case sits in its
  // final copy.
  std::optional<MenuPanel> panel;
  bool place = false, clamp = false, uv = false;
  bool corners = true, extended = true, garage = false, fullWidth = false;
  std::vector<MenuWindowRect> windows;
  std::map<std::string, std::string> settings;
  // Word count handed to the rewrite in place of the packet's own size; without it the whole
  // packet is walked.
  std::optional<uint32_t> count;
  GifBuilder packet;
};

// Base 0 takes the radix from the prefix: 0x40 is hex, 64 is decimal, and a leading 0 means octal.
// A minus sign wraps in 64 bits and survives the narrowing casts: "-8" becomes 2^64 - 8, which
// cast to int32_t is -8 again.
uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// Lines build up a single case: "case" starts it from defaults, "end" stores a copy, and the words
// between fill it in or append to its packet. The order of packet lines is therefore the order of
// the packet's words, and a case without its "end" never reaches the list. Arguments are taken by
// position, so a line has to carry the ones its word needs.
std::vector<RelayoutCase> ReadCases(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<RelayoutCase> cases;
  RelayoutCase c;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string word;
    if (!(fields >> word)) continue;
    std::vector<std::string> a;
    for (std::string arg; fields >> arg;) a.push_back(arg);
    if (word == "case") {
      c = RelayoutCase{};
      c.name = a[0];
    } else if (word == "end") {
      cases.push_back(c);
    } else if (word == "scale") {
      c.scale = {std::stof(a[0]), std::stof(a[1]), static_cast<uint8_t>(Number(a[2]))};
    } else if (word == "placement") {
      HudPlacement& p = c.placement;
      p.mode = static_cast<uint32_t>(Number(a[0]));
      p.key.owner = static_cast<uint32_t>(Number(a[1]));
      p.key.slot = static_cast<uint32_t>(Number(a[2]));
      p.key.tag[0] = a[3][0];
      p.key.tag[1] = a[3][1];
      p.halfWidth = static_cast<int32_t>(Number(a[4]));
      p.menuRules = static_cast<uint8_t>(Number(a[5]));
      // The pivot is optional but comes as a pair: a seventh argument requires an eighth.
      if (a.size() > 6) {
        p.pivotValid = 1;
        p.pivotX = static_cast<int32_t>(Number(a[6]));
        p.pivotY = static_cast<int32_t>(Number(a[7]));
      }
    } else if (word == "panel") {
      // The first two members are not in the case file and stay 0; the four arguments fill the
      // rest.
      c.panel = MenuPanel{0,
                          0,
                          static_cast<uint32_t>(Number(a[0])),
                          static_cast<int32_t>(Number(a[1])),
                          static_cast<int32_t>(Number(a[2])),
                          static_cast<uint32_t>(Number(a[3]))};
    } else if (word == "flags") {
      c.place = Number(a[0]) != 0;
      c.clamp = Number(a[1]) != 0;
      c.uv = Number(a[2]) != 0;
    } else if (word == "context") {
      c.corners = Number(a[0]) != 0;
      c.extended = Number(a[1]) != 0;
      c.garage = Number(a[2]) != 0;
      c.fullWidth = Number(a[3]) != 0;
    } else if (word == "window") {
      c.windows.push_back({std::stof(a[0]), std::stof(a[1]), std::stof(a[2]), std::stof(a[3])});
    } else if (word == "setting") {
      c.settings[a[0]] = a[1];
    } else if (word == "count") {
      c.count = static_cast<uint32_t>(Number(a[0]));
    } else if (word == "tag") {
      // Any word other than "reglist" or "image" selects the packed format.
      const GifBuilder::Flag flag = a[1] == "reglist" ? GifBuilder::kRegList
                                    : a[1] == "image" ? GifBuilder::kImage
                                                      : GifBuilder::kPacked;
      c.packet.Tag(static_cast<uint32_t>(Number(a[0])), flag, static_cast<uint32_t>(Number(a[2])),
                   Number(a[3]), a.size() > 4 ? static_cast<int64_t>(Number(a[4])) : -1);
    } else if (word == "ad") {
      // The second argument is either the literal "xy", followed by two coordinates, or the data
      // value itself. Coordinates go through stoi, which reads decimal only, unlike Number.
      if (a[1] == "xy") {
        c.packet.AddressXy(static_cast<uint32_t>(Number(a[0])), std::stoi(a[2]), std::stoi(a[3]));
      } else {
        c.packet.AddressData(static_cast<uint32_t>(Number(a[0])), Number(a[1]));
      }
    } else if (word == "xyz") {
      c.packet.Xyz(std::stoi(a[0]), std::stoi(a[1]));
    } else if (word == "uv") {
      c.packet.Uv(static_cast<uint32_t>(Number(a[0])), static_cast<uint32_t>(Number(a[1])));
    } else if (word == "rgba") {
      c.packet.Rgba();
    } else if (word == "pair") {
      c.packet.Pair(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]));
    } else if (word == "raw") {
      c.packet.Words(static_cast<uint32_t>(Number(a[0])), static_cast<uint32_t>(Number(a[1])),
                     static_cast<uint32_t>(Number(a[2])), static_cast<uint32_t>(Number(a[3])));
    } else {
      // A non-fatal failure: the test is marked failed, but reading goes on, so every unknown line
      // in the file is reported in one run.
      ADD_FAILURE() << "unknown line " << line;
    }
  }
  return cases;
}

// name -> {"in" words, "out" words} from the model's file.
std::map<std::string, std::map<std::string, std::vector<uint32_t>>> ReadExpected(
    const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::map<std::string, std::map<std::string, std::vector<uint32_t>>> expected;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, kind, word;
    fields >> name >> kind;
    // Indexing creates the entry even when no words follow, so a line for an empty packet yields
    // an empty vector and at() still finds it.
    std::vector<uint32_t>& words = expected[name][kind];
    while (fields >> word) words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
  }
  return expected;
}

class GifRelayoutTest : public testing::WidescreenTest {};

TEST_F(GifRelayoutTest, RewritesAsThePythonModelDoes) {
  const std::vector<RelayoutCase> cases = ReadCases(
      std::string(ks2test::SourceDir()) + "/tests/fixtures/gif_relayout/gif_relayout_cases.txt");
  const auto expected = ReadExpected(std::string(ks2test::BinaryDir()) +
                                     "/fixtures/gif_relayout/gif_relayout_expected.txt");
  // A short or empty case file would let the loop below pass with little or nothing checked.
  ASSERT_GT(cases.size(), 30u);
  // Each case is copied because the rewrite changes the packet in place and the placement takes a
  // pointer into the case.
  for (RelayoutCase c : cases) {
    SCOPED_TRACE(c.name);
    ps2host::Settings::Set("hud_layout", c.corners ? "corners" : "centered");
    ps2host::Settings::Set("menu_layout", c.extended ? "extended" : "centered");
    // A case's own settings come after the two layout settings, so they can override them.
    for (const auto& [key, value] : c.settings) ps2host::Settings::Set(key, value);
    // Resolved anchors are cached until this reset, so it has to follow the settings; otherwise an
    // anchor from the case before could be used.
    ResetHudLayoutState();
    ClearMenuFrame();
    TheMenuFrame().garageModel = c.garage ? 1 : 0;
    TheMenuFrame().fullWidthWindow = c.fullWidth ? 1 : 0;
    TheMenuFrame().SetWindows(c.windows);
    // Points at the panel inside this loop's copy, which outlives the rewrite call.
    if (c.panel) c.placement.panel = &*c.panel;
    std::vector<uint32_t>& words = c.packet.words();
    ASSERT_EQ(expected.count(c.name), 1u);
    // Comparing the input first separates a packet built differently from a packet rewritten
    // differently.
    EXPECT_EQ(words, expected.at(c.name).at("in")) << "the two builders differ";
    const uint32_t count = c.count.value_or(static_cast<uint32_t>(words.size()));
    RewriteGifPacket(words.data(), count, c.scale, c.placement, c.place, c.clamp, c.uv);
    // The whole packet is compared even when the count is shorter, so words past the count are
    // checked too.
    EXPECT_EQ(words, expected.at(c.name).at("out"));
    // Emptied so that one case's settings do not carry over into the next.
    for (const auto& [key, value] : c.settings) ps2host::Settings::Set(key, "");
  }
}

TEST_F(GifRelayoutTest, ScissorRescaleByAnchor) {
  const AspectScale wide{0.75f, 1.0f, 1};
  const uint64_t box = 0x00DF000000C70064ull;  // x 100-199, y 0-223
  // The horizontal edges are 11-bit fields at bits 0 and 16, both inclusive.
  auto x0 = [](uint64_t v) { return v & 0x7FF; };
  auto x1 = [](uint64_t v) { return (v >> 16) & 0x7FF; };
  // The expected edges are a 0.75 scale on a 640 wide picture, with the right edge taken as
  // exclusive (200) and then reduced by one. Centre: 320 - 220 × 0.75 = 155 and 320 - 120 × 0.75 -
  // 1 = 229. Left: 75 and 150 - 1 = 149. Right: 640 - 540 × 0.75 = 235 and 640 - 440 × 0.75 - 1 =
  // 309. Stretch keeps the box.
  const struct {
    uint32_t anchor;
    uint64_t left, right;
  } cases[] = {{kAnchorCentre, 155, 229},
               {kAnchorLeft, 75, 149},
               {kAnchorRight, 235, 309},
               {kAnchorStretch, 100, 199}};
  for (const auto& c : cases) {
    const uint64_t v = RescaleScissor(box, wide, c.anchor);
    EXPECT_EQ(x0(v), c.left) << c.anchor;
    EXPECT_EQ(x1(v), c.right) << c.anchor;
    EXPECT_EQ(v >> 32, box >> 32);
  }
  // A box over the full width, x 0-639, stays as it is even with a left anchor; the default scale
  // in the next check changes nothing either.
  EXPECT_EQ(RescaleScissor(0x00DF0000027F0000ull, wide, kAnchorLeft), 0x00DF0000027F0000ull);
  EXPECT_EQ(RescaleScissor(box, AspectScale{}, kAnchorLeft), box);
  // Bits outside the four fields are kept.
  EXPECT_EQ(RescaleScissor(box | 0xF800F800F800F800ull, wide, kAnchorStretch) >> 59, 0x1Full);
  // 0xF800 is bits 11-15, the gap just above the left edge's field.
  EXPECT_EQ(RescaleScissor(box | 0xF800ull, wide, kAnchorCentre) & 0xF800, 0xF800u);
}

// Menu placements come from the VIF1 worker: the walk must not reach the anchor cache or the
// editor's element list, which only the "EE" thread writes.
TEST_F(GifRelayoutTest, MenuRulesResolveNoElementAndReportNoneToTheEditor) {
  ps2host::Settings::Set("aspect", "16:9");
  // The editor has to be running before the walk, as the closing check reads its element count
  // from the title.
  ps2host::ThePadInputScripts().keys.push_back({0x79, 0, 0});
  HudEditorFrame();
  ASSERT_TRUE(HudEditorIsOn());
  HudPlacement menu;
  menu.mode = 1;
  menu.key = {kOwnerMenuDirect, 0x1B5900, {'?', '?', 0}};
  menu.halfWidth = 5120;
  menu.menuRules = 1;
  // A later setting for the key would show through if the walk had cached the key's anchor.
  const std::string key = "hud.232689.1B5900.??";
  GifBuilder packet;
  // The tag's loop count of 3 covers the three address and data entries chained after it.
  packet.Tag(3, GifBuilder::kPacked, 1, 0xE)
      .AddressData(0x40, 0x00DF000000C70064ull)
      .AddressXy(5, 300, 100)
      .AddressXy(5, 340, 120);
  RewriteGifPacket(packet.words().data(), static_cast<uint32_t>(packet.words().size()),
                   AspectScale{0.75f, 1.0f, 1}, menu, true, false, false);
  ps2host::Settings::Set(key, "left");
  HudElementKey asKey{kOwnerMenuDirect, 0x1B5900, {'?', '?', 0}};
  EXPECT_EQ(asKey.ResolveAnchor(), kAnchorLeft);
  // Nothing was listed: the frame step finds an empty list.
  ps2host::PadFrameCounter = 10;
  HudEditorFrame();
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 0/0")) << display.title;
  // The counter is a global, so it goes back to 0 instead of staying at 10.
  ps2host::PadFrameCounter = 0;
}

// DIRECT packets are rewritten on the VIF1 worker while the "EE" thread rewrites its own kicks:
// each thread gathers its vertices apart, so two walks at once give what each gives alone.
TEST_F(GifRelayoutTest, WalksOnTwoThreadsAtOnceKeepTheirOwnVertices) {
  // 4000 small tags of two vertices make the walk long enough for two threads to overlap. The x
  // argument keeps the packets apart, 20-50 against 580-610, so a vertex taken from the other walk
  // would change the result.
  auto packet = [](int x) {
    GifBuilder built;
    built.Tag(1, GifBuilder::kPacked, 1, 0xE);
    built.AddressData(0, 6);
    for (int i = 0; i < 4000; ++i) {
      built.Tag(1, GifBuilder::kPacked, 2, 0x55).Xyz(x, 20 + i % 100).Xyz(x + 30, 40 + i % 100);
    }
    return built.words();
  };
  HudPlacement menu;
  menu.mode = 1;
  menu.key = {kOwnerMenuDirect, 0x1B5900, {'?', '?', 0}};
  menu.halfWidth = 5120;
  menu.menuRules = 1;
  ps2host::Settings::Set("menu_layout", "extended");
  const AspectScale wide{0.75f, 1.0f, 1};
  const std::vector<uint32_t> left = packet(20), right = packet(580);
  // Each packet is first rewritten with no other walk running, which gives the reference for the
  // rounds below.
  std::vector<uint32_t> leftAlone = left, rightAlone = right;
  RewriteGifPacket(leftAlone.data(), static_cast<uint32_t>(leftAlone.size()), wide, menu, true,
                   false, false);
  RewriteGifPacket(rightAlone.data(), static_cast<uint32_t>(rightAlone.size()), wide, menu, true,
                   false, false);
  // If the rewrite left the packet alone, the comparisons below would hold without proving
  // anything.
  ASSERT_NE(leftAlone, left);
  for (int round = 0; round < 10; ++round) {
    // Fresh copies each round, since the rewrite works in place.
    std::vector<uint32_t> a = left, b = right;
    // Both threads wait here for each other; without it one walk could finish before the other
    // thread has started.
    std::latch start(2);
    std::thread worker([&] {
      start.arrive_and_wait();
      RewriteGifPacket(b.data(), static_cast<uint32_t>(b.size()), wide, menu, true, false, false);
    });
    start.arrive_and_wait();
    RewriteGifPacket(a.data(), static_cast<uint32_t>(a.size()), wide, menu, true, false, false);
    // Joined before the comparison, as the worker writes b until then.
    worker.join();
    EXPECT_EQ(a, leftAlone);
    EXPECT_EQ(b, rightAlone);
  }
}

}  // namespace
}  // namespace ks2
