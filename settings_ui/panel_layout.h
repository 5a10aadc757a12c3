#pragma once

#include <cstdint>
#include <vector>

#include "settings_ui/canvas_rect.h"
#include "settings_ui/setting_schema.h"

namespace ks2::settings {

// Every rectangle of the settings panel for one canvas size and one list of visible tabs: the
// 1280 x 720 design scaled uniformly to the canvas, from its top-left corner. Drawing and input
// build it afresh from the same inputs, so that a click lands on what was drawn. All values are
// single-precision canvas pixels worked out in the design's order.
struct PanelLayout {
  PanelLayout() = default;
  PanelLayout(int canvasWidth, int canvasHeight, const std::vector<VisibleTab>& tabs);

  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  float scale = 0.0f;
  CanvasRect rowsFrame;
  CanvasRect helpFrame;
  CanvasRect hintBar;
  CanvasRect bottomBar;
  CanvasRect previousTabBadge;
  CanvasRect nextTabBadge;
  // One per visible tab, in tab order.
  std::vector<CanvasRect> tabs;
  CanvasRect rowsArea;
  float rowHeight = 0.0f;
  // The rows that fit in the rows area, at least 1.
  int32_t visibleRows = 1;
  float valueColumnX = 0.0f;
  float valueColumnWidth = 0.0f;
  float arrowWidth = 0.0f;
  float sliderLeft = 0.0f;
  float sliderRight = 0.0f;
  CanvasRect resetTabButton;
  CanvasRect defaultButton;
  CanvasRect backButton;
};

// The pixel size of the tab titles at the scale: max(round(13.5 s), 9).
int TabTitleSize(float scale);

}  // namespace ks2::settings
