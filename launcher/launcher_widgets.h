#pragma once

#include <string>

#include "canvas/canvas.h"

namespace ks2 {

// The small recurring pieces of the launcher's pages, at fixed places of the 1280 x 720 frame.
// Row statuses: 0 not yet known (empty square, dimmed texts), 1 attention, 2 passed, 3 failed.

// A button glyph ('x' Cross, 'o' Circle, 't' Triangle) in the family the button prompts show now,
// and its label, in the footer bar (y 672, 30 high).
void DrawFooterHint(Canvas& canvas, float x, char symbol, const std::string& label);

// A 44-pixel result row of the disc page: status square, label, value right-aligned to 1214.
void DrawCheckRow(Canvas& canvas, float y, int status, const std::string& label,
                  const std::string& value);
// The same row for version facts: the value in the status colour, cut with "..." to 440 pixels.
void DrawInfoRow(Canvas& canvas, float y, int status, const std::string& label,
                 const std::string& value);

// A heading band 22 pixels high: the title at the left, the tag right-aligned to 1218.
void DrawSectionHeading(Canvas& canvas, float y, const std::string& title, const std::string& tag);

// The disc page's slanted buttons by index: 0 BROWSE, 1 CHECK, 2 MAIN MENU, 3 and above SORTIE.
void DrawDiscPageButton(Canvas& canvas, int index, const std::string& label, bool primary,
                        bool focused);
// The UPDATES page's buttons by index, laid out for count buttons shown (1, 2 or 3).
void DrawUpdatesButton(Canvas& canvas, int index, int count, const std::string& label, bool primary,
                       bool focused);

// Where a page button lies: x, y and width (its height is 42).
struct ButtonPlace {
  float x;
  float y;
  float width;
};
ButtonPlace DiscPageButtonPlace(int index);
ButtonPlace UpdatesButtonPlace(int index, int count);

}  // namespace ks2
