/*
 * Composes the text box, the panel slot and the start-up pictures on the CPU and hands them to the
 * display as plain pixels. Notice lines and counter lines meet in DrawFpsOverlay, which compares
 * them with the last set sent and has BuildOverlayBox rasterise them only on a change or when
 * forced. A panel takes the same slot, and while it is shown the text is held back.
 * WaitForPipelines runs a loop of its own before the game goes on, polling the warm-up progress,
 * drawing the loading pictures and pumping window events. The overlay's state is one object used
 * without a lock, so its callers must keep to one thread.
 */
#include "display/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include <stb_easy_font.h>

#include "display/host_window.h"
#include "display/truetype_text.h"
#include "display/vblank_watch.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {

void ResetOverlayForTesting();

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr uint32_t kBoxColour = 0x101420;           // RGB(16, 20, 32)
constexpr uint32_t kFirstLineColour = 0x78BEFF;     // RGB(120, 190, 255)
constexpr uint32_t kOtherLineColour = 0xEBEBEB;     // RGB(235, 235, 235)
constexpr uint32_t kSelectedLineColour = 0xFFD23C;  // RGB(255, 210, 60)
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 448;

// The wanted notice lines are kept apart from the sent ones, which also hold the counter lines, so
// that a redraw can tell whether anything visible changed. The two previous readings are the base
// of the next GPU percentage.
struct OverlayState {
  std::vector<std::string> lines;
  std::vector<std::string> sent;
  bool panelShown = false;
  bool scaled = false;
  uint64_t previousBusyNs = 0;
  int64_t previousReadingNs = 0;
};

OverlayState& Overlay() {
  static OverlayState state;
  return state;
}

// The box's font; null when the font file cannot be read (said once).
const TrueTypeFont* BoxFont() {
  // The load is tried once per process and its result kept, a failure included, so a font file
  // that turns up later is not noticed.
  static const TrueTypeFont* font = [] {
    const TrueTypeFont* loaded = LoadTrueTypeFont(kFontPath);
    if (loaded == nullptr) {
      std::fprintf(stderr, "[window] the overlay's font %s cannot be read: no text overlay\n",
                   kFontPath);
    }
    return loaded;
  }();
  return font;
}

// Rounded up, so that a fractional advance does not cost the last column of the text.
int TextWidth(const TrueTypeFont& font, float scale, const std::string& text) {
  return static_cast<int>(std::ceil(TextAdvance(font, scale, text)));
}

void DrawText(std::vector<uint32_t>& box, int width, int height, const TrueTypeFont& font,
              float scale, int x, int top, const std::string& text, uint32_t colour) {
  DrawTextLine(box, width, height, font, scale, static_cast<float>(x), top, text, colour,
               PixelClip{0, 0, width, height});
}

void Sleep(int64_t ns) { platform::SleepForNs(static_cast<uint64_t>(ns)); }
int64_t Now() { return static_cast<int64_t>(platform::MonotonicNs()); }

}  // namespace

// Hands out the stored lines themselves. A change made through this reference shows only at the
// next DrawFpsOverlay.
std::vector<std::string>& OverlayLines() { return Overlay().lines; }
const std::vector<std::string>& SentOverlayLines() { return Overlay().sent; }

namespace {

bool RendererWarmupProgress(size_t& made, size_t& total) {
  return ps2gpu::PipelineWarmupProgress(&made, &total);
}

}  // namespace

WarmupProgressFunction& WarmupProgressSource() {
  static WarmupProgressFunction source = RendererWarmupProgress;
  return source;
}

// Assigns into the existing objects, so references handed out earlier stay valid and see the fresh
// state.
void ResetOverlayForTesting() {
  Overlay() = OverlayState{};
  WarmupProgressSource() = RendererWarmupProgress;
}

OverlayBox BuildOverlayBox(const std::vector<std::string>& lines, int pixelHeight, bool scaled,
                           int pixelWidth) {
  OverlayBox result;
  // Integer line height, from a window taken as at least 480 high. At 1080 pixels the scaled text
  // gets 1080 * 22 / 720 = 33 and the small text 1080 / 48 = 22; at 480 the lower bounds of 16 and
  // 14 apply.
  const int f = scaled ? std::max(std::max(pixelHeight, 480) * 22 / 720, 16)
                       : std::max(std::max(pixelHeight, 480) / 48, 14);
  // A scaled box may fill the window, with 1280 standing in for an unknown width; the small box
  // stops at 1280 x 720 whatever the window.
  const int widthCap = scaled ? std::max(pixelWidth > 0 ? pixelWidth : 1280, 320) : 1280;
  const int heightCap = scaled ? std::max(pixelHeight, 240) : 720;
  // Set before the early return, so the line height is known even when no box can be drawn.
  result.lineHeight = f;
  const TrueTypeFont* font = BoxFont();
  if (font == nullptr || lines.empty()) return result;
  // The em square is F - 4 pixels, as a font asked for by character height.
  const float scale = FontScaleForEm(*font, static_cast<float>(f - 4));
  int widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, TextWidth(*font, scale, line));
  // The extra line height is the side margin, half on the left, where the text starts, and half on
  // the right. A longer line is cut at the cap, not wrapped.
  const int width = std::min(widest + f, widthCap);
  const int height = std::min(f * static_cast<int>(lines.size()) + f / 2, heightCap);
  std::vector<uint32_t> box(static_cast<size_t>(width) * height, kBoxColour);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The '>' mark wins over the first-line colour, and the test for an empty line must come
    // before its first character is read.
    const uint32_t colour = !line.empty() && line[0] == '>' ? kSelectedLineColour
                            : i == 0                        ? kFirstLineColour
                                                            : kOtherLineColour;
    const int top = f / 4 + static_cast<int>(i) * f;
    if (top >= height) break;
    DrawText(box, width, height, *font, scale, f / 2, top, line, colour);
  }
  // Splits each 0xRRGGBB word into bytes with blue first, by shifts, so the order does not depend
  // on the machine's byte order.
  result.pixels.resize(box.size() * 4);
  for (size_t i = 0; i < box.size(); ++i) {
    result.pixels[i * 4 + 0] = static_cast<uint8_t>(box[i]);
    result.pixels[i * 4 + 1] = static_cast<uint8_t>(box[i] >> 8);
    result.pixels[i * 4 + 2] = static_cast<uint8_t>(box[i] >> 16);
    result.pixels[i * 4 + 3] = 255;
  }
  result.width = static_cast<uint32_t>(width);
  result.height = static_cast<uint32_t>(height);
  return result;
}

// Works on a copy of the notice lines, so the counter lines added here do not pile up in the
// stored ones. While a panel is shown it returns before touching anything, which leaves the sent
// lines and the GPU readings as they were.
void DrawFpsOverlay(bool force) {
  OverlayState& s = Overlay();
  if (s.panelShown) return;
  std::vector<std::string> lines = s.lines;
  ps2gpu::Display* display = TheDisplay();
  if (display != nullptr && Settings::GetBool("fps_counter", false)) {
    char text[64];
    const double rate = display->PresentsPerSecond();
    if (rate > 0) {
      std::snprintf(text, sizeof text, "FPS %.1f", rate);
    } else {
      std::snprintf(text, sizeof text, "FPS --");
    }
    lines.push_back(text);
    if (Settings::GetBool("fps_detail", false)) {
      const uint64_t busy = ps2gpu::GpuBusyNanoseconds();
      const int64_t now = Now();
      const double seconds = static_cast<double>(now - s.previousReadingNs) / 1e9;
      // A stored busy time of 0 means there is no earlier reading, so the first pass only records
      // one. A counter that went backwards gives no percentage either. Example: 8 ms more busy
      // time over 16 ms gives 50 + 0.5, cut to 50%.
      if (s.previousBusyNs != 0 && busy >= s.previousBusyNs && seconds > 0) {
        const int percent = static_cast<int>(
            static_cast<double>(busy - s.previousBusyNs) * 100.0 / 1e9 / seconds + 0.5);
        std::snprintf(text, sizeof text, "GPU %d%%", percent);
        lines.push_back(text);
      }
      s.previousBusyNs = busy;
      s.previousReadingNs = now;
    }
  }
  // The comparison is on the finished text, so a rate that still prints the same costs no new box.
  if (!force && lines == s.sent) return;
  s.sent = lines;
  if (display == nullptr) return;
  display->SetOverlayPlacement(false);
  if (lines.empty()) {
    display->SetOverlay({}, 0, 0);
    return;
  }
  OverlayBox box = BuildOverlayBox(lines, display->PixelHeight(), s.scaled, display->PixelWidth());
  if (box.width == 0 || box.height == 0) return;
  display->SetOverlay(std::move(box.pixels), box.width, box.height);
}

void SetOverlayLines(std::vector<std::string> lines, bool scaled) {
  OverlayState& s = Overlay();
  s.lines = std::move(lines);
  // The same lines at another scale would compare equal to the sent ones, so a change of scale has
  // to force the redraw.
  const bool resized = s.scaled != scaled;
  s.scaled = scaled;
  DrawFpsOverlay(resized);
}

void ShowPanel(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) {
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return;
  OverlayState& s = Overlay();
  if (!pixels.empty()) {
    s.panelShown = true;
    display->ShowCursor(true);
    display->SetOverlayPlacement(false);
    display->SetOverlay(std::move(pixels), width, height);
    return;
  }
  // Removing a panel that is not shown does nothing, so repeated calls leave the cursor and the
  // text overlay alone.
  if (!s.panelShown) return;
  // Must be cleared before the redraw below, which returns at once while a panel is shown. The
  // redraw is forced because the lines may equal those sent before the panel covered them.
  // Emptying the slot first takes the panel away even if no text box can be built.
  s.panelShown = false;
  display->ShowCursor(false);
  display->SetOverlay({}, 0, 0);
  DrawFpsOverlay(true);
}

void DrawLoadingText(std::vector<uint32_t>& picture, const std::string& text, int top, int scale,
                     uint32_t colour) {
  // The fill loops index a full 640 x 448 picture, so a smaller one is left untouched.
  if (picture.size() < static_cast<size_t>(kPictureWidth) * kPictureHeight) return;
  // One buffer per thread, kept between calls. A quad takes four vertices of 16 bytes, so 65536
  // bytes hold 1024 quads; text that needs more is cut short.
  static thread_local std::vector<char> quads(65536);
  // stb_easy_font takes a mutable, zero-terminated string, hence the copy.
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  unsigned char rgba[4] = {255, 255, 255, 255};
  const int count =
      stb_easy_font_print(0, 0, copy.data(), rgba, quads.data(), static_cast<int>(quads.size()));
  const int textWidth = stb_easy_font_width(copy.data());
  const int left = (kPictureWidth - scale * textWidth) / 2;
  // Matches the vertex layout stb_easy_font writes: three floats and four colour bytes.
  struct Vertex {
    float x, y, z;
    unsigned char colour[4];
  };
  const auto* vertices = reinterpret_cast<const Vertex*>(quads.data());
  for (int q = 0; q < count; ++q) {
    // Vertices 0 and 2 are opposite corners of an upright rectangle, which is enough to fill it.
    // The ends are exclusive and clamped to the picture, so text partly outside is clipped.
    const Vertex& a = vertices[q * 4];
    const Vertex& b = vertices[q * 4 + 2];
    const int rowStart = std::max(top + static_cast<int>(a.y * static_cast<float>(scale)), 0);
    const int rowEnd =
        std::min(top + static_cast<int>(b.y * static_cast<float>(scale)), kPictureHeight);
    const int columnStart = std::max(left + static_cast<int>(a.x * static_cast<float>(scale)), 0);
    const int columnEnd =
        std::min(left + static_cast<int>(b.x * static_cast<float>(scale)), kPictureWidth);
    for (int y = rowStart; y < rowEnd; ++y) {
      for (int x = columnStart; x < columnEnd; ++x) {
        picture[static_cast<size_t>(y) * kPictureWidth + x] = colour;
      }
    }
  }
}

std::vector<uint32_t> BuildFirstStartPicture(size_t made, size_t total) {
  constexpr uint32_t kBackground = 0xFF201410;
  constexpr uint32_t kTitle = 0xFFFFFFFF;
  constexpr uint32_t kGrey = 0xFFC0C0C0;
  constexpr uint32_t kMade = 0xFF3C8CFF;
  constexpr uint32_t kRemaining = 0xFF302018;
  std::vector<uint32_t> picture(static_cast<size_t>(kPictureWidth) * kPictureHeight, kBackground);
  DrawLoadingText(picture, "PREPARING GRAPHICS", 150, 4, kTitle);
  DrawLoadingText(picture, "first start on this device only", 200, 2, kGrey);
  // First column past the filled part. 50 of 200 gives 120 + 100 = 220, so columns 121 to 219 are
  // filled; a full count gives 520 and the frame keeps column 519. A total of 0 avoids the
  // division and leaves the bar unfilled.
  const size_t madeEnd = total == 0 ? 0 : 120 + made * 400 / total;
  for (int y = 250; y <= 263; ++y) {
    for (int x = 120; x <= 519; ++x) {
      const bool frame = y == 250 || y == 263 || x == 120 || x == 519;
      uint32_t colour = kRemaining;
      if (frame) {
        colour = kGrey;
      } else if (x >= 121 && static_cast<size_t>(x) < madeEnd) {
        colour = kMade;
      }
      picture[static_cast<size_t>(y) * kPictureWidth + x] = colour;
    }
  }
  if (total == 0) return picture;
  char count[64];
  std::snprintf(count, sizeof count, "%zu of %zu", made, total);
  DrawLoadingText(picture, count, 280, 2, kGrey);
  return picture;
}

std::vector<uint32_t> BuildRendererStartPicture() {
  std::vector<uint32_t> picture(static_cast<size_t>(kPictureWidth) * kPictureHeight, 0xFF201410);
  DrawLoadingText(picture, "PREPARING GRAPHICS", 150, 4, 0xFFFFFFFF);
  return picture;
}

// Ends when the warm-up is done, the worker is no longer busy and any hold time has passed. It can
// end earlier through the time limit, a picture the display refuses, or a closed window.
void WaitForPipelines(const std::atomic<bool>* busy) {
  auto busyNow = [busy] { return busy != nullptr && busy->load(); };
  ps2gpu::Display* display = TheDisplay();
  // Without a display there is nothing to draw or pump, so only the worker is waited for, with no
  // time limit.
  if (display == nullptr) {
    while (busyNow()) Sleep(5'000'000);
    return;
  }
  const int64_t start = Now();
  int64_t lastLog = start;
  size_t made = 0;
  size_t total = 0;
  bool drawn = false;
  int64_t lastStartShow = 0;
  std::string value;
  // The hold is a least time in milliseconds. Setting the variable at all, even to 0, also brings
  // the loading screen up from the first pass.
  const bool holdSet = platform::GetEnvironment("PS2HOST_LOADING_HOLD", &value);
  const int64_t holdMs = holdSet ? std::strtoll(value.c_str(), nullptr, 10) : 0;
  const bool waitSet = platform::GetEnvironment("PS2HOST_PIPELINE_WAIT_S", &value);
  const int wait = waitSet ? static_cast<int>(std::strtol(value.c_str(), nullptr, 10)) : 120;
  // The limit is never shorter than the hold, so it cannot cut the hold off. A wait of 0 or less
  // turns the limit off in the loop.
  const int64_t limitNs = std::max<int64_t>(
      static_cast<int64_t>(static_cast<unsigned>(wait)) * 1'000'000'000, holdMs * 1'000'000);
  for (;;) {
    const bool running = WarmupProgressSource()(made, total);
    const int64_t now = Now();
    if (!running && !busyNow() && now - start >= holdMs * 1'000'000) break;
    if (now - lastLog >= 2'000'000'000) {
      std::fprintf(stderr, "[window] first start: %zu of %zu GPU pipelines made after %.0f s\n",
                   made, total, static_cast<double>(now - start) / 1e9);
      std::fflush(stderr);
      lastLog = now;
    }
    // The limit does not apply while the worker is busy: pipelines can be finished in the
    // background, but the game cannot go on while its renderer is still being made.
    if (wait > 0 && !busyNow() && now - start >= limitNs) {
      std::fprintf(stderr,
                   "[window] first start: the game goes on after %d s, %zu of %zu GPU pipelines "
                   "made (the rest in the background)\n",
                   wait, made, total);
      FirstStartPending.store(true);
      if (drawn) break;
      return;
    }
    // Pipelines being made bring the first-start screen up; a renderer still being made with
    // nothing to warm up shows the title alone (no "0 of 0"), so the window is never left black.
    if (holdSet || (running && now - start >= 300'000'000)) {
      // Drawn only after 300 ms of warm-up unless held, so a quick start does not flash a loading
      // screen. The picture is rebuilt on each pass to move the bar.
      const std::vector<uint32_t> picture = BuildFirstStartPicture(made, total);
      drawn = true;
      // A refused picture ends the wait, except while the worker is busy, whose end must still be
      // waited for.
      if (!display->ShowPicture(reinterpret_cast<const uint8_t*>(picture.data()), kPictureWidth,
                                kPictureHeight) &&
          !busyNow()) {
        break;
      }
    } else if (busyNow() && now - start >= 300'000'000 && now - lastStartShow >= 100'000'000) {
      // Shown again now and then, so that a window resized meanwhile is not left black.
      static const std::vector<uint32_t> picture = BuildRendererStartPicture();
      display->ShowPicture(reinterpret_cast<const uint8_t*>(picture.data()), kPictureWidth,
                           kPictureHeight);
      lastStartShow = now;
    }
    // Refreshed on every pass, since this loop can hold its thread for many seconds.
    WindowHeartbeat.store(Now());
    if (!display->PumpEvents()) {
      WindowClosed.store(true);
      // With the worker still making the renderer, the process is ended here instead of returning
      // to the caller in the middle of that work.
      if (busyNow()) {
        ps2gpu::TheVblankWatchGate().CloseAndWait(2000000000ull);
        platform::FlushAndExit(0);
      }
      break;
    }
    // Short passes until the loading screen is up, to notice a quick finish soon; longer ones
    // afterwards, as a picture may be built each time.
    Sleep(drawn ? 30'000'000 : 5'000'000);
  }
  if (drawn && made == total) {
    std::fprintf(stderr,
                 "[window] first start: %zu GPU pipelines made in %.1f s behind the loading "
                 "screen\n",
                 total, static_cast<double>(Now() - start) / 1e9);
  }
}

}  // namespace ps2host
