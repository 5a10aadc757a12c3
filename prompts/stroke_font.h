#pragma once

#include <vector>

namespace ps2host {

// Units of the glyph box: x 0 (left) to 1 (right), y 0 (top) to 1 (bottom).
struct StrokePoint {
  float x = 0;
  float y = 0;
};
using StrokePolyline = std::vector<StrokePoint>;

// The centre lines of one character, stroked at any width by the icon painter.
struct StrokeGlyph {
  std::vector<StrokePolyline> polylines;
  // Width as a fraction of the text's glyph width unit.
  float advance = 0.5f;
};

// Upper-case letters, digits and a few signs; every other byte takes space and draws nothing.
// Built anew on every call.
StrokeGlyph MakeStrokeGlyph(char c);

// segments + 1 points of an elliptic arc; growing angles turn clockwise with y downward.
StrokePolyline ArcPoints(float centreX, float centreY, float radiusX, float radiusY,
                         float startDegrees, float endDegrees, int segments);

// a with b's points appended.
StrokePolyline JoinPoints(StrokePolyline a, const StrokePolyline& b);

}  // namespace ps2host
