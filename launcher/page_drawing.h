#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher_state.h"
#include "launcher/ui/canvas.h"

namespace ks2::launcher_state {

// The pages' own drawings over the background and backdrop that DrawPage lays down.
void DrawMainMenu(QuenloLauncher& launcher, Canvas& canvas, bool blink);
void DrawAssemblyPage(QuenloLauncher& launcher, Canvas& canvas);
void DrawPartsPage(QuenloLauncher& launcher, Canvas& canvas);
void DrawUpdatesPage(QuenloLauncher& launcher, Canvas& canvas);

// The baseline that centres a line of the font and size in the band (top, height).
float BandBaseline(int font, int size, float top, float height);
// A line right-aligned to x.
void DrawTextRightAligned(Canvas& canvas, int font, int size, float spacing,
                          const std::string& text, float right, float baseline, uint32_t colour);
// The hint bar above every page's footer.
void DrawHintBar(QuenloLauncher& launcher, Canvas& canvas);
// The footer line at the left of the footer bar.
void DrawFooterLine(Canvas& canvas, const std::string& text);
// The sub-pages' footer hints: SELECT and BACK.
void DrawSelectBackHints(Canvas& canvas);

// The disc page's path text: a path wider than 482 pixels keeps its end behind "...", never
// fewer than its last 16 bytes.
std::string ShortenedDiscPath(const std::string& path);
// "%.2f GB" of decimal gigabytes.
std::string GigabytesText(uint64_t bytes);

std::string UpperCase(std::string text);

}  // namespace ks2::launcher_state
