// The PARTS page ("MODS & TEXTURES"): the built-in HD upscaler's switch and scale, the custom
// texture pack's switch, its folder with the last scan's count, and OPEN FOLDER. The page only
// stores settings; the renderer reads them when the game starts.
#include <cstdint>
#include <mutex>
#include <string>

#include "canvas/launcher_text.h"
#include "canvas/setting_is_true.h"
#include "launcher/launcher_widgets.h"
#include "launcher/page_drawing.h"
#include "launcher/shell_services.h"
#include "launcher/texture_pack_folder.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"

namespace ks2::launcher_state {
namespace {

// Rows 0 to 3 mean the same to the handler and to the drawing: upscaler switch, scale, custom pack
// switch, folder button. HandlePartsPage writes a change straight to the settings, and
// DrawPartsPage reads them again on every frame, so no second copy can fall out of step. The
// folder state comes from the texture pack scan through launcher fields guarded by the mutex. The
// small text functions turn those scan results into the wording shown on the page.
constexpr uint32_t kFocusLeft = 0x56FFB43F;
constexpr uint32_t kFocusRight = 0x0AFFB43F;
constexpr uint32_t kSeparator = 0x24FFB43F;
constexpr uint64_t kNoticeFrames = 300;

// The knob is 18 wide and spans x 487 to 505 when off and 507 to 525 when on, inside the frame
// from 484 to 530.
void DrawSwitch(Canvas& canvas, int y, bool on) {
  canvas.FillRect(484, y, 46, 22, 0xD7120A02);
  DrawOutline(canvas, 484, y, 46, 22, kGold);
  canvas.FillRect(on ? 507 : 487, y + 3, 18, 14, on ? kYellow : 0xFF665433);
}

// The separator lies on the pixel row just below the band, so a height of 63 takes up 64 rows in
// all. It is drawn with or without focus.
void DrawRowBand(Canvas& canvas, int top, int height, bool focused) {
  if (focused) canvas.FillGradient(476, top, 742, height, kFocusLeft, kFocusRight);
  canvas.FillRect(476, top + height, 742, 1, kSeparator);
}

// Any alpha already in the colour is discarded. The shift binds before the OR, so 0xB5A37F with
// 0x78 becomes 0x78B5A37F; alpha must stay within 0 to 255.
uint32_t WithAlpha(uint32_t rgb, uint32_t alpha) { return (rgb & 0x00FFFFFFu) | alpha << 24; }

// The stored value of a switch row turned over; nothing when this build lacks the row.
void FlipSwitch(const char* key) {
  const settings::SettingRow* row = settings::FindSetting(key);
  if (row == nullptr) return;
  // Reading through SettingIsTrue means that any stored spelling is understood, while the value
  // written back is plain "on" or "off".
  const bool on = SettingIsTrue(settings::CurrentValue(*row, true));
  settings::ChangeSetting(*row, on ? "off" : "on", true);
}

// Only exactly 1 drops the ending, so zero reads "0 FILES". The word brings its own leading space.
std::string Plural(int n, const char* word, const char* ending) {
  return std::to_string(n) + word + (n == 1 ? "" : ending);
}

}  // namespace

// The promise about OPEN FOLDER holds because OpenInShell creates the folder before opening it.
// The count is ignored when the folder does not exist.
std::string PackStatusText(bool exists, int images) {
  if (!exists) return "No custom pack folder yet. OPEN FOLDER creates it.";
  return Plural(images, " custom pack file", "s") + " found.";
}

std::string PackCountText(bool exists, int images) {
  return exists ? Plural(images, " FILE", "S") : "NOT FOUND";
}

// The custom part appears only for a folder with at least one file; an empty folder leaves the
// summary at the built-in pack. The summary tells of files found, whether or not the custom pack
// is switched on.
std::string PartsSummaryText(bool hdOn, const std::string& scaleText, bool exists, int images) {
  std::string summary = hdOn ? "Built-in HD Texture Pack (" + scaleText + ") active"
                             : std::string("Built-in HD Texture Pack off");
  if (exists && images > 0) summary += " \xC2\xB7 " + Plural(images, " custom file", "s");
  return summary;
}

void QuenloLauncher::HandlePartsPage(int row) {
  switch (row) {
    case 0:
      FlipSwitch("hd_textures");
      return;
    case 1: {
      const settings::SettingRow* scale = settings::FindSetting("hd_texture_scale");
      // Without a scale row there is nothing to store. A missing upscaler row, by contrast, counts
      // as on, just as it does in the drawing.
      if (scale == nullptr) return;
      const settings::SettingRow* hd = settings::FindSetting("hd_textures");
      // The scale is the upscaler's: it stays as it is while the upscaler is off.
      if (hd != nullptr && !SettingIsTrue(settings::CurrentValue(*hd, true))) return;
      // Toggles between two values: "4x" becomes "2x", and anything else, even an unexpected
      // stored value, becomes "4x".
      settings::ChangeSetting(*scale, settings::CurrentValue(*scale, true) == "4x" ? "2x" : "4x",
                              true);
      return;
    }
    case 2:
      FlipSwitch("texture_pack");
      return;
    case 3: {
      const std::string folder = TexturePackFolder(*request);
      if (ps2host::OpenInShell(folder)) {
        ShowNotice("Opened texture pack folder.", false, kNoticeFrames);
      } else {
        ShowNotice("Could not open folder: " + folder, true, kNoticeFrames);
      }
      // The scan starts after the open attempt and regardless of its result, because the folder
      // may have been created even if no opener started.
      StartTexturePackScan(true);
      return;
    }
    default:
      return;
  }
}

void DrawPartsPage(QuenloLauncher& l, Canvas& canvas) {
  const settings::SettingRow* hdRow = settings::FindSetting("hd_textures");
  const settings::SettingRow* scaleRow = settings::FindSetting("hd_texture_scale");
  const settings::SettingRow* packRow = settings::FindSetting("texture_pack");
  // Rows missing from this build are shown as on, and the scale as "4X", so the page still draws
  // completely.
  const bool hdOn = hdRow == nullptr || SettingIsTrue(settings::CurrentValue(*hdRow, true));
  const std::string scaleText =
      scaleRow == nullptr ? "4X" : UpperCase(settings::CurrentValue(*scaleRow, true));
  const bool packOn = packRow == nullptr || SettingIsTrue(settings::CurrentValue(*packRow, true));
  std::string folder;
  bool exists = false;
  int n = 0;
  {
    // Folder, existence and count are copied together, so the page shows one consistent scan
    // result. The lock is released before the drawing begins.
    std::lock_guard<std::mutex> lock(l.mutex);
    folder = l.packScanFolder;
    exists = l.packFolderExists;
    n = l.packImageCount;
  }
  // Until a scan has supplied a folder name, the path is worked out from the launch request, so
  // the row is not blank.
  if (folder.empty()) folder = TexturePackFolder(*l.request);

  // Left column.
  DrawPageHeader(canvas, "PARTS", "MODS", 1.0f);
  canvas.FillSlantedRect(52.0f, 96.0f, 220.0f, 26.0f, 13.0f, 0x5FC49F2C, 0x46C49F2C, kGold);
  DrawText(canvas, 3, 14, 2.2f, "BUILT-IN & CUSTOM MODS", 64.0f, BandBaseline(3, 14, 96.0f, 26.0f),
           0xFFFFFFFF, -1.0f);
  DrawText(canvas, 1, 26, 2.0f, "MODS & TEXTURES", 52.0f, BandBaseline(1, 26, 134.0f, 34.0f),
           0xFFFFFFFF, -1.0f);
  canvas.FillGradient(52, 178, 120, 3, 0xFF2F6AFF, 0x002F6AFF);
  // The returned y places the next paragraph 10 pixels further down, so the texts below move along
  // when this one wraps differently.
  const float yA = DrawParagraph(
      canvas, 2, 17, 23.0f,
      "The built-in HD Texture Pack upscales every game texture on the GPU with neural/edge-aware "
      "super-resolution, mipmaps and 16x anisotropic filtering, including custom KS paint "
      "schemes.",
      52.0f, 196.0f, 360.0f, 130.0f, kParagraph);
  const float yB = DrawParagraph(canvas, 2, 17, 23.0f,
                                 "Press Tab in-game to compare HD and original textures live. "
                                 "Custom PNG/DDS packs override individual textures on top.",
                                 52.0f, yA + 10.0f, 360.0f, 100.0f, kParagraph);
  DrawParagraph(canvas, 2, 16, 22.0f, PackStatusText(exists, n), 52.0f, yB + 10.0f, 360.0f, 60.0f,
                kYellow);

  // Right panel: the upscaler.
  const int selection = l.partsSelection;
  canvas.FillChamferedRect(450.0f, 96.0f, 794.0f, 512.0f, 16.0f, 0x9442340E, kGold, true);
  DrawSectionHeading(canvas, 118.0f, "BUILT-IN MOD", "GPU UPSCALER");
  DrawRowBand(canvas, 148, 63, selection == 0);
  DrawSwitch(canvas, 169, hdOn);
  DrawText(canvas, 2, 19, 0.8f, "HD Texture Pack", 544.0f, BandBaseline(2, 19, 156.0f, 24.0f),
           selection == 0 ? 0xFFFFFFFF : kCream, -1.0f);
  // The "BUILT-IN" tag follows the measured label, so font, size and spacing must match the call
  // above. A label 140 wide puts the tag at x 694.
  const int badgeX = static_cast<int>(544.0f + MeasureText(2, 19, 0.8f, "HD Texture Pack") + 10.0f);
  canvas.FillRect(badgeX, 159, 74, 18, 0x2EC49F2C);
  DrawOutline(canvas, badgeX, 159, 74, 18, kGold);
  DrawCenteredText(canvas, 0, 10, 1.2f, "BUILT-IN", static_cast<float>(badgeX), 159.0f, 74.0f,
                   18.0f, kYellow);
  DrawText(canvas, 2, 14, 0.4f,
           "Upscales all decoded textures on the GPU (no extra disc assets needed).", 544.0f,
           BandBaseline(2, 14, 182.0f, 22.0f), kDim, -1.0f);
  DrawTextRightAligned(canvas, 0, 14, 1.0f, hdOn ? scaleText + " ON" : "OFF", 1210.0f,
                       BandBaseline(0, 14, 148.0f, 64.0f), hdOn ? 0xFFFFFFFF : kDim);
  DrawRowBand(canvas, 214, 51, selection == 1);
  // With the upscaler off, the whole scale row fades to alpha 0x78. It can still be focused, but
  // HandlePartsPage then leaves the value alone.
  const uint32_t alpha = hdOn ? 0xFFu : 0x78u;
  DrawText(canvas, 2, 18, 0.8f, "Upscale resolution", 484.0f, BandBaseline(2, 18, 214.0f, 52.0f),
           WithAlpha(selection == 1 ? 0xFFFFFF : 0xF5ECD6, alpha), -1.0f);
  DrawText(canvas, 2, 14, 0.4f, "4x is sharpest; 2x uses less VRAM", 654.0f,
           BandBaseline(2, 14, 214.0f, 52.0f), WithAlpha(0xB5A37F, alpha), -1.0f);
  DrawTextRightAligned(canvas, 0, 14, 1.0f, scaleText, 1210.0f, BandBaseline(0, 14, 214.0f, 52.0f),
                       WithAlpha(0xFFFFFF, alpha));

  // The custom pack.
  DrawSectionHeading(canvas, 286.0f, "CUSTOM TEXTURE PACK", "HASH-NAMED FILES");
  DrawRowBand(canvas, 316, 63, selection == 2);
  DrawSwitch(canvas, 337, packOn);
  DrawText(canvas, 2, 19, 0.8f, "Use custom texture pack", 544.0f,
           BandBaseline(2, 19, 324.0f, 24.0f), selection == 2 ? 0xFFFFFFFF : kCream, -1.0f);
  DrawText(canvas, 2, 14, 0.4f,
           "Overrides built-in HD textures with PNG/DDS files in the pack folder.", 544.0f,
           BandBaseline(2, 14, 350.0f, 22.0f), kDim, -1.0f);
  DrawTextRightAligned(canvas, 0, 14, 1.0f, packOn ? "ON" : "OFF", 1210.0f,
                       BandBaseline(0, 14, 316.0f, 64.0f), packOn ? 0xFFFFFFFF : kDim);
  DrawText(canvas, 0, 12, 2.4f, "PACK FOLDER", 476.0f, BandBaseline(0, 12, 400.0f, 20.0f), kYellow,
           -1.0f);
  canvas.FillRect(476, 474, 742, 1, kSeparator);
  // A filled square marks a folder that exists, an outline one that does not. Both are centred at
  // y 450, the middle of the row from 428 to 472.
  if (exists) {
    canvas.FillRect(480, 444, 12, 12, 0xFF8AFF4C);
  } else {
    DrawOutline(canvas, 480, 444, 12, 12, kDim);
  }
  const std::string count = PackCountText(exists, n);
  // The count is measured first because the path gets what is left. With a count 60 wide the path
  // may run 630 pixels from x 506 to 1136, while the count starts at 1154, so 18 pixels always
  // separate them.
  const float countWidth = MeasureText(0, 14, 0.8f, count);
  DrawText(canvas, 2, 17, 0.4f, folder, 506.0f, BandBaseline(2, 17, 428.0f, 44.0f),
           exists ? kCream : 0x82F5ECD6, 690.0f - countWidth);
  DrawTextRightAligned(canvas, 0, 14, 0.8f, count, 1214.0f, BandBaseline(0, 14, 428.0f, 44.0f),
                       exists ? 0xFFFFFFFF : kDim);
  DrawText(canvas, 2, 15, 0.4f,
           "Drop PNG or DDS texture replacements in this folder beside pc_settings.ini.", 476.0f,
           BandBaseline(2, 15, 484.0f, 26.0f), kParagraph, -1.0f);
  // Row 3 is the button. Its right edge at x 1218 lines up with the row bands above, which run
  // from 476 for 742 pixels.
  const bool buttonFocused = selection == 3;
  if (buttonFocused) {
    canvas.FillParallelogram(1018.0f, 540.0f, 200.0f, 42.0f, 10.0f, 0x91FFB43F, 0xFF3AD2FF, 2.0f);
  } else {
    canvas.FillParallelogram(1018.0f, 540.0f, 200.0f, 42.0f, 10.0f, 0x4EC49F2C, kGold, 1.1f);
  }
  DrawCenteredText(canvas, 0, 14, 1.8f, "OPEN FOLDER", 1018.0f, 540.0f, 200.0f, 42.0f,
                   buttonFocused ? 0xFFFFFFFF : kCream);

  // Bottom.
  DrawHintBar(l, canvas);
  DrawFooterLine(canvas, PartsSummaryText(hdOn, scaleText, exists, n));
  DrawSelectBackHints(canvas);
}

}  // namespace ks2::launcher_state
