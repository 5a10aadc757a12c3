#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prompts/icon_painter.h"

namespace ks2 {

// Families of the atlas: ControllerFamily's numbers plus the keyboard.
inline constexpr uint8_t kPlayStationPrompts = 0;
inline constexpr uint8_t kXboxPrompts = 1;
inline constexpr uint8_t kNintendoPrompts = 2;
inline constexpr uint8_t kKeyboardPrompts = 3;

// The game's 64x64 PSMT4 button-glyph texture, as a texture-pack key.
inline constexpr const char* kButtonGlyphTextureKey = "54d45c3933f86c95-3501a0753e54416f-00001994";
inline constexpr int kAtlasSide = 512;
inline constexpr int kAtlasPixelsPerUnit = 8;

// The game's label table: 14 slots of 8 bytes downward from kLabelTableTop, written only while
// the word at kLabelGuardAddress names the table (this revision of the game, its data loaded).
inline constexpr uint32_t kLabelGuardAddress = 0x00428138;
inline constexpr uint32_t kLabelTableTop = 0x00441080;
inline constexpr int kLabelSlots = 14;

// Shows one family's prompts: registers its picture over the game's texture (PlayStation
// withdraws it), writes the labels into guest memory and records what the atlas shows.
// Pictures are painted once per family, the keyboard's once per set of keys.
void BuildButtonPromptAtlas(uint8_t family, const int32_t menuKeys[16]);

// What the game's text font can print of a label: A-Z, 0-9, a-h (its symbols), space, "%", "-"
// and "/"; anything else becomes "-".
uint8_t FilterLabelCharacter(char c);

// The 512x512 picture of Xbox, Nintendo or keyboard prompts.
std::vector<uint32_t> PaintButtonPromptAtlas(uint8_t family, const int32_t menuKeys[16]);

void PaintFaceButton(ps2host::IconPainter& painter, float x0, float y0, float x1, float y1,
                     ps2host::IconColour outer, ps2host::IconColour inner);
void PaintShoulderButton(ps2host::IconPainter& painter, float x0, float y0, float x1, float y1,
                         const std::string& label, bool trigger);

}  // namespace ks2
