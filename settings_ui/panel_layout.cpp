/*
 * Places the panel's parts by multiplying fixed design coordinates by one scale. The tabs are the
 * exception: their widths come from the measured titles, so they are laid out left to right and
 * the badge after them is placed last.
 */
#include "settings_ui/panel_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"
#include "settings_ui/panel_metrics.h"

namespace ks2::settings {

namespace {

CanvasRect Scaled(float x, float y, float w, float h, float u) {
  return {x * u, y * u, w * u, h * u};
}

}  // namespace

int TabTitleSize(float scale) { return PixelSize(13.5f, scale, 9); }

PanelLayout::PanelLayout(int width, int height, const std::vector<VisibleTab>& visibleTabs)
    : canvasWidth(width), canvasHeight(height) {
  // The smaller ratio keeps the whole design inside the canvas: 1920 x 1440 gives min(2, 1.5) =
  // 1.5 and leaves 360 pixels free at the bottom.
  const float u =
      std::min(static_cast<float>(height) / 720.0f, static_cast<float>(width) / 1280.0f);
  scale = u;
  rowsFrame = Scaled(36, 88, 884, 520, u);
  helpFrame = Scaled(944, 88, 300, 520, u);
  hintBar = Scaled(36, 622, 1208, 38, u);
  bottomBar = Scaled(36, 672, 1208, 30, u);
  previousTabBadge = Scaled(56, 109, 36, 24, u);
  rowsArea = Scaled(56, 148, 844, 396, u);
  rowHeight = 44.0f * u;
  // A NaN quotient (a zero-sized canvas) or one below 1 gives the one row the panel always has.
  const float fit = rowsArea.height / rowHeight;
  visibleRows = fit >= 1.0f ? static_cast<int32_t>(std::min(fit, 1e6f)) : 1;
  // The column ends 6 units short of the rows area's right edge: 56 + 844 - 300 - 6 puts its left
  // side at 594.
  valueColumnX = 56.0f * u + 844.0f * u - 300.0f * u - 6.0f * u;
  valueColumnWidth = 300.0f * u;
  arrowWidth = 32.0f * u;
  sliderLeft = valueColumnX + arrowWidth + 12.0f * u;
  sliderRight = sliderLeft + 128.0f * u;
  resetTabButton = {56.0f * u + 844.0f * u - 162.0f * u, 556.0f * u, 162.0f * u, 38.0f * u};
  defaultButton = Scaled(912, 672, 118, 30, u);
  backButton = Scaled(1148, 672, 96, 30, u);

  InitLauncherFonts();
  const int titleSize = TabTitleSize(u);
  const float spacing = 1.2f * u;
  float x = 36.0f * u + 6.0f * u + 56.0f * u;
  tabs.reserve(visibleTabs.size());
  for (const VisibleTab& tab : visibleTabs) {
    // A title has 32 units of padding in all and a tab is at least 78 wide: at scale 1 a 40 pixel
    // title gives 78, a 60 pixel one 92.
    const float w =
        std::max(MeasureText(0, titleSize, spacing, tab.tab->title) + 32.0f * u, 78.0f * u);
    tabs.push_back({x, 104.0f * u, w, 34.0f * u});
    x = x + w + 6.0f * u;
  }
  nextTabBadge = {x, 109.0f * u, 36.0f * u, 24.0f * u};
}

}  // namespace ks2::settings
