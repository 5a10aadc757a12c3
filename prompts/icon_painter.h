#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "prompts/stroke_font.h"

namespace ps2host {

// Red, green and blue on a 0..255 scale; shapes carry no alpha of their own.
struct IconColour {
  float red = 0;
  float green = 0;
  float blue = 0;
};

// A small anti-aliased painter for the button-prompt pictures. Coordinates are in units of
// `scale` pixels; every shape turns the signed distance of each pixel centre to its outline into
// coverage, so edges are one pixel wide and there is no multisampling.
class IconPainter {
 public:
  IconPainter(int scale, int width, int height);

  int Scale() const { return scale_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  void StrokePolylines(const std::vector<StrokePolyline>& polylines, float strokeWidth,
                       IconColour colour);
  // Exact for convex outlines only.
  void FillConvexPolygon(const StrokePolyline& polygon, IconColour colour);
  void FillRoundedRect(float x0, float y0, float x1, float y1, float radius, IconColour colour);
  void FillDisc(float centreX, float centreY, float radius, IconColour colour);

  // One line of stroke-font text centred in the rectangle and shrunk to fit 90% of its width.
  // A stroke width of 0 or less picks one from the glyph height.
  void DrawStrokeText(const std::string& text, float x0, float y0, float x1, float y1,
                      IconColour colour, float heightFactor, float strokeWidth);
  // Direction 0 up, 1 right, 2 down, 3 left.
  void FillArrowTriangle(float x0, float y0, float x1, float y1, int direction, IconColour colour);
  void DrawBackspaceIcon(float x0, float y0, float x1, float y1, IconColour colour,
                         float strokeWidth);
  void DrawSpaceBarIcon(float x0, float y0, float x1, float y1, IconColour colour,
                        float strokeWidth);
  // The symbol or caption of a Windows virtual-key code inside a key cap.
  void DrawKeyIcon(float x0, float y0, float x1, float y1, int keyCode, IconColour colour,
                   float strokeWidth);

  // 32-bit pixels, bytes R, G, B, A in memory, colour un-premultiplied, alpha 0..128.
  std::vector<uint32_t> ToPixels() const;

 private:
  struct Range {
    int column0, column1, row0, row1;
    bool Empty() const { return column0 >= column1 || row0 >= row1; }
  };
  Range PixelRange(float minX, float minY, float maxX, float maxY) const;
  void Blend(int column, int row, float coverage, IconColour colour);
  float Coverage(float distance) const;

  int scale_;
  int width_;
  int height_;
  // Premultiplied red, green, blue (0..255) and coverage (0..1) per pixel.
  std::vector<std::array<float, 4>> pixels_;
};

}  // namespace ps2host
