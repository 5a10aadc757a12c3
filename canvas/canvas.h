#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ks2 {

// A point of a polygon outline, in canvas pixels.
struct CanvasPoint {
  float x;
  float y;
};

// The launcher's software drawing surface: a view over a row-major vector of width x height pixel
// words (0xAARRGGBB, stride = width, row 0 at the top) that whoever makes the canvas has sized.
// Colours are colour words (0xAABBGGRR: red in the low byte, as an RGBA image's bytes). Every
// operation blends straight into the pixels, writes opaque pixels and clips to the canvas; a
// coordinate that is NaN or infinite draws nothing.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint32_t>* pixels = nullptr;

  void FillRect(int x, int y, int w, int h, uint32_t colour);
  // Colour per column from left to right, anchored to the unclipped rectangle.
  void FillGradient(int x, int y, int w, int h, uint32_t left, uint32_t right);
  // Even-odd scanline fill sampled at row centres, anti-aliased along x. With a second colour the
  // fill runs from colour to second between the two gradient x positions.
  void FillPolygon(const CanvasPoint* points, int count, uint32_t colour,
                   std::optional<uint32_t> second = std::nullopt, float gradientStartX = 0.0f,
                   float gradientEndX = 0.0f);
  void FillCircle(float centreX, float centreY, float radius, uint32_t colour);
  // A capsule: the segment swept by a disc of half the width, so the ends are round.
  void DrawLine(float x0, float y0, float x1, float y1, uint32_t colour, float width);
  // Six-sided panel, the top-left and bottom-right corners cut at 45 degrees.
  void FillChamferedRect(float x, float y, float w, float h, float cut, uint32_t fill,
                         uint32_t border, bool accent);
  // Four-sided panel whose right edge slants left by slant at the bottom, gradient filled.
  void FillSlantedRect(float x, float y, float w, float h, float slant, uint32_t left,
                       uint32_t right, uint32_t border);
  // Parallelogram leaning right: the top edge is shifted right by skew against the bottom edge.
  void FillParallelogram(float x, float y, float w, float h, float skew, uint32_t fill,
                         uint32_t border, float borderWidth,
                         std::optional<uint32_t> second = std::nullopt);
  // An RGBA image (row-major, stride = image width) scaled into the rectangle, bilinear and
  // weighted by alpha.
  void DrawImage(float x, float y, float w, float h, const uint8_t* rgba, int imageWidth,
                 int imageHeight);

 private:
  bool Drawable() const;
  uint32_t* Row(int row) const { return pixels->data() + static_cast<size_t>(row) * width; }
};

}  // namespace ks2
