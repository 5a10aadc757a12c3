/*
 * Draws the parts that launcher pages are built from: footer hints, status rows, section headings
 * and slanted buttons, all at fixed places in canvas pixels. Rows and headings share a column from
 * x 476 to 1218, and the rightmost buttons end at 1218 too. The two place functions hold the
 * button positions, and the button drawers look them up by index, so moving a button means
 * changing only its place. Text is set on a baseline computed from the font's metrics and the band
 * it stands in.
 */
#include "launcher/launcher_widgets.h"

#include <cmath>

#include "canvas/launcher_text.h"
#include "prompts/button_prompts.h"
#include "settings_ui/canvas_shapes.h"

namespace ks2 {
namespace {

constexpr float kFooterTop = 672.0f;
constexpr float kFooterHeight = 30.0f;
constexpr float kRowHeight = 44.0f;
constexpr float kButtonHeight = 42.0f;
constexpr uint32_t kNeutral = 0xFFB5A37F;

// Centres the ascent in the band, then shifts the baseline by a quarter of the descent. With top
// 100, height 44, ascent 12 and descent 0 the baseline is 128, leaving 16 pixels above and below
// the letters.
float BandBaseline(int font, int size, float top, float height) {
  float ascent = 0.0f;
  float descent = 0.0f;
  FontMetrics(font, size, &ascent, &descent);
  return top + (height + ascent + 0.5f * descent) * 0.5f;
}

uint32_t StatusColour(int status) {
  switch (status) {
    case 1:
      return 0xFF3AD2FF;
    case 2:
      return 0xFF8AFF4C;
    case 3:
      return 0xFF2F6AFF;
    default:
      return kNeutral;
  }
}

// What sets the two kinds of row apart. dimLabel applies only at status 0; info gives the value
// its status colour and cuts it to a width.
struct RowLook {
  uint32_t dimLabel;
  int valueSize;
  bool info;
};

void DrawRow(Canvas& canvas, float y, int status, const std::string& label,
             const std::string& value, const RowLook& look) {
  canvas.FillRect(476, static_cast<int>(y + kRowHeight), 742, 1, 0x24FFB43F);
  // 16 pixels above and below the 12-pixel marker fill the 44 of the row.
  const int top = static_cast<int>(16.0f + y);
  if (status != 0) {
    canvas.FillRect(480, top, 12, 12, StatusColour(status));
  } else {
    // Status 0 gets a hollow marker made of four one-pixel bars. The side bars are 10 high because
    // the top and bottom bars already cover the corners.
    canvas.FillRect(480, top, 12, 1, kNeutral);
    canvas.FillRect(480, top + 11, 12, 1, kNeutral);
    canvas.FillRect(480, top + 1, 1, 10, kNeutral);
    canvas.FillRect(491, top + 1, 1, 10, kNeutral);
  }
  const uint32_t labelColour = status != 0 ? 0xFFF5ECD6 : look.dimLabel;
  DrawText(canvas, 2, 18, 0.8f, label, 506.0f, BandBaseline(2, 18, y, kRowHeight), labelColour,
           -1.0f);
  if (value.empty()) return;
  uint32_t valueColour;
  std::string shown = value;
  if (look.info) {
    valueColour = StatusColour(status);
    // Cut before it is measured, so that the right alignment below uses the text really drawn. A
    // check row's value is not cut, and a long one reaches left towards the label.
    shown = EllipsizeText(0, look.valueSize, 0.8f, value, 440.0f);
  } else {
    valueColour = status == 3 ? 0xFF2F6AFF : status != 0 ? 0xFFFFFFFF : 0x82FFFFFF;
  }
  // Values end at x 1214, so one that is 100 wide starts at 1114.
  const float width = MeasureText(0, look.valueSize, 0.8f, shown);
  DrawText(canvas, 0, look.valueSize, 0.8f, shown, 1214.0f - width,
           BandBaseline(0, look.valueSize, y, kRowHeight), valueColour, -1.0f);
}

void DrawPageButton(Canvas& canvas, const ButtonPlace& place, int labelSize, float spacing,
                    const std::string& label, bool primary, bool focused) {
  // Focus wins over primary for the border, while a primary button keeps its own fill even when
  // focused.
  const uint32_t border = focused ? 0xFF3AD2FF : primary ? 0xFF2F6AFF : 0xFFC49F2C;
  const float borderWidth = focused ? 2.0f : 1.1f;
  if (primary) {
    canvas.FillParallelogram(place.x, place.y, place.width, kButtonHeight, 10.0f, 0xFF183BC4,
                             border, borderWidth, 0xFF2F6AFF);
  } else {
    canvas.FillParallelogram(place.x, place.y, place.width, kButtonHeight, 10.0f,
                             focused ? 0x91FFB43F : 0x4EC49F2C, border, borderWidth);
  }
  const uint32_t labelColour = primary || focused ? 0xFFFFFFFF : 0xFFF5ECD6;
  DrawCenteredText(canvas, 0, labelSize, spacing, label, place.x, place.y, place.width,
                   kButtonHeight, labelColour);
}

}  // namespace

void DrawFooterHint(Canvas& canvas, float x, char symbol, const std::string& label) {
  // 687 is the middle of the footer band, 672 plus half of 30, and has to move with it.
  DrawPromptGlyph(canvas, x + 11.0f, 687.0f, 11.0f, ShownPromptFamily(), symbol, 1.0f);
  DrawText(canvas, 0, 13, 1.4f, label, x + 30.0f, BandBaseline(0, 13, kFooterTop, kFooterHeight),
           0xFFFFE05F, -1.0f);
}

void DrawCheckRow(Canvas& canvas, float y, int status, const std::string& label,
                  const std::string& value) {
  DrawRow(canvas, y, status, label, value, {0x82F5ECD6, 14, false});
}

void DrawInfoRow(Canvas& canvas, float y, int status, const std::string& label,
                 const std::string& value) {
  DrawRow(canvas, y, status, label, value, {0x91F5ECD6, 13, true});
}

void DrawSectionHeading(Canvas& canvas, float y, const std::string& title, const std::string& tag) {
  DrawText(canvas, 0, 13, 2.8f, title, 476.0f, BandBaseline(0, 13, y, 22.0f), 0xFFFFE05F, -1.0f);
  if (tag.empty()) return;
  const float width = MeasureText(0, 12, 2.0f, tag);
  DrawText(canvas, 0, 12, 2.0f, tag, 1218.0f - width, BandBaseline(0, 12, y, 22.0f), kNeutral,
           -1.0f);
}

// Indexes 0 and 1 are the upper pair, 2 and 3 the lower one; any other index gets the place of 3.
ButtonPlace DiscPageButtonPlace(int index) {
  switch (index) {
    case 0:
      return {996.0f, 148.0f, 114.0f};
    case 1:
      return {1118.0f, 148.0f, 100.0f};
    case 2:
      return {866.0f, 542.0f, 204.0f};
    default:
      return {1082.0f, 542.0f, 136.0f};
  }
}

// The last button ends at x 1218 for every count, and neighbours stand 12 apart: with three, 640 +
// 178 = 818 and the next starts at 830. A count other than 1 or 3 gets the layout for two.
ButtonPlace UpdatesButtonPlace(int index, int count) {
  if (count == 1) return {1058.0f, 542.0f, 160.0f};
  if (count == 3) {
    if (index == 0) return {640.0f, 542.0f, 178.0f};
    if (index == 1) return {830.0f, 542.0f, 194.0f};
    return {1036.0f, 542.0f, 182.0f};
  }
  if (index == 0) return {824.0f, 542.0f, 178.0f};
  return {1014.0f, 542.0f, 204.0f};
}

void DrawDiscPageButton(Canvas& canvas, int index, const std::string& label, bool primary,
                        bool focused) {
  DrawPageButton(canvas, DiscPageButtonPlace(index), 14, 1.8f, label, primary, focused);
}

// All buttons of one row must be drawn with the same count, since it selects the layout; mixed
// counts would make them overlap.
void DrawUpdatesButton(Canvas& canvas, int index, int count, const std::string& label, bool primary,
                       bool focused) {
  DrawPageButton(canvas, UpdatesButtonPlace(index, count), 13, 1.6f, label, primary, focused);
}

}  // namespace ks2
