#pragma once

namespace ks2::sound::zq {

// Exercises the disc streams end to end on an in-memory disc through the chosen routing path.
// Replaces the open disc image.
bool SelfCheck();

}  // namespace ks2::sound::zq
