/*
 * Paints the settings panel from the state, the visible tabs and a layout computed anew for each
 * picture. DrawSettingsPanel first clamps the selection and scroll, then bundles canvas, state,
 * layout and current tab into a Picture that the drawing steps share. Frames go down before the
 * text and rows that lie on them. The row index equal to the number of rows means the RESET TAB
 * button, a convention that the scroll, help and hint code all rely on. Values come as stored text
 * from CurrentValue and are turned into display text by ValueText.
 */
#include "settings_ui/settings_panel_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/launcher_text.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/panel_metrics.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"

namespace ks2::settings {

namespace {

// Canvas colours keep red in the lowest byte (0xAABBGGRR): kGold is red 255, green 210, blue 58.
// kDashPixel below holds the channels of kSelectionCyan in the opposite order, so the two kinds of
// constant can't be exchanged.
constexpr uint32_t kFrameBlue = 0xFFC49F2C;
constexpr uint32_t kSelectionCyan = 0xFFFFE05F;
constexpr uint32_t kAzure = 0xFFFFB43F;
constexpr uint32_t kGold = 0xFF3AD2FF;
constexpr uint32_t kPanelFill = 0x9442340E;
constexpr uint32_t kPaleText = 0xFFF5ECD6;
constexpr uint32_t kRowText = 0xFFF0E6CF;
constexpr uint32_t kDimText = 0xFFB5A37F;
constexpr uint32_t kHelpText = 0xFFD4C7A9;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// The aspect preview writes pixel words (0xAARRGGBB) itself.
constexpr uint32_t kDashPixel = 0xFF5FE0FF;

constexpr char kPressAKey[] = "PRESS A KEY";
constexpr char kStoreFile[] = "pc_settings.ini";
constexpr size_t kLongestPath = 58;

// The leading decimal integer as atoi reads it, saturated at +-2^52 (the bar works in doubles).
int64_t LeadingInteger(const std::string& text) {
  // Leading blanks and one sign are accepted, and reading stops at the first other character:
  // "-12px" gives -12, while an empty or non-numeric text gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping after each digit keeps the next multiplication by ten far inside 64 bits, however
    // many digits the text has.
    value = std::min(value * 10 + (text[i] - '0'), int64_t{1} << 52);
  }
  return negative ? -value : value;
}

// Needed before writing pixels directly: the buffer must exist and hold at least width times
// height words.
bool CanvasDrawable(const Canvas& canvas) {
  return canvas.pixels != nullptr && canvas.width > 0 && canvas.height > 0 &&
         canvas.pixels->size() >=
             static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height);
}

// A 1-pixel outline: top and bottom rows, then the columns between them.
void OutlineRect(Canvas& canvas, int x, int y, int w, int h, uint32_t colour) {
  canvas.FillRect(x, y, w, 1, colour);
  canvas.FillRect(x, y + h - 1, w, 1, colour);
  canvas.FillRect(x, y + 1, 1, h - 2, colour);
  canvas.FillRect(x + w - 1, y + 1, 1, h - 2, colour);
}

// Everything one picture's steps share.
struct Picture {
  // The canvas, state, layout and tab are references to objects owned by DrawSettingsPanel or its
  // caller, so a Picture must not outlive that call.
  Canvas& canvas;
  PanelState& state;
  bool inLauncher;
  const PanelLayout& layout;
  const VisibleTab& tab;
  // The number of rows in the tab, and also the selection index of the RESET TAB button.
  int32_t rows;
  float s;
};

void DrawTabStrip(const Picture& p, const std::vector<VisibleTab>& tabs) {
  const float s = p.s;
  DrawOctagonBadge(p.canvas, p.layout.previousTabBadge, "L1", s);
  const int size = TabTitleSize(s);
  // The index counts visible tabs, not schema tabs, which is what state.tab holds too. The second
  // bound keeps the access inside the layout's rectangles.
  for (size_t i = 0; i < tabs.size() && i < p.layout.tabs.size(); ++i) {
    const bool sel = static_cast<int32_t>(i) == p.state.tab;
    const CanvasRect& r = p.layout.tabs[i];
    p.canvas.FillParallelogram(r.x, r.y, r.width, r.height, 9.0f * s,
                               sel ? kSelectionCyan : 0x6E2C2009, sel ? kSelectionCyan : 0x4AFFB43F,
                               1.1f);
    DrawCenteredText(p.canvas, 0, size, 1.2f * s, tabs[i].tab->title, r.x + 4.0f * s, r.y,
                     r.width - 8.0f * s, r.height, sel ? 0xFF181002 : kDimText);
  }
  DrawOctagonBadge(p.canvas, p.layout.nextTabBadge, "R1", s);
}

void DrawArrows(const Picture& p, float cy, bool sel) {
  const PanelLayout& l = p.layout;
  const float s = p.s;
  const float a = 9.0f * s;
  const uint32_t colour = sel ? kGold : 0x443AD2FF;
  const float xl = l.valueColumnX + l.arrowWidth / 2.0f;
  // Each arrow is centred in a strip of arrowWidth at one end of the value column, with its tip
  // pointing outwards. At scale 1 it is 9 wide and 13 high.
  const CanvasPoint left[3] = {
      {xl + 0.45f * a, cy - 6.5f * s}, {xl - 0.55f * a, cy}, {xl + 0.45f * a, cy + 6.5f * s}};
  p.canvas.FillPolygon(left, 3, colour);
  const float xr = l.valueColumnX + l.valueColumnWidth - l.arrowWidth / 2.0f;
  const CanvasPoint right[3] = {
      {xr - 0.45f * a, cy - 6.5f * s}, {xr + 0.55f * a, cy}, {xr - 0.45f * a, cy + 6.5f * s}};
  p.canvas.FillPolygon(right, 3, colour);
}

void DrawSlider(const Picture& p, const SettingRow& row, const std::string& current, float cy,
                bool sel) {
  const PanelLayout& l = p.layout;
  const float s = p.s;
  const float bh = std::max(11.0f * s, 6.0f);
  const int by = TruncToInt(cy - bh / 2.0f);
  const float bw = l.sliderRight - l.sliderLeft;
  const int x = TruncToInt(l.sliderLeft);
  const int w = TruncToInt(bw);
  const int h = TruncToInt(bh);
  p.canvas.FillRect(x, by, w, h, 0xD7120A02);
  if (w > 0 && h > 0) OutlineRect(p.canvas, x, by, w, h, sel ? kSelectionCyan : kFrameBlue);
  // In 64 bits and a double: a value read from the file may lie anywhere in the int range.
  const int64_t span = static_cast<int64_t>(row.max) - row.min;
  // A row whose bounds are equal would otherwise divide by zero.
  const double d = span < 2 ? 1.0 : static_cast<double>(span);
  double f = static_cast<double>(LeadingInteger(current) - row.min) / d;
  // A stored value outside the row's bounds shows as an empty or a full bar and is not changed
  // here.
  f = std::clamp(f, 0.0, 1.0);
  // The fill keeps 2 pixels clear of each end. For bounds 0 to 100, a value of 50 and a bar 204
  // wide, f is 0.5 and the fill is 100 pixels.
  const int fw = RoundToInt((bw - 4.0f) * static_cast<float>(f));
  if (fw > 0) {
    p.canvas.FillRect(x + 2, by + 2, fw, h < 6 ? 1 : h - 4, sel ? kSelectionCyan : kAzure);
  }
}

void DrawRow(const Picture& p, int32_t i, int labelSize, int valueSize) {
  const PanelLayout& l = p.layout;
  const float s = p.s;
  const SettingRow& row = *p.tab.rows[static_cast<size_t>(i)];
  // Positions count from the scroll offset, so the row with index state.scroll sits at the top of
  // the area.
  const float y = l.rowsArea.y + static_cast<float>(i - p.state.scroll) * l.rowHeight;
  const float cy = y + l.rowHeight / 2.0f;
  const bool sel = i == p.state.row;
  const int areaX = TruncToInt(l.rowsArea.x);
  const int areaW = TruncToInt(l.rowsArea.width);
  if (sel) {
    p.canvas.FillGradient(areaX, TruncToInt(y), areaW, TruncToInt(l.rowHeight) - 1, 0x5CFFB43F,
                          0x0AFFB43F);
    const int bar = RoundToInt(3.0f * s);
    // The marker is at least 2 pixels wide, so it stays visible at small scales.
    p.canvas.FillRect(areaX, TruncToInt(y) + 2, bar < 3 ? 2 : bar, TruncToInt(l.rowHeight) - 5,
                      kSelectionCyan);
  }
  p.canvas.FillRect(areaX, TruncToInt(y + l.rowHeight) - 1, areaW, 1, 0x22FFB43F);

  const float labelX = l.rowsArea.x + 14.0f * s;
  // Shortened so that 24 s stay free before the value column; the cut label is also what the
  // marker below is measured against.
  const std::string label = EllipsizeText(2, labelSize, 1.2f * s, UpperAscii(row.label),
                                          l.valueColumnX - labelX - 24.0f * s);
  DrawText(p.canvas, 2, labelSize, 1.2f * s, label, labelX,
           CentredBaseline(2, labelSize, y, l.rowHeight), sel ? kWhite : kRowText, 0.0f);

  const std::string current = CurrentValue(row, p.inLauncher);
  // A gold square after the label marks a value that differs from the default. The texts are
  // compared, not the numbers they stand for.
  if (current != row.defaultValue) {
    const int side = RoundToInt(6.0f * s);
    const int m = side < 5 ? 4 : side;
    const float labelWidth = MeasureText(2, labelSize, 1.2f * s, label);
    p.canvas.FillRect(TruncToInt(labelX + labelWidth + 10.0f * s),
                      TruncToInt(y + (l.rowHeight - static_cast<float>(m)) / 2.0f), m, m, kGold);
  }

  switch (row.kind) {
    case SettingKind::kChoice:
      DrawArrows(p, cy, sel);
      DrawCenteredText(p.canvas, 0, valueSize, 1.0f * s, UpperAscii(ValueText(row, current)),
                       l.valueColumnX + l.arrowWidth + 4.0f * s, y,
                       l.valueColumnWidth - 2.0f * l.arrowWidth - 8.0f * s, l.rowHeight,
                       sel ? kWhite : kPaleText);
      return;
    case SettingKind::kRange: {
      DrawArrows(p, cy, sel);
      DrawSlider(p, row, current, cy, sel);
      const float textX = l.sliderRight + 8.0f * s;
      // The number gets the space between the slider's end and the right arrow's strip.
      DrawCenteredText(p.canvas, 0, valueSize, 0.8f * s, ValueText(row, current), textX, y,
                       l.valueColumnX + l.valueColumnWidth - l.arrowWidth - textX, l.rowHeight,
                       kWhite);
      return;
    }
    case SettingKind::kBinding:
    // VisibleRows never lists folder rows; the label is here so that the switch covers every kind.
    case SettingKind::kFolder: {
      std::string text = kPressAKey;
      uint32_t colour = kGold;
      // Only the row waiting for a key shows the prompt; the others show their stored binding.
      if (i != p.state.captureRow) {
        text = UpperAscii(ValueText(row, current));
        // Compared after upper-casing, so an unbound key is dimmed however its text is cased.
        colour = text == "NONE" ? kDimText : kWhite;
      }
      DrawCenteredText(p.canvas, 0, valueSize, 1.1f * s, text, l.valueColumnX + l.arrowWidth, y,
                       l.valueColumnWidth - 2.0f * l.arrowWidth, l.rowHeight, colour);
      return;
    }
  }
}

void DrawScrollBar(const Picture& p) {
  const PanelLayout& l = p.layout;
  const float s = p.s;
  const int32_t visible = l.visibleRows;
  // With everything in view there is nothing to scroll, and no track is drawn either.
  if (p.rows <= visible) return;
  const int x = TruncToInt(l.rowsArea.x + l.rowsArea.width + 5.0f * s);
  const float top = l.rowsArea.y + 2.0f * s;
  const int rounded = RoundToInt(4.0f * s);
  const int tw = rounded < 4 ? 3 : rounded;
  const float th = l.rowsArea.height - 4.0f * s;
  p.canvas.FillRect(x, TruncToInt(top), tw, TruncToInt(th), 0x24FFB43F);
  // The thumb covers the visible share of the track but is never shorter than 26 s.
  const float h =
      std::max(th * static_cast<float>(visible) / static_cast<float>(p.rows), 26.0f * s);
  // The scroll range is mapped onto the track left over by the thumb, so the last position ends
  // flush. With 20 rows, 8 visible and a 400 high track, the thumb is 160 high; scroll 12 puts it
  // 240 down, ending at 400.
  const float thumb = top + static_cast<float>(p.state.scroll) * (th - h) /
                                static_cast<float>(std::max(1, p.rows - visible));
  p.canvas.FillRect(x, TruncToInt(thumb), tw, TruncToInt(h), kFrameBlue);
}

void DrawResetTabButton(const Picture& p) {
  const CanvasRect& r = p.layout.resetTabButton;
  const float s = p.s;
  // No row has this index, so the button and a row are never highlighted together.
  const bool sel = p.state.row == p.rows;
  p.canvas.FillParallelogram(r.x, r.y, r.width, r.height, 10.0f * s, sel ? 0x91FFB43F : 0x4EC49F2C,
                             sel ? kGold : kFrameBlue, sel ? 2.0f : 1.1f);
  DrawCenteredText(p.canvas, 0, PixelSize(13.5f, s, 9), 1.6f * s, "RESET TAB", r.x, r.y, r.width,
                   r.height, sel ? kWhite : kPaleText);
}

// The picture of the aspect row's value inside its 148 s high box: the value's ratio, or the
// whole box for "auto" and for any text that does not give a finite positive ratio.
void DrawAspectPreview(const Picture& p, const SettingRow& row, const std::string& current,
                       float hx, float hw, float top) {
  Canvas& canvas = p.canvas;
  const float s = p.s;
  const float boxHeight = 148.0f * s;
  const int bx = TruncToInt(hx), by = TruncToInt(top);
  const int bw = TruncToInt(hw), bh = TruncToInt(boxHeight);
  canvas.FillRect(bx, by, bw, bh, 0xFF1A0D05);
  if (bw > 0 && bh > 0) OutlineRect(canvas, bx, by, bw, bh, kFrameBlue);

  int x = bx, y = by, w = bw, h = bh;
  float first = 0.0f, second = 0.0f;
  // Both numbers must be read and be positive. "auto" yields none, which leaves the rectangle at
  // the whole box.
  if (std::sscanf(current.c_str(), "%f:%f", &first, &second) == 2 && first > 0.0f &&
      second > 0.0f) {
    const float r = first / second;
    // "inf:inf" reads as two positive numbers whose ratio is NaN.
    if (std::isfinite(r)) {
      // The ratio is fitted inside the box and centred. At scale 1 with hw 296 the box ratio is 2:
      // 4:3 keeps the full height and becomes 197 wide, while 21:9 keeps the full width and
      // becomes 126 high.
      if (hw / boxHeight > r) {
        w = TruncToInt(r * boxHeight);
        x = TruncToInt(hx + (hw - r * boxHeight) / 2.0f);
      } else {
        h = TruncToInt(hw / r);
        y = TruncToInt(top + (boxHeight - hw / r) / 2.0f);
      }
    }
  }
  // Three pixels leave at least one interior pixel between the two outline edges, even for extreme
  // ratios.
  const int pw = std::max(w, 3);
  const int ph = std::max(h, 3);
  if (CanvasDrawable(canvas)) {
    // These writes go straight to the pixel buffer, so clipping has to happen here. The 64-bit
    // coordinates keep sums with large box positions from overflowing.
    const auto put = [&](int64_t px, int64_t py, uint32_t pixel) {
      if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) return;
      (*canvas.pixels)[static_cast<size_t>(py) * canvas.width + static_cast<size_t>(px)] = pixel;
    };
    // The interior is cut to the canvas before the loops, so their length is bounded by the canvas
    // and not by the box.
    const int64_t firstRow = std::max<int64_t>(int64_t{y} + 1, 0);
    const int64_t lastRow = std::min<int64_t>(int64_t{y} + ph - 2, canvas.height - 1);
    const int64_t firstColumn = std::max<int64_t>(int64_t{x} + 1, 0);
    const int64_t lastColumn = std::min<int64_t>(int64_t{x} + pw - 2, canvas.width - 1);
    for (int64_t row = firstRow; row <= lastRow; ++row) {
      // Runs from 0 on the first interior row to 1 on the last, blending from (14, 42, 70) to (29,
      // 18, 16). At the minimum height ph - 3 is 0, hence the lower bound on the divisor.
      const float t =
          static_cast<float>(row - (int64_t{y} + 1)) / static_cast<float>(std::max(1, ph - 3));
      // The added 0.5 rounds to nearest, because the cast truncates.
      const auto red = static_cast<uint32_t>(14.0f + 15.0f * t + 0.5f);
      const auto green = static_cast<uint32_t>(42.0f - 24.0f * t + 0.5f);
      const auto blue = static_cast<uint32_t>(70.0f - 54.0f * t + 0.5f);
      const uint32_t pixel = 0xFF000000u | red << 16 | green << 8 | blue;
      for (int64_t column = firstColumn; column <= lastColumn; ++column) put(column, row, pixel);
    }
    const int dashRounded = RoundToInt(5.0f * s);
    const int gapRounded = RoundToInt(3.0f * s);
    const int dash = dashRounded < 4 ? 3 : dashRounded;
    // At scale 1 a dash is 5 and a gap 3 pixels: pixels 0 to 4 of each period of 8 are drawn.
    // Small scales keep at least 3 and 2, so the period is never zero.
    const int period = dash + (gapRounded < 3 ? 2 : gapRounded);
    for (int64_t i = 0; i < pw; ++i) {
      if (i % period >= dash) continue;
      put(x + i, y, kDashPixel);
      put(x + i, int64_t{y} + ph - 1, kDashPixel);
    }
    for (int64_t i = 0; i < ph; ++i) {
      if (i % period >= dash) continue;
      put(x, y + i, kDashPixel);
      put(int64_t{x} + pw - 1, y + i, kDashPixel);
    }
  }
  const int size = PixelSize(9.5f, s, 8);
  DrawText(canvas, 0, size, 1.0f * s, UpperAscii(ValueText(row, current)), hx + 8.0f * s,
           CentredBaseline(0, size, top + 1.5f * s, 14.0f * s), kGold, hw - 16.0f * s);
  // A fixed caption, independent of the selected value.
  const char kScreen[] = "SCREEN 16:9";
  const float width = MeasureText(0, size, 1.0f * s, kScreen);
  DrawText(canvas, 0, size, 1.0f * s, kScreen, hx + hw - 8.0f * s - width,
           CentredBaseline(0, size, top + boxHeight - 15.5f * s, 14.0f * s), kGold, 0.0f);
}

void DrawHelpFrame(const Picture& p) {
  const PanelLayout& l = p.layout;
  const CanvasRect& help = l.helpFrame;
  const float s = p.s;
  p.canvas.FillChamferedRect(help.x, help.y, help.width, help.height, 16.0f * s, kPanelFill,
                             kFrameBlue, true);
  const float hx = help.x + 18.0f * s;
  const float hw = help.width - 36.0f * s;
  // Null means that RESET TAB is selected; the frame then describes the whole tab and has no value
  // lines.
  const SettingRow* subject = p.state.row >= 0 && p.state.row < p.rows
                                  ? p.tab.rows[static_cast<size_t>(p.state.row)]
                                  : nullptr;

  const int tagSize = PixelSize(14.0f, s, 9);
  const std::string tag = EllipsizeText(
      3, tagSize, 2.0f * s, UpperAscii(subject != nullptr ? subject->label : p.tab.tab->title),
      hw - 36.0f * s);
  const float tagTop = help.y + 16.0f * s;
  // The tag grows with its text but never beyond the frame's inner width.
  p.canvas.FillSlantedRect(hx, tagTop,
                           std::min(MeasureText(3, tagSize, 2.0f * s, tag) + 40.0f * s, hw),
                           26.0f * s, 13.0f * s, 0x5FC49F2C, 0x46C49F2C, kFrameBlue);
  DrawText(p.canvas, 3, tagSize, 2.0f * s, tag, hx + 12.0f * s,
           CentredBaseline(3, tagSize, tagTop, 26.0f * s), kWhite, 0.0f);

  float body = help.y + 54.0f * s;
  const int helpSize = PixelSize(15.5f, s, 10);
  if (subject == nullptr) {
    DrawParagraph(p.canvas, 2, helpSize, 21.0f * s,
                  "RESET TAB puts every " + LowerAscii(p.tab.tab->title) +
                      " setting back to its default value.",
                  hx, body + 4.0f * s, hw, 200.0f * s, kHelpText);
    return;
  }
  const std::string current = CurrentValue(*subject, p.inLauncher);
  const std::string currentText = ValueText(*subject, current);
  const std::string defaultText = ValueText(*subject, subject->defaultValue);
  // Only this row has a picture. It takes 148 s plus a gap of 14 s, and the help text starts below
  // it.
  if (std::string(subject->key) == "aspect") {
    DrawAspectPreview(p, *subject, current, hx, hw, body);
    body = body + 162.0f * s;
  }
  // The value lines are anchored to the bottom of the frame, and the help text gets what lies
  // between. Its height never drops below 42 s, two lines of 21 s, even when the preview has used
  // up the space.
  const float ny = help.y + help.height - 132.0f * s;
  DrawParagraph(p.canvas, 2, helpSize, 21.0f * s, subject->help, hx, body, hw,
                std::max(ny - body - 12.0f * s, 42.0f * s), kHelpText);
  const int lineSize = PixelSize(12.5f, s, 9);
  const ValueLineContext lines{&p.canvas, hx, hw, lineSize, lineSize, s};
  // Negative captureRow means that no row is waiting for a key.
  const bool capturing = p.state.captureRow >= 0 && p.state.captureRow == p.state.row;
  DrawValueLine(lines, ny, "NOW", capturing ? kPressAKey : currentText, capturing ? kGold : kWhite);
  DrawValueLine(lines, ny + 32.0f * s, "DEFAULT", defaultText, kPaleText);
  p.canvas.FillRect(TruncToInt(hx), TruncToInt(ny + 64.0f * s), TruncToInt(hw), 1, 0x2AFFB43F);

  std::string note;
  uint32_t noteColour = kDimText;
  const std::string key = subject->key;
  if (subject->kind == SettingKind::kBinding) {
    // Kind is tested before key, so a binding row always gets the capture instructions.
    note = "Press Enter or click the row, then the new key. Esc cancels.";
  } else if (key == "renderer" || key == "vu_fast") {
    note = p.inLauncher ? "Saved immediately. Applies when you sortie."
                        : "Saved immediately. Applies the next time the game starts.";
    noteColour = kGold;
  }
  if (!note.empty()) {
    DrawParagraph(p.canvas, 2, PixelSize(14.0f, s, 9), 18.0f * s, note, hx, ny + 74.0f * s, hw,
                  46.0f * s, noteColour);
  }
}

void DrawBottomBar(const Picture& p) {
  const CanvasRect& bar = p.layout.bottomBar;
  const float s = p.s;
  const int size = PixelSize(15.0f, s, 10);
  DrawText(p.canvas, 2, size, 0.6f * s, SavedToText(ps2host::Settings::Store().Path()), bar.x,
           CentredBaseline(2, size, bar.y, bar.height), kDimText, 660.0f * s);
  // The initialisers are positional and must follow the field order of ButtonPromptContext:
  // canvas, radius, centre line, band top, band height, scale, label size, family.
  const ButtonPromptContext prompts{
      &p.canvas,  11.0f * s, bar.y + bar.height / 2.0f, bar.y,
      bar.height, s,         PixelSize(13.0f, s, 9),    ShownPromptFamily()};
  // The prompts stand at fixed design positions times the scale. The path text is limited to 660 s
  // so that it doesn't run into them.
  DrawButtonPrompt(prompts, 912.0f * s, 't', "DEFAULT");
  DrawButtonPrompt(prompts, 1038.0f * s, 'x', "SELECT");
  DrawButtonPrompt(prompts, 1152.0f * s, 'o', "BACK");
}

}  // namespace

// The first match wins: a live notice, then the RESET TAB text, then a running capture, then the
// text for the row's kind. The alert flag is raised only by a notice.
std::string PanelHintText(const PanelState& state, const VisibleTab& tab, bool* alert) {
  *alert = false;
  // The expiry moment itself still counts as live. An expired notice is merely ignored; the state
  // is not altered.
  if (!state.noticeText.empty() && state.now <= state.noticeExpiry) {
    *alert = state.noticeAlert;
    return state.noticeText;
  }
  // Must come before the row access below, since the clamped index may be one past the last row.
  if (state.row < 0 || static_cast<size_t>(state.row) >= tab.rows.size()) {
    return "RESET TAB restores every " + LowerAscii(tab.tab->title) + " setting to default.";
  }
  const SettingRow& row = *tab.rows[static_cast<size_t>(state.row)];
  const std::string label = row.label;
  if (state.captureRow >= 0) return "Press the key for " + label + ". Esc cancels.";
  if (row.kind == SettingKind::kRange) {
    // The unit directly follows the upper bound: a row "Volume" from 0 to 100 with unit "%" reads
    // "Volume: 0 to 100%."
    return label + ": " + std::to_string(row.min) + " to " + std::to_string(row.max) + row.unit +
           ".";
  }
  if (row.kind == SettingKind::kChoice) {
    std::string text = label + ": ";
    for (int32_t i = 0; i < row.count; ++i) {
      // valueLabels is read for choice rows only, as other kinds may have no list.
      text += (i > 0 ? ", " : "") + std::string(row.valueLabels[i]);
    }
    return text + ".";
  }
  return label + ": press Enter or click, then the key to use.";
}

std::string SavedToText(const std::string& path) {
  if (path.empty()) return std::string("Saved to ") + kStoreFile;
  if (path.size() <= kLongestPath) return "Saved to " + path;
  // The dots count towards the limit: a path of 70 bytes drops its first 15 and shows 3 + 55 = 58.
  // The end is kept because it holds the file name.
  return "Saved to ..." + path.substr(path.size() - (kLongestPath - 3));
}

void DrawValueLine(const ValueLineContext& context, float y, const std::string& label,
                   const std::string& value, uint32_t valueColour) {
  Canvas& canvas = *context.canvas;
  const float s = context.s;
  canvas.FillRect(TruncToInt(context.hx), TruncToInt(y), TruncToInt(context.hw), 1, 0x2AFFB43F);
  const float bandTop = y + 2.0f * s;
  const float bandHeight = 28.0f * s;
  DrawText(canvas, 2, context.labelSize, 2.2f * s, label, context.hx,
           CentredBaseline(2, context.labelSize, bandTop, bandHeight), kDimText, 0.0f);
  // The value may take at most 65 percent of the line, which leaves the rest for the label.
  const std::string cut =
      EllipsizeText(0, context.valueSize, 0.8f * s, UpperAscii(value), 0.65f * context.hw);
  // Right alignment needs the width of the cut text, measured with the same font, size and spacing
  // as it is drawn with.
  const float width = MeasureText(0, context.valueSize, 0.8f * s, cut);
  DrawText(canvas, 0, context.valueSize, 0.8f * s, cut, context.hx + context.hw - width,
           CentredBaseline(0, context.valueSize, bandTop, bandHeight), valueColour, 0.0f);
}

void DrawButtonPrompt(const ButtonPromptContext& context, float x, char glyph,
                      const std::string& label) {
  Canvas& canvas = *context.canvas;
  const float r = context.r;
  // x is the left edge of the glyph, whereas the glyph is placed by its centre; the label follows
  // 8 s after its right edge.
  DrawPromptGlyph(canvas, x + r, context.cy, r, context.family, glyph, context.s);
  DrawText(canvas, 0, context.labelSize, 1.4f * context.s, label, x + 2.0f * r + 8.0f * context.s,
           CentredBaseline(0, context.labelSize, context.bandTop, context.bandHeight),
           kSelectionCyan, 0.0f);
}

void DrawSettingsPanel(Canvas& canvas, PanelState& state, bool inLauncher, PanelLayout* layoutOut) {
  // Picture and its tab point into this vector, so it has to live until the last drawing step.
  const std::vector<VisibleTab> tabs = VisibleRows(inLauncher);
  if (tabs.empty()) return;
  state.tab = std::clamp(state.tab, 0, static_cast<int32_t>(tabs.size()) - 1);
  const VisibleTab& tab = tabs[static_cast<size_t>(state.tab)];
  const auto rows = static_cast<int32_t>(tab.rows.size());
  // The upper bound is rows, not rows - 1, to allow the RESET TAB selection. The tab must be
  // clamped first, as it decides how many rows there are.
  state.row = std::clamp(state.row, 0, rows);

  const PanelLayout layout(canvas.width, canvas.height, tabs);
  const int32_t visible = layout.visibleRows;
  if (rows > 0) {
    // With RESET TAB selected, the last row is the one kept in view.
    const int32_t k = std::min(state.row, rows - 1);
    if (k < state.scroll) state.scroll = k;
    if (static_cast<int64_t>(k) >= static_cast<int64_t>(state.scroll) + visible) {
      // Scrolls just far enough to make the selection the last visible row: row 10 with 8 visible
      // rows gives scroll 3, showing 3 to 10.
      state.scroll = k - visible + 1;
    }
    // Pulls back an offset left over from a longer list, so no empty space appears below the last
    // row.
    state.scroll = std::clamp(state.scroll, 0, std::max(0, rows - visible));
  } else {
    state.scroll = 0;
  }
  if (layoutOut != nullptr) *layoutOut = layout;

  const float s = layout.scale;
  const Picture p{canvas, state, inLauncher, layout, tab, rows, s};
  DrawPageHeader(canvas, "SYSTEM", "SETTINGS", s);
  const CanvasRect& frame = layout.rowsFrame;
  canvas.FillChamferedRect(frame.x, frame.y, frame.width, frame.height, 16.0f * s, kPanelFill,
                           kFrameBlue, true);
  DrawTabStrip(p, tabs);

  const int labelSize = PixelSize(18.5f, s, 11);
  const int valueSize = PixelSize(13.5f, s, 9);
  // The list may be shorter than the view, so the end is also limited by the row count.
  const int32_t end =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(state.scroll) + visible, rows));
  for (int32_t i = state.scroll; i < end; ++i) DrawRow(p, i, labelSize, valueSize);
  DrawScrollBar(p);
  DrawResetTabButton(p);
  DrawHelpFrame(p);
  bool alert = false;
  const std::string hint = PanelHintText(state, tab, &alert);
  DrawPanelFrame(canvas, layout.hintBar, hint, alert, s);
  DrawBottomBar(p);
}

}  // namespace ks2::settings
