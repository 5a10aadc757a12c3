#pragma once

#include <cstdint>

#include "gs/gs_model.h"

namespace ps2host::gs {

// Flat untextured sprites that store one word to every pixel they cover (screen clears and
// backdrops): no fog, no alpha, destination-alpha or depth test that can fail, no blend, no write
// mask, a PSMCT32 frame and, if depth is written, a Z32 buffer. They give the pixel pipeline's
// bytes without running it per pixel.
bool FillsPlainly(const DrawState& d);

// Row y of such a sprite, columns [firstX, endX) (both in the scissor, firstX >= 0), coloured and
// deep as vertex.
void FillSpriteRow(Gs& gs, const DrawJob& job, int y, int firstX, int endX, const Vertex& vertex);

}  // namespace ps2host::gs
