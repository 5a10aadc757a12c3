#pragma once

#include <cstdint>
#include <string>

#include "canvas/canvas.h"
#include "launcher/launcher_state.h"

namespace ks2::launcher_state {

// The sub-pages' palette.
inline constexpr uint32_t kGold = 0xFFC49F2C;
inline constexpr uint32_t kYellow = 0xFFFFE05F;
inline constexpr uint32_t kCream = 0xFFF5ECD6;
inline constexpr uint32_t kDim = 0xFFB5A37F;
inline constexpr uint32_t kParagraph = 0xFFD4C7A9;

// A one-pixel outline just inside the rectangle.
void DrawOutline(Canvas& canvas, int x, int y, int w, int h, uint32_t colour);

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

// The PARTS page's texts of the last scan: the status paragraph, the folder's count and the
// footer summary.
std::string PackStatusText(bool exists, int images);
std::string PackCountText(bool exists, int images);
std::string PartsSummaryText(bool hdOn, const std::string& scaleText, bool exists, int images);

// The UPDATES page's pieces: the name of a package kind ("Unknown" for one it does not know), a
// package size as " (12.3 MB)", the progress bar's filled pixels for a share done, and whether
// UPDATE NOW is offered.
const char* PackageKindName(int kind);
std::string PackageSizeText(uint64_t bytes);
int InstallBarPixels(double fraction);
bool UpdateInstallable(const QuenloLauncher& launcher);

}  // namespace ks2::launcher_state
