// The panel layout against a numpy single-precision model of the design's formulas, at the canvas
// sizes the panel meets; the tab widths are the ones MeasureText gives, handed to the model.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "canvas/launcher_text.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/setting_schema.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace ks2::settings {
namespace {

// Writes the float's bits, so 1.0f gives 3f800000. Comparing these texts demands equality to the
// last bit, which rounded decimals would hide.
std::string Hex(float v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", std::bit_cast<uint32_t>(v));
  return text;
}

void Add(std::vector<std::string>* fields, const CanvasRect& r) {
  for (float v : {r.x, r.y, r.width, r.height}) fields->push_back(Hex(v));
}

// The fields in the model's order.
std::vector<std::string> Fields(const PanelLayout& l) {
  // The comparison goes by position, so a field added or moved here needs the same change in the
  // model's output.
  std::vector<std::string> f = {Hex(l.scale)};
  for (const CanvasRect* r : {&l.rowsFrame, &l.helpFrame, &l.hintBar, &l.bottomBar,
                              &l.previousTabBadge, &l.nextTabBadge, &l.rowsArea}) {
    Add(&f, *r);
  }
  f.push_back(Hex(l.rowHeight));
  f.push_back(std::to_string(l.visibleRows));
  for (float v : {l.valueColumnX, l.valueColumnWidth, l.arrowWidth, l.sliderLeft, l.sliderRight}) {
    f.push_back(Hex(v));
  }
  for (const CanvasRect* r : {&l.resetTabButton, &l.defaultButton, &l.backButton}) Add(&f, *r);
  // The tabs come last because their number differs between cases; the fields before them keep
  // fixed positions.
  for (const CanvasRect& r : l.tabs) Add(&f, r);
  return f;
}

TEST(PanelLayoutTest, EveryFieldMatchesTheSinglePrecisionModel) {
  struct Size {
    int w, h, visible;
  };
  // The row count is also written out here, apart from the model's answer. At 436x245 only 8 rows
  // fit.
  const Size sizes[] = {{1280, 720, 9}, {1248, 702, 9}, {768, 432, 9},
                        {640, 720, 9},  {436, 245, 8},  {320, 240, 9}};
  const std::vector<VisibleTab> all = VisibleRows(true);
  ASSERT_EQ(all.size(), 6u);
  // A shorter list, so that positions that depend on the number of tabs are checked with two
  // counts. Cases 0 to 5 have six tabs, 6 to 11 have three.
  const std::vector<VisibleTab> three(all.begin(), all.begin() + 3);

  std::ostringstream cases;
  std::vector<std::vector<std::string>> ours;
  for (const std::vector<VisibleTab>* tabs : {&all, &three}) {
    for (const Size& size : sizes) {
      const PanelLayout layout(size.w, size.h, *tabs);
      EXPECT_EQ(layout.visibleRows, size.visible) << size.w << "x" << size.h;
      EXPECT_EQ(layout.tabs.size(), tabs->size());
      // One line per case: the width and height in decimal, then the bits of each tab title's
      // width, so the model computes with the very same floats.
      cases << size.w << ' ' << size.h;
      for (const VisibleTab& tab : *tabs) {
        cases << ' '
              << Hex(MeasureText(0, TabTitleSize(layout.scale), 1.2f * layout.scale,
                                 tab.tab->title));
      }
      cases << '\n';
      ours.push_back(Fields(layout));
    }
  }
  const std::string input = ::testing::TempDir() + "panel_layout_cases.txt";
  const std::string output = ::testing::TempDir() + "panel_layout_fields.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the shell opens it.
  std::ofstream(input) << cases.str();
  // What follows the shell's script text becomes $0, $1 and $2: the model, its input and its
  // output. The quotes keep paths with spaces whole.
  const auto run = ks2test::RunTool(
      {"/bin/sh", "-c", "/usr/bin/python3 \"$0\" < \"$1\" > \"$2\"",
       std::string(ks2test::SourceDir()) + "/tests/fixtures/settings_panel/panel_layout.py", input,
       output});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::ifstream model(output);
  std::string line;
  // The model answers with one line per case in the order they were written.
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(std::getline(model, line)) << "case " << i;
    std::istringstream words(line);
    std::vector<std::string> expected;
    for (std::string word; words >> word;) expected.push_back(word);
    // Stops here on a different length, because the loop below indexes both lists by the same k.
    ASSERT_EQ(expected.size(), ours[i].size()) << "case " << i;
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(ours[i][k], expected[k]) << "case " << i << " field " << k;
    }
  }
}

TEST(PanelLayoutTest, DesignValuesAtScaleOneAndHalfSizeWhenTheWidthDecides) {
  const std::vector<VisibleTab> tabs = VisibleRows(true);
  const PanelLayout one(1280, 720, tabs);
  EXPECT_EQ(one.scale, 1.0f);
  EXPECT_EQ(one.valueColumnX, 594.0f);
  EXPECT_EQ(one.sliderLeft, 638.0f);
  EXPECT_EQ(one.sliderRight, 766.0f);
  EXPECT_EQ(one.resetTabButton.x, 738.0f);
  EXPECT_EQ(one.tabs[0].x, 98.0f);
  EXPECT_EQ(one.nextTabBadge.x, one.tabs.back().x + one.tabs.back().width + 6.0f);
  for (const CanvasRect& tab : one.tabs) EXPECT_GE(tab.width, 78.0f);
  // The width allows 640 / 1280 = 0.5 and the height 720 / 720 = 1; the smaller one is the scale.
  const PanelLayout half(640, 720, tabs);
  EXPECT_EQ(half.scale, 0.5f);
  EXPECT_EQ(half.rowsArea.y, 74.0f);
  EXPECT_EQ(half.backButton.x + half.backButton.width, 622.0f)
      << "the panel stays 16:9 at the left";

  // Points on the far edges are outside.
  const CanvasRect r{10, 20, 5, 4};
  EXPECT_TRUE(r.Contains(10, 20));
  // 10 + 5 = 15 and 20 + 4 = 24 are the first coordinates outside, so two rectangles that touch do
  // not both claim a point on their common edge.
  EXPECT_FALSE(r.Contains(15, 21));
  EXPECT_FALSE(r.Contains(11, 24));

  // Neither a size nor a tab is given, so the constructor must not rely on a first or last tab.
  const PanelLayout empty(0, 0, {});
  EXPECT_EQ(empty.visibleRows, 1) << "a zero canvas still has its one row";
}

}  // namespace
}  // namespace ks2::settings
