// The prompt atlas: its pictures against the numpy model, the replacement it registers over the
// game's texture, and the labels it writes into guest memory.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/controls/keyboard_mouse_pad.h"
#include "gpu_bridge/texture_pack_index.h"
#include "guest/ee_bus.h"
#include "prompts/button_prompt_atlas.h"
#include "prompts/button_prompts.h"
#include "tests/prompts/icon_model.h"
#include "tests/support/test_dirs.h"

namespace {

using Keys = std::array<int32_t, 16>;

// Pad bit order: Select, L3, R3, Start, Up, Right, Down, Left, L2, R2, L1, R1, Triangle, Circle,
// Cross, Square. Every cap here draws only shapes the model knows; Cross is unbound and no key
// is space, so its cap shows the space bar.
constexpr Keys kFixedShapeKeys = {0, 0, 0, 0, 38, 39, 40, 37, 'L', '0', 'D', 'I', 8, 13, 0, 160};

// The result is 512 rows of 512 pixels, with red in the lowest byte and alpha in the highest. The
// keys go in as a bare pointer without a length, which is why Keys is fixed at 16 entries.
std::vector<uint32_t> Paint(uint8_t family, const Keys& keys) {
  return ks2::PaintButtonPromptAtlas(family, keys.data());
}

// Null means that no replacement stands over the game's texture. The shared pointer keeps a
// picture alive after another family takes its place, so the pointer comparisons below cannot be
// fooled by a reused address.
std::shared_ptr<ps2host::texture_pack::Image> Replacement() {
  ps2host::texture_pack::Key key;
  EXPECT_TRUE(ps2host::texture_pack::ParseStem(ks2::kButtonGlyphTextureKey, &key));
  bool pending = false;
  return ps2host::texture_pack::Find(key, &pending);
}

// A rectangle in atlas units, as pixels with the painter's one-pixel margin.
struct Box {
  float x0, y0, x1, y1;
  bool Holds(int x, int y) const {
    // One atlas unit is 8 pixels. A box from x 2.75 to 13.25 spans pixels 22 to 106, and the
    // margin on both sides makes that 21 to 107 inclusive.
    return x >= std::floor(x0 * 8) - 1 && x <= std::ceil(x1 * 8) + 1 &&
           y >= std::floor(y0 * 8) - 1 && y <= std::ceil(y1 * 8) + 1;
  }
};

// The face letters' boxes and the shoulder buttons' label boxes.
std::vector<Box> LetterBoxes() {
  // Cells are 16 units square: the face buttons fill the top row and the shoulder buttons the one
  // below. These numbers must follow the painter's layout, or the mask hides the wrong pixels. Odd
  // columns take the trigger insets: for c = 1 the label box runs from 16 + 0.75 + 0.3 + 1.15 =
  // 18.2 to 16 + 15.25 - 0.3 - 1.15 = 29.8 across.
  std::vector<Box> boxes;
  for (int c = 0; c < 4; ++c) {
    const float x = 16.0f * c;
    boxes.push_back({x + 2.75f, 2.85f, x + 13.25f, 13.35f});
    const bool trigger = (c & 1) != 0;
    const float ix = trigger ? 0.3f : 0.05f, iy = trigger ? 0.25f : 1.3f;
    boxes.push_back({x + 0.75f + ix + 1.15f, 16.75f + iy + 1.15f, x + 15.25f - ix - 1.15f,
                     31.25f - iy - 1.15f});
  }
  return boxes;
}

TEST(ButtonPromptAtlasTest, KeyboardPictureMatchesTheModelWhole) {
  // The model reads a small script: the painter's scale and size first, then the sixteen keys in
  // pad bit order. Scale and size must equal the painter's own, as the pictures are compared pixel
  // by pixel.
  std::string commands = "painter 8 512 512\nkeyboard";
  for (int32_t key : kFixedShapeKeys) commands += " " + std::to_string(key);
  const std::vector<uint32_t> model = ks2test::RunIconModel(commands + "\n", "keyboard_picture");
  EXPECT_EQ(ks2test::CountDifferences(Paint(ks2::kKeyboardPrompts, kFixedShapeKeys), model, 512),
            0);
}

TEST(ButtonPromptAtlasTest, PadPicturesMatchTheModelOutsideTheirLetters) {
  const std::vector<Box> boxes = LetterBoxes();
  // True means the pixel is left out of the comparison.
  const auto masked = [&](int x, int y) {
    for (const Box& box : boxes) {
      if (box.Holds(x, y)) return true;
    }
    return false;
  };
  for (const uint8_t family : {ks2::kXboxPrompts, ks2::kNintendoPrompts}) {
    const bool xbox = family == ks2::kXboxPrompts;
    SCOPED_TRACE(xbox ? "xbox" : "nintendo");
    const std::vector<uint32_t> ours = Paint(family, {});
    const std::vector<uint32_t> model = ks2test::RunIconModel(
        std::string("painter 8 512 512\npad ") + (xbox ? "xbox" : "nintendo") + "\n",
        xbox ? "xbox_picture" : "nintendo_picture");
    EXPECT_EQ(ks2test::CountDifferences(ours, model, 512, masked), 0);
    // Each letter box holds its letter, which the model leaves out.
    for (const Box& box : boxes) {
      // The masked comparison would also pass if no letters were painted. Counting the pixels that
      // differ from the letterless model inside each box closes that gap.
      int letterPixels = 0;
      for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x)
          letterPixels += box.Holds(x, y) && ours[y * 512 + x] != model[y * 512 + x];
      }
      EXPECT_GT(letterPixels, 20) << "box at " << box.x0 << ", " << box.y0;
    }
    // The cells of row 3 begin at unit 48, pixel row 384; the check starts one row lower, at 385.
    // ASSERT ends the test at the first stray pixel instead of reporting thousands.
    for (int y = 48 * 8 + 1; y < 512; ++y) {
      for (int x = 0; x < 512; ++x) ASSERT_EQ(ours[y * 512 + x], 0u) << "row 3 stays empty";
    }
  }
}

// Written beside the build for a person to look at: alpha doubled so that opaque is 255.
TEST(ButtonPromptAtlasTest, PicturesForTheEye) {
  const std::filesystem::path folder =
      std::filesystem::path(ks2test::BinaryDir()) / "tests" / "button_prompts";
  std::filesystem::create_directories(folder);
  const auto save = [&](const std::vector<uint32_t>& pixels, int width, int height,
                        const std::string& name) {
    std::string bytes(pixels.size() * 4, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int k = 0; k < 4; ++k)
        bytes[4 * i + k] = static_cast<char>((pixels[i] >> (8 * k)) & 0xFF);
      // An alpha of 128 doubles to 256, which no longer fits a byte and would wrap to 0, fully
      // transparent; the limit keeps it at 255.
      bytes[4 * i + 3] = static_cast<char>(std::min(255u, (pixels[i] >> 24) * 2));
    }
    const std::string raw = ::testing::TempDir() + name + ".rgba";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the converter reads it. Raw pixels carry no header, hence the size and depth
    // on the command line.
    std::ofstream(raw, std::ios::binary) << bytes;
    const ks2test::ToolRun run =
        ks2test::RunTool({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                          "-depth", "8", "rgba:" + raw, (folder / (name + ".png")).string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
  };
  save(Paint(ks2::kXboxPrompts, {}), 512, 512, "xbox");
  save(Paint(ks2::kNintendoPrompts, {}), 512, 512, "nintendo");
  const Keys defaults = ks2::kMenuKeyDefaults;
  save(Paint(ks2::kKeyboardPrompts, defaults), 512, 512, "keyboard_defaults");
  save(Paint(ks2::kKeyboardPrompts, kFixedShapeKeys), 512, 512, "keyboard_shapes");
  ps2host::IconPainter sheet(8, 640, 160);
  sheet.FillRoundedRect(0, 0, 80, 20, 0, {30, 34, 40});
  const std::string glyphs = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789',.;[]`/\\-*+=";
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const float x = 6.5f * static_cast<float>(i % 12), y = 5.0f * static_cast<float>(i / 12);
    sheet.DrawStrokeText(std::string(1, glyphs[i]), x, y, x + 6, y + 5, {250, 250, 250}, 0.8f,
                         0.6f);
  }
  save(sheet.ToPixels(), 640, 160, "stroke_font");
}

TEST(ButtonPromptAtlasTest, EachFamilyIsPaintedOnceAndPlayStationWithdrawsIt) {
  const Keys none{};
  // The builds below share global state, and each step relies on the one before it, so their order
  // matters.
  ks2::BuildButtonPromptAtlas(ks2::kXboxPrompts, none.data());
  const auto xbox = Replacement();
  ASSERT_NE(xbox, nullptr);
  EXPECT_EQ(xbox->width, 512u);
  EXPECT_EQ(xbox->height, 512u);
  EXPECT_EQ(xbox->format, 0);
  const std::vector<uint32_t> painted = Paint(ks2::kXboxPrompts, none);
  ASSERT_GE(xbox->bytes.size(), painted.size() * 4);
  EXPECT_EQ(std::memcmp(xbox->bytes.data(), painted.data(), painted.size() * 4), 0);

  ks2::BuildButtonPromptAtlas(ks2::kPlayStationPrompts, none.data());
  EXPECT_EQ(Replacement(), nullptr) << "the game's own texture shows again";
  ks2::BuildButtonPromptAtlas(ks2::kXboxPrompts, none.data());
  // Pointer equality shows that the picture survived its withdrawal; an equal repaint would be a
  // different object.
  EXPECT_EQ(Replacement(), xbox) << "the cached picture, not a new paint";
  ks2::BuildButtonPromptAtlas(ks2::kNintendoPrompts, none.data());
  const auto nintendo = Replacement();
  ASSERT_NE(nintendo, nullptr);
  EXPECT_NE(nintendo->id, xbox->id);

  Keys keys = kFixedShapeKeys;
  ks2::BuildButtonPromptAtlas(ks2::kKeyboardPrompts, keys.data());
  const auto keyboard = Replacement();
  // Switching to another family and back makes the keyboard picture come from the cache rather
  // than simply stay registered.
  ks2::BuildButtonPromptAtlas(ks2::kXboxPrompts, none.data());
  ks2::BuildButtonPromptAtlas(ks2::kKeyboardPrompts, keys.data());
  EXPECT_EQ(Replacement(), keyboard) << "the same keys reuse the keyboard picture";
  // Entry 14 is Cross, unbound until now. One changed key is enough to make the cached keyboard
  // picture unusable.
  keys[14] = 'X';
  ks2::BuildButtonPromptAtlas(ks2::kKeyboardPrompts, keys.data());
  ASSERT_NE(Replacement(), nullptr);
  EXPECT_NE(Replacement()->id, keyboard->id) << "new keys, new picture";

  const ks2::ButtonPromptState& state = ks2::ButtonPrompts();
  EXPECT_TRUE(state.atlasBuilt);
  EXPECT_EQ(state.atlasFamily, ks2::kKeyboardPrompts);
  EXPECT_TRUE(state.keysRecorded);
  EXPECT_EQ(state.recordedKeys, keys);
}

class GuestLabelsTest : public testing::Test {
 protected:
  void SetUp() override { Guard(ks2::kLabelTableTop); }

  // The word that says the table is this game's, and every slot byte "?" so a write shows.
  static void Guard(uint32_t word) {
    // Slot 0 sits at the table's top address and each later slot 8 bytes lower, so slot 13 starts
    // at top - 104 and the loop covers 14 * 8 = 112 bytes. The table counts as the game's when the
    // guard word equals the top address itself.
    ps2host::EeBus& bus = ps2host::EeBus::Instance();
    bus.Write(ks2::kLabelGuardAddress, word, 4);
    for (uint32_t a = ks2::kLabelTableTop - 8 * 13; a < ks2::kLabelTableTop + 8; ++a) {
      bus.Write(a, '?', 1);
    }
  }

  // Slots 0 to 13 (Up, Down, Left, Right, L1, R1, L2, R2, Circle, Cross, Triangle, Square, L3,
  // R3), each checked for zeros from its end to byte 7.
  static std::vector<std::string> Labels() {
    ps2host::EeBus& bus = ps2host::EeBus::Instance();
    std::vector<std::string> labels;
    for (uint32_t slot = 0; slot < 14; ++slot) {
      const uint32_t address = ks2::kLabelTableTop - 8 * slot;
      std::string label;
      // A label ends at its first zero, and the rest of its slot must be zero too: "LB" is two
      // letters and six zeros. A slot nobody wrote comes back as eight question marks.
      for (uint32_t k = 0; k < 8; ++k) {
        const char c = static_cast<char>(bus.Read(address + k, 1));
        if (c == 0) {
          for (uint32_t rest = k; rest < 8; ++rest) {
            EXPECT_EQ(bus.Read(address + rest, 1), 0u) << "slot " << slot << " byte " << rest;
          }
          break;
        }
        label += c;
      }
      labels.push_back(label);
    }
    return labels;
  }
};

TEST_F(GuestLabelsTest, EachFamilysTable) {
  using V = std::vector<std::string>;
  const Keys defaults = ks2::kMenuKeyDefaults;
  const struct {
    uint8_t family;
    V labels;
  } kCases[] = {
      {ks2::kPlayStationPrompts,
       {"a", "b", "c", "d", "L1", "R1", "L2", "R2", "e", "f", "g", "h", "L3", "R3"}},
      {ks2::kXboxPrompts,
       {"a", "b", "c", "d", "LB", "RB", "LT", "RT", "B", "A", "Y", "X", "LS", "RS"}},
      {ks2::kNintendoPrompts,
       {"a", "b", "c", "d", "L", "R", "ZL", "ZR", "A", "B", "X", "Y", "LS", "RS"}},
      // The menu defaults: arrows, Q E 1 3 on the shoulders, C X V Z on the faces, no L3 or R3.
      {ks2::kKeyboardPrompts,
       {"a", "b", "c", "d", "Q", "E", "1", "3", "C", "X", "V", "Z", "-", "-"}},
  };
  for (const auto& c : kCases) {
    // The table is not reset between families, so each build must clear what the last one left.
    // Nintendo's "L" follows Xbox's "LB" in slot 4, and a leftover B would fail the zero check.
    ks2::BuildButtonPromptAtlas(c.family, defaults.data());
    EXPECT_EQ(Labels(), c.labels) << "family " << int{c.family};
  }
}

TEST_F(GuestLabelsTest, KeyboardLabelRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int32_t>> bindings;  // pad bit, key
    int slot;
    const char* label;
  };
  // Bindings use pad bits and results use slots, which are ordered differently: Triangle is bit 12
  // but slot 10. Labels follow the key and not the button, so Up bound to key 40, the down arrow,
  // shows "b". Unbound Cross shows "SPC" only while no button uses space; once Square takes key 32
  // it falls back to "-".
  const Case kCases[] = {
      {"F12", {{12, 123}}, 10, "F12"},
      {"keypad 5", {{11, 101}}, 5, "N5"},
      {"F1 and keypad 0", {{10, 112}, {8, 96}}, 6, "N0"},
      {"unbound Circle is Escape", {}, 8, "ESC"},
      {"unbound Cross with no space key", {}, 9, "SPC"},
      {"unbound Cross, space bound elsewhere", {{15, 32}}, 9, "-"},
      {"space itself", {{15, 32}}, 11, "SPC"},
      {"other unbound buttons", {}, 4, "-"},
      {"Escape bound", {{14, 27}}, 9, "ESC"},
      {"arrow keys are the font's arrows", {{4, 40}}, 0, "b"},
      {"shift", {{10, 161}}, 4, "SHF"},
      {"keypad minus", {{10, 109}}, 4, "-"},
      {"slash", {{10, 191}}, 4, "/"},
      {"grave", {{10, 192}}, 4, "GRV"},
      {"a key without a label", {{10, 255}}, 4, "-"},
      {"L3 and R3", {{1, 'M'}, {2, 'N'}}, 13, "N"},
  };
  for (const Case& c : kCases) {
    Keys keys{};
    for (const auto& [bit, key] : c.bindings) keys[bit] = key;
    // Fresh question marks keep a label from the previous case from passing for this one.
    Guard(ks2::kLabelTableTop);
    ks2::BuildButtonPromptAtlas(ks2::kKeyboardPrompts, keys.data());
    EXPECT_EQ(Labels()[c.slot], c.label) << c.what;
  }
}

TEST_F(GuestLabelsTest, CharacterFilter) {
  // Lower case stops at h: the letters a to h stand for pictures in the game's font, as the tables
  // above use them. Other lower-case letters turn into "-".
  const std::string passes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh %-/";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // A zero byte must not pass, because it would end the label early; it becomes "-" as well.
    const bool kept = byte != 0 && passes.find(c) != std::string::npos;
    EXPECT_EQ(ks2::FilterLabelCharacter(c), kept ? static_cast<uint8_t>(c) : uint8_t{'-'}) << byte;
  }
}

TEST_F(GuestLabelsTest, AnotherGuardWordWritesNothingButTheBuildCounts) {
  // Besides zero, the words tried are one slot above and one below the right value, so only an
  // exact match may open the table for writing.
  for (const uint32_t word : {0u, ks2::kLabelTableTop + 8, ks2::kLabelTableTop - 8}) {
    Guard(word);
    // Cleared first, so that the flag found true below was set by this build and not by an earlier
    // one.
    ks2::ButtonPrompts().atlasBuilt = false;
    const Keys none{};
    ks2::BuildButtonPromptAtlas(ks2::kXboxPrompts, none.data());
    for (uint32_t a = ks2::kLabelTableTop - 8 * 13; a < ks2::kLabelTableTop + 8; ++a) {
      ASSERT_EQ(ps2host::EeBus::Instance().Read(a, 1), uint64_t{'?'}) << std::hex << a;
    }
    EXPECT_TRUE(ks2::ButtonPrompts().atlasBuilt);
    EXPECT_EQ(ks2::ButtonPrompts().atlasFamily, ks2::kXboxPrompts);
    EXPECT_NE(Replacement(), nullptr) << "the picture is registered all the same";
  }
}

}  // namespace
