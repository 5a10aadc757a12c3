#pragma once

#include <cstdint>
#include <functional>

#include "game/widescreen/hud_placement.h"

namespace ks2 {

// Whether the in-game HUD layout editor is open.
bool HudEditorIsOn();

// The element order of the editor's list: tag rows by "TMB", columns by "LCR" (letters outside
// either string last), then slot, then owner.
struct HudElementLess {
  bool operator()(const HudElementKey& a, const HudElementKey& b) const;
};

// A 2D element's routine is about to draw: on a wide picture with the editor open it is reported as
// seen (when `mark`), and the editor's selection is hidden in every odd 250 ms period so that it
// blinks. True: skip the drawing this time.
bool HudEditorHidesElement(const HudElementKey& key, bool mark);

// The editor's configuration for a HUD layout: the built-in corner defaults apply only under
// "corners". The canvas is the field the automatic tag divides in thirds.
void ConfigureHudEditor(bool corners);
struct HudCanvas {
  int width = 640;
  int height = 224;
};
HudCanvas HudEditorCanvas();
// Empties the anchor cache, so that every element resolves its anchor again.
void ClearHudAnchorCache();

// The editor's once-a-frame step: keys, ageing of the element list, the overlay.
void HudEditorFrame();

// The element's name in the editor: by owner, else its HUD slot's label, else "".
const char* HudElementName(const HudElementKey& key);

// The editor's clock, steady nanoseconds; tests put in their own (an empty function restores the
// steady clock).
void SetHudEditorClock(std::function<int64_t()> clock);
// Tests: the editor off, its list, selection and latches empty, the cache empty.
void ResetHudEditorForTests();
// Tests: the selected element (slot 0 when none).
HudElementKey HudEditorSelection();

}  // namespace ks2
