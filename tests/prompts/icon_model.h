/*
 * Runs one small text language of drawing commands through two painters and compares the pictures.
 * The same command string goes to the numpy model, by way of files and a Python process, and to
 * the real IconPainter, by way of a line parser. Both give one 32-bit value per pixel, row by row
 * with red in the lowest byte, so the comparison can go byte by byte. A command added to one side
 * has to be added to the other with its fields in the same order.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "prompts/icon_painter.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace ks2test {

// The numpy model of tests/fixtures/icon_painter over the same commands; empty when it failed.
inline std::vector<uint32_t> RunIconModel(const std::string& commands, const std::string& name) {
  // The name becomes part of both file names, so scenes that may run at the same time need
  // different names.
  const std::string input = ::testing::TempDir() + name + ".commands";
  const std::string output = ::testing::TempDir() + name + ".rgba";
  // The temporary stream is closed at the end of this statement, so the commands are on disk
  // before Python opens the file.
  std::ofstream(input) << commands;
  const ToolRun run =
      RunTool({"/usr/bin/python3",
               std::string(ks2test::SourceDir()) + "/tests/fixtures/icon_painter/icon_model.py",
               input, output});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ifstream in(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> pixels(bytes.size() / 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      // The inner cast drops the sign of char. Without it a byte of 0xC8 could widen to 0xFFFFFFC8
      // and set all the bits above its own.
      pixels[i] |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + k])) << (8 * k);
    }
  }
  return pixels;
}

// Paints the model's primitive commands ("painter" first) with the real painter.
inline std::vector<uint32_t> PaintIconCommands(const std::string& commands) {
  std::istringstream lines(commands);
  std::unique_ptr<ps2host::IconPainter> painter;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string op;
    // A blank line has no command word and is skipped.
    if (!(f >> op)) continue;
    // This and the points helper read on from the line's current position, so the order of the
    // calls is the order of the fields.
    const auto colour = [&] {
      ps2host::IconColour c;
      f >> c.red >> c.green >> c.blue;
      return c;
    };
    const auto points = [&](int n) {
      ps2host::StrokePolyline line;
      for (int k = 0; k < n; ++k) {
        ps2host::StrokePoint p;
        f >> p.x >> p.y;
        line.push_back(p);
      }
      return line;
    };
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, v = 0, w = 0;
    int n = 0;
    if (op == "painter") {
      int scale = 0, width = 0, height = 0;
      f >> scale >> width >> height;
      // Width and height are pixels, while shapes are given in units of scale pixels: "painter 8
      // 160 96" is a picture of 20 by 12 units.
      painter = std::make_unique<ps2host::IconPainter>(scale, width, height);
    } else if (op == "rrect") {
      f >> x0 >> y0 >> x1 >> y1 >> v;
      painter->FillRoundedRect(x0, y0, x1, y1, v, colour());
    } else if (op == "disc") {
      f >> x0 >> y0 >> v;
      painter->FillDisc(x0, y0, v, colour());
    } else if (op == "poly") {
      f >> n;
      const ps2host::StrokePolyline polygon = points(n);
      painter->FillConvexPolygon(polygon, colour());
    } else if (op == "stroke") {
      f >> w;
      // Read into a local because the colour stands before the line count in the text. In "stroke
      // 1.05 250 252 255 2 3 1 1 8 1 8 6 2 3 3 5 10" the width is 1.05, then come the colour, two
      // lines, three points for the first and two for the second.
      const ps2host::IconColour c = colour();
      f >> n;
      std::vector<ps2host::StrokePolyline> lines(n);
      for (auto& l : lines) {
        int count = 0;
        f >> count;
        l = points(count);
      }
      painter->StrokePolylines(lines, w, c);
    } else if (op == "arrow") {
      f >> x0 >> y0 >> x1 >> y1 >> n;
      painter->FillArrowTriangle(x0, y0, x1, y1, n, colour());
    } else if (op == "backspace" || op == "space") {
      f >> x0 >> y0 >> x1 >> y1 >> w;
      const ps2host::IconColour c = colour();
      if (op == "space") {
        painter->DrawSpaceBarIcon(x0, y0, x1, y1, c, w);
      } else {
        painter->DrawBackspaceIcon(x0, y0, x1, y1, c, w);
      }
    } else if (op == "key") {
      f >> x0 >> y0 >> x1 >> y1 >> n >> w;
      painter->DrawKeyIcon(x0, y0, x1, y1, n, colour(), w);
    } else if (op == "text") {
      f >> x0 >> y0 >> x1 >> y1 >> v >> w;
      const ps2host::IconColour c = colour();
      std::string text;
      // Reads up to the next blank, so a caption in a command cannot contain a space. With nothing
      // left on the line it stays empty.
      f >> text;
      painter->DrawStrokeText(text, x0, y0, x1, y1, c, v, w);
    } else {
      ADD_FAILURE() << "unknown command " << op;
    }
  }
  // With no "painter" line there is no picture, and the empty result lets the caller tell.
  return painter ? painter->ToPixels() : std::vector<uint32_t>{};
}

// Pixels whose bytes differ by more than one (masked pixels skipped); the first few are named.
inline int CountDifferences(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& model,
                            int width, const std::function<bool(int x, int y)>& masked = nullptr) {
  // A size mismatch fails here, and the loop then keeps to the shorter picture. This check is what
  // catches an empty model picture, for which the count would be 0.
  EXPECT_EQ(ours.size(), model.size());
  int differing = 0;
  for (size_t i = 0; i < std::min(ours.size(), model.size()); ++i) {
    const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
    if (masked && masked(x, y)) continue;
    for (int k = 0; k < 4; ++k) {
      const int a = (ours[i] >> (8 * k)) & 0xFF, b = (model[i] >> (8 * k)) & 0xFF;
      // One step of difference is allowed, as the two sides may round a channel differently.
      if (std::abs(a - b) <= 1) continue;
      // The first five pixels are reported one by one and the rest are only counted, which keeps a
      // wholly wrong picture from flooding the log.
      if (++differing <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") byte " << k << ": " << a << ", model "
                      << b;
      }
      // One differing byte is enough, so a pixel adds at most one to the count.
      break;
    }
  }
  return differing;
}

}  // namespace ks2test
