// The page frame (background, backdrop, the page by state) and the main menu with its actions.
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "canvas/background_image.h"
#include "canvas/launcher_text.h"
#include "canvas/setting_is_true.h"
#include "launcher/launcher_logos.h"
#include "launcher/launcher_widgets.h"
#include "launcher/page_drawing.h"
#include "platform/process.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "settings_ui/settings_panel_drawing.h"

namespace ks2::launcher_state {
namespace {

// Each frame is rebuilt from nothing: DrawPage copies the background into the pixel buffer, lays
// the backdrop over it and lets the current page paint on top. The main menu keeps no state of its
// own. It reads the disc status, the update check, the last texture pack scan and the stored
// settings from the launcher each time it draws. HandleMainMenu works on the same six indices as
// the drawn plates and either switches the page or ends the launcher. The result leaves through
// two flags, done and sortie, where sortie tells a game start from a plain exit. LeavePage leads
// back to the menu and may move its cursor.
constexpr uint32_t kVerifiedColour = 0xFF8AFF4C;
constexpr uint32_t kCheckingColour = 0xFF3AD2FF;
constexpr uint32_t kFailureColour = 0xFF2F6AFF;
constexpr uint32_t kDimGold = 0xFFB5A37F;

struct MenuItem {
  const char* number;
  const char* label;
  const char* subtitle;
};
// The position in this table is the item's identity: DrawMainMenu picks the badges by index 2 and
// 4 and the disabled state by index 0, and HandleMainMenu switches on the same numbers. Reordering
// entries means changing all of these together.
constexpr MenuItem kMenuItems[] = {
    {"01", "SORTIE", "Play the game"},
    {"02", "ASSEMBLY", "Disc image setup"},
    {"03", "PARTS", "Mods and textures"},
    {"04", "SYSTEM", "Display, graphics, controls"},
    {"05", "UPDATES", "GitHub releases & version"},
    {"06", "EXIT", "Close the launcher"},
};

// Indexed by the numeric value of DiscStatus, so the order here must follow that enum.
constexpr const char* kStatusWords[] = {"NOT SET",  "CHECKING",   "NOT FOUND", "WRONG DISC",
                                        "BAD DUMP", "UNREADABLE", "VERIFIED"};

struct Badge {
  std::string text;
  uint32_t colour = kDimGold;
};

// The stored value of a schema row, or fallback when this build lacks the row.
std::string StoredValue(const char* key, const std::string& fallback) {
  const settings::SettingRow* row = settings::FindSetting(key);
  return row == nullptr ? fallback : settings::CurrentValue(*row, true);
}

std::string ShownValue(const char* key) {
  const settings::SettingRow* row = settings::FindSetting(key);
  if (row == nullptr) return {};
  return settings::ValueText(*row, settings::CurrentValue(*row, true));
}

// The built-in upscaler takes precedence: with it on, the badge reads for example "HD 4X" even if
// a custom pack is present. "PACK" needs both the switch on and at least one image found by the
// scan, otherwise the badge is "OFF". A missing settings row counts as on.
Badge TextureBadge(QuenloLauncher& l) {
  const bool hdOn = SettingIsTrue(StoredValue("hd_textures", "on"));
  int packImages = 0;
  {
    // The lock covers just this copy. The mutex is not recursive, so a caller of the drawing code
    // must not already hold it.
    std::lock_guard<std::mutex> lock(l.mutex);
    packImages = l.packImageCount;
  }
  if (hdOn) return {"HD " + UpperCase(StoredValue("hd_texture_scale", "4x")), kFailureColour};
  if (SettingIsTrue(StoredValue("texture_pack", "on")) && packImages > 0) {
    return {"PACK", kFailureColour};
  }
  return {"OFF", kDimGold};
}

// Work in progress hides older results: an install comes before a check, and a check before the
// outcome of the previous one. A check that failed or never ran gives an empty badge, which
// DrawPlate leaves out.
Badge UpdateBadge(const QuenloLauncher& l) {
  if (l.installRunning) return {"UPDATING", kCheckingColour};
  if (l.checkRunning) return {"CHECKING", kCheckingColour};
  if (l.checkDone && l.check.ok) {
    if (l.check.updateAvailable) return {"V" + UpperCase(l.check.latest.version), kFailureColour};
    return {"LATEST", kVerifiedColour};
  }
  return {};
}

// Every status other than Verified and Checking shares the failure colour, NoDisc included.
// DrawStatusCells makes its own exception for NoDisc.
uint32_t StatusColour(DiscStatus status) {
  if (status == DiscStatus::Verified) return kVerifiedColour;
  if (status == DiscStatus::Checking) return kCheckingColour;
  return kFailureColour;
}

void DrawPlate(Canvas& canvas, int i, bool selected, bool disabled, const Badge& badge) {
  // Plates are 60 high at a pitch of 68, which leaves gaps of 8: item 0 starts at y 144 and item 5
  // at 484. The five corners cut 12 pixels off the lower right.
  const float t = 144.0f + 68.0f * static_cast<float>(i);
  const CanvasPoint plate[5] = {
      {52.0f, t}, {432.0f, t}, {432.0f, t + 48.0f}, {420.0f, t + 60.0f}, {52.0f, t + 60.0f}};
  if (selected) {
    canvas.FillPolygon(plate, 5, 0x6CFFB43F, 0x16FFB43F, 52.0f, 432.0f);
  } else {
    canvas.FillPolygon(plate, 5, 0x762C2009);
  }
  const uint32_t outline = selected ? 0xFFFFE05F : 0x4AFFB43F;
  const float width = selected ? 1.4f : 1.0f;
  // The modulo joins the last corner to the first, closing the outline.
  for (int p = 0; p < 5; ++p) {
    const CanvasPoint& a = plate[p];
    const CanvasPoint& b = plate[(p + 1) % 5];
    canvas.DrawLine(a.x, a.y, b.x, b.y, outline, width);
  }
  if (selected) {
    const CanvasPoint marker[3] = {{58.0f, t + 22.0f}, {68.0f, t + 30.0f}, {58.0f, t + 38.0f}};
    canvas.FillPolygon(marker, 3, 0xFF3AD2FF);
  }
  const MenuItem& item = kMenuItems[i];
  DrawText(canvas, 0, 12, 0.8f, item.number, 76.0f, BandBaseline(0, 12, t, 60.0f), 0xFFC49F2C,
           -1.0f);
  // Disabled wins over selected, so SORTIE stays dimmed under the cursor. It can still be
  // activated, and then Sortie explains what is missing.
  const uint32_t labelColour = disabled ? 0xFF8A7A5F : selected ? 0xFFFFFFFF : 0xFFF0E6CF;
  DrawText(canvas, 1, 21, 2.6f, item.label, 112.0f, BandBaseline(1, 21, t + 7.0f, 26.0f),
           labelColour, -1.0f);
  DrawText(canvas, 2, 15, 0.8f, item.subtitle, 112.0f, BandBaseline(2, 15, t + 33.0f, 20.0f),
           kDimGold, -1.0f);
  if (badge.text.empty()) return;
  // The text gets 9 pixels of padding on either side, and the box ends at x 414, 18 short of the
  // plate's edge. A text 42 wide gives a box 60 wide starting at x 354. Its height of 22 is
  // centred in the plate by the offset of 19.
  const float w = MeasureText(3, 12, 2.0f, badge.text) + 18.0f;
  const float x = 432.0f - w - 18.0f;
  const int bx = static_cast<int>(x);
  const int bw = static_cast<int>(w);
  const int by = static_cast<int>(t + 19.0f);
  if (bw > 0) {
    canvas.FillRect(bx, by, bw, 1, badge.colour);
    canvas.FillRect(bx, by + 21, bw, 1, badge.colour);
    canvas.FillRect(bx, by + 1, 1, 20, badge.colour);
    canvas.FillRect(bx + bw - 1, by + 1, 1, 20, badge.colour);
  }
  DrawCenteredText(canvas, 3, 12, 2.0f, badge.text, x, t + 19.0f, w, 22.0f, badge.colour);
}

void DrawStatusCells(QuenloLauncher& l, Canvas& canvas) {
  const int status = static_cast<int>(l.disc.status);
  // Guards the lookup in kStatusWords, which has entries 0 to 6. A value outside that range shows
  // "NOT SET" in the failure colour.
  const bool known = status >= 0 && status <= 6;
  const uint32_t discColour = l.disc.status == DiscStatus::NoDisc ? kCheckingColour
                              : known                             ? StatusColour(l.disc.status)
                                                                  : kFailureColour;
  // All three must hold before the latest version is shown. In every other case, a failed check
  // included, the cell names the running version, as in "V1.2 READY" for "1.2".
  const bool avail = l.checkDone && l.check.ok && l.check.updateAvailable;
  const std::string build = avail ? "V" + UpperCase(l.check.latest.version) + " AVAIL"
                                  : "V" + UpperCase(l.request->version) + " READY";
  const std::string renderer = settings::FindSetting("renderer") == nullptr
                                   ? std::string("AUTO")
                                   : UpperCase(ShownValue("renderer"));
  struct Cell {
    const char* label;
    std::string value;
    uint32_t colour;
  };
  const Cell cells[4] = {
      {"DISC IMAGE", known ? kStatusWords[status] : "NOT SET", discColour},
      {"REGION", l.disc.region.empty() ? "-" : l.disc.region, 0xFFFFFFFF},
      {"NATIVE BUILD", build, avail ? kCheckingColour : kVerifiedColour},
      {"RENDERER", renderer, 0xFFFFFFFF},
  };
  for (int j = 0; j < 4; ++j) {
    const float y = 466.0f + 32.0f * static_cast<float>(j);
    DrawText(canvas, 2, 17, 1.2f, cells[j].label, 538.0f, BandBaseline(2, 17, y, 28.0f), 0xFFEEE0BF,
             -1.0f);
    DrawTextRightAligned(canvas, 0, 13, 0.8f, cells[j].value, 850.0f, BandBaseline(0, 13, y, 28.0f),
                         cells[j].colour);
  }
}

// A purely numeric value is drawn large at size 54. The two known words use size 30, and other
// values show their schema text, reduced to 24 from nine bytes on so that it fits better beside
// "FPS".
void DrawFrameRate(Canvas& canvas) {
  const settings::SettingRow* row = settings::FindSetting("frame_rate");
  const std::string v = row == nullptr ? "60" : settings::CurrentValue(*row, true);
  bool digits = !v.empty();
  // The cast matters because isdigit is undefined for negative char values, which bytes above 127
  // can be. An empty value was already ruled out as a number by the initial value of digits.
  for (const char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  std::string text;
  int size = 30;
  if (digits) {
    text = v;
    size = 54;
  } else if (v == "unlocked") {
    text = "UNLOCKED";
  } else if (v == "display") {
    text = "DISPLAY";
  } else {
    text = UpperCase(row == nullptr ? v : settings::ValueText(*row, v));
    size = text.size() < 9 ? 30 : 24;
  }
  DrawText(canvas, 1, size, 1.0f, text, 908.0f, BandBaseline(1, size, 484.0f, 64.0f), 0xFFFFB43F,
           226.0f);
  // "FPS" follows the text at a distance of 10, with the width capped at the same 226 given to
  // DrawText. A text 70 wide puts it at x 988; the cap holds it at 1144, inside the panel that
  // ends at 1204.
  const float width = std::min(MeasureText(1, size, 1.0f, text), 226.0f);
  DrawText(canvas, 0, 15, 2.4f, "FPS", 908.0f + width + 10.0f, BandBaseline(0, 15, 510.0f, 26.0f),
           0xFFFFE05F, -1.0f);
}

// Settings without a row in this build add nothing, and HDR is named only when it is on.
std::string DisplaySummary() {
  std::string summary;
  // The separator, a middle dot in UTF-8, is written only between two non-empty parts, so a
  // missing value leaves no stray dot.
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!summary.empty()) summary += " \xC2\xB7 ";
    summary += part;
  };
  add(ShownValue("resolution"));
  add(ShownValue("aspect"));
  if (settings::FindSetting("fullscreen") != nullptr) {
    add(SettingIsTrue(StoredValue("fullscreen", "off")) ? "Fullscreen" : "Windowed");
  }
  if (settings::FindSetting("hdr") != nullptr && SettingIsTrue(StoredValue("hdr", "off"))) {
    add("HDR");
  }
  return summary;
}

// A logo without dimensions has no pixels to pass on, so it is skipped. The image is stretched to
// a square whatever its own proportions.
void DrawImageIfDecoded(Canvas& canvas, const LogoImage& image, float x, float y, float size) {
  if (image.width <= 0 || image.height <= 0) return;
  canvas.DrawImage(x, y, size, size, image.rgba.data(), image.width, image.height);
}

}  // namespace

float BandBaseline(int font, int size, float top, float height) {
  float ascent = 0.0f;
  float descent = 0.0f;
  FontMetrics(font, size, &ascent, &descent);
  // Half the sum of band height and ascent centres the part of the line above the baseline, and
  // half the descent shifts the result a little. With top 672, height 30, ascent 12 and a descent
  // of 0 the baseline is 672 + 21 = 693.
  return top + (height + ascent + 0.5f * descent) * 0.5f;
}

// The measurement must use the same font, size and spacing as the drawing, or the right edge
// drifts. A text 100 wide with right at 850 starts at 750.
void DrawTextRightAligned(Canvas& canvas, int font, int size, float spacing,
                          const std::string& text, float right, float baseline, uint32_t colour) {
  DrawText(canvas, font, size, spacing, text, right - MeasureText(font, size, spacing, text),
           baseline, colour, -1.0f);
}

void DrawHintBar(QuenloLauncher& launcher, Canvas& canvas) {
  std::string hint;
  bool isError = false;
  launcher.HintText(hint, isError);
  DrawPanelFrame(canvas, {36.0f, 622.0f, 1208.0f, 38.0f}, hint, isError, 1.0f);
}

// The side columns skip the first and last row, so each corner pixel is painted once, which
// matters for translucent colours. At height 22 they cover rows 1 to 20.
void DrawOutline(Canvas& canvas, int x, int y, int w, int h, uint32_t colour) {
  canvas.FillRect(x, y, w, 1, colour);
  canvas.FillRect(x, y + h - 1, w, 1, colour);
  canvas.FillRect(x, y + 1, 1, h - 2, colour);
  canvas.FillRect(x + w - 1, y + 1, 1, h - 2, colour);
}

// The limit of 860 ends the line at x 896, clear of the button hints that start at 1038 on the
// sub-pages.
void DrawFooterLine(Canvas& canvas, const std::string& text) {
  DrawText(canvas, 2, 15, 0.6f, text, 36.0f, BandBaseline(2, 15, 672.0f, 30.0f), kDimGold, 860.0f);
}

void DrawSelectBackHints(Canvas& canvas) {
  DrawFooterHint(canvas, 1038.0f, 'x', "SELECT");
  DrawFooterHint(canvas, 1152.0f, 'o', "BACK");
}

// Works byte by byte, so it suits ASCII text. The cast keeps toupper defined for bytes above 127.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void DrawMainMenu(QuenloLauncher& l, Canvas& canvas, bool blink) {
  const LauncherLogos& logos = TheLauncherLogos();
  DrawImageIfDecoded(canvas, logos.logo, 52.0f, 40.0f, 64.0f);
  DrawText(canvas, 1, 21, 2.0f, "VESKLIN", 130.0f, BandBaseline(1, 21, 46.0f, 28.0f), 0xFFF5ECD6,
           -1.0f);
  DrawText(canvas, 2, 14, 3.2f, "KS2 PORT \xC2\xB7 V" + UpperCase(l.request->version), 130.0f,
           BandBaseline(2, 14, 74.0f, 22.0f), kDimGold, -1.0f);
  // Both badges are fetched once before the loop, so the mutex is taken once per frame and not
  // once per plate.
  const Badge texture = TextureBadge(l);
  const Badge update = UpdateBadge(l);
  for (int i = 0; i < 6; ++i) {
    const bool disabled = i == 0 && l.disc.status != DiscStatus::Verified;
    DrawPlate(canvas, i, i == l.menuSelection, disabled,
              i == 2   ? texture
              : i == 4 ? update
                       : Badge{});
  }
  // The dark disc behind the emblem is centred 8 pixels below it, at y 258 against 250, as a
  // shadow. Without this check the shadow would appear alone when the emblem has no image.
  if (logos.emblem.width > 0 && logos.emblem.height > 0) {
    canvas.FillCircle(862.0f, 258.0f, 133.2f, 0x58000000);
    DrawImageIfDecoded(canvas, logos.emblem, 714.0f, 102.0f, 296.0f);
  }
  canvas.FillChamferedRect(520.0f, 418.0f, 348.0f, 190.0f, 16.0f, 0x9442340E, 0xFFC49F2C, true);
  canvas.FillChamferedRect(886.0f, 418.0f, 318.0f, 190.0f, 16.0f, 0x9442340E, 0xFFC49F2C, true);
  canvas.FillSlantedRect(538.0f, 430.0f, 114.0f, 26.0f, 13.0f, 0x5FC49F2C, 0x46C49F2C, 0xFFC49F2C);
  DrawText(canvas, 3, 14, 2.2f, "STATUS", 550.0f, BandBaseline(3, 14, 430.0f, 26.0f), 0xFFFFFFFF,
           -1.0f);
  DrawStatusCells(l, canvas);
  const uint32_t colour = StatusColour(l.disc.status);
  // Blinking swaps only the alpha byte between 0xFF and 0x44; the word beside the square keeps its
  // full colour.
  canvas.FillRect(908, 456, 10, 10, (colour & 0x00FFFFFFu) | (blink ? 0xFF000000u : 0x44000000u));
  const char* word = l.disc.status == DiscStatus::Verified   ? "SYSTEM READY"
                     : l.disc.status == DiscStatus::Checking ? "CHECKING DISC"
                                                             : "DISC NEEDED";
  DrawText(canvas, 3, 15, 2.8f, word, 926.0f, BandBaseline(3, 15, 448.0f, 26.0f), colour, -1.0f);
  DrawFrameRate(canvas);
  DrawText(canvas, 2, 16, 0.4f, DisplaySummary(), 908.0f, BandBaseline(2, 16, 558.0f, 26.0f),
           0xFFD4C7A9, 274.0f);
  DrawHintBar(l, canvas);
  DrawFooterLine(canvas, "Requires your own disc image \xC2\xB7 no game assets included");
  DrawFooterHint(canvas, 1134.0f, 'x', "SELECT");
}

void QuenloLauncher::DrawPage(std::vector<uint32_t>& pixels, float phase, bool blink) {
  // The whole buffer is replaced first, which wipes the previous frame and gives the canvas its
  // 1280 x 720 pixels. The canvas only points at this vector, so it must not be resized while a
  // page draws.
  pixels = BackgroundImage(1280, 720);
  Canvas canvas{1280, 720, &pixels};
  DrawBackdrop(canvas, phase);
  switch (page) {
    case LauncherPage::Main:
      DrawMainMenu(*this, canvas, blink);
      return;
    case LauncherPage::Assembly:
      DrawAssemblyPage(*this, canvas);
      return;
    case LauncherPage::Parts:
      DrawPartsPage(*this, canvas);
      return;
    case LauncherPage::System:
      settings::DrawSettingsPanel(canvas, panel, true);
      return;
    case LauncherPage::Updates:
      DrawUpdatesPage(*this, canvas);
      return;
  }
}

// Entering a page clears the old notice and puts that page's cursor in a defined place. An index
// outside 0 to 5 does nothing.
void QuenloLauncher::HandleMainMenu(int item) {
  switch (item) {
    case 0:
      Sortie();
      return;
    case 1:
      page = LauncherPage::Assembly;
      notice.clear();
      assemblySelection = disc.status == DiscStatus::Verified ? 2 : 0;
      return;
    case 2:
      page = LauncherPage::Parts;
      notice.clear();
      partsSelection = 0;
      StartTexturePackScan(true);
      return;
    case 3:
      page = LauncherPage::System;
      notice.clear();
      // Drops a key capture or drag left over from an earlier visit, so the panel opens idle.
      panel.captureRow = -1;
      panel.dragging = false;
      panel.noticeText.clear();
      return;
    case 4: {
      page = LauncherPage::Updates;
      notice.clear();
      const bool package = !check.latest.assetName.empty() && !check.latest.downloadUrl.empty();
      // The cursor starts on 2 only if an update with both a file name and an address is known,
      // installing is possible and no install is running. It is chosen before the check below
      // starts, so that check's result does not move it here.
      updatesSelection =
          !installRunning && checkDone && check.updateAvailable && package && canInstall ? 2 : 0;
      std::string unused;
      // A finished check is not repeated on every visit. One starts here only if a repository is
      // configured and the environment variable is not set.
      if (!checkDone && !checkRunning && !updaterConfig.repository.empty() &&
          !ps2host::platform::GetEnvironment("PS2HOST_LAUNCHER_DUMP", &unused)) {
        StartUpdateCheck();
      }
      return;
    }
    case 5:
      done = true;
      // Cleared explicitly, so that closing the launcher is not taken for a game start.
      sortie = false;
      return;
    default:
      return;
  }
}

// Only a verified disc ends the launcher with sortie set. Otherwise the menu stays open and the
// current status line is shown as a notice.
void QuenloLauncher::Sortie() {
  if (disc.status == DiscStatus::Verified) {
    done = true;
    sortie = true;
    return;
  }
  std::string line;
  bool isError = false;
  StatusLine(line, isError);
  ShowNotice(line, isError, 300);
}

void QuenloLauncher::LeavePage() {
  page = LauncherPage::Main;
  notice.clear();
  // After a disc has been verified on the ASSEMBLY page, the cursor moves on from 1 to SORTIE,
  // unless menuTouched is set. The opposite move ignores that flag: without a verified disc the
  // cursor never stays on SORTIE.
  if (disc.status == DiscStatus::Verified && menuSelection == 1 && !menuTouched) {
    menuSelection = 0;
  } else if (disc.status != DiscStatus::Verified && menuSelection == 0) {
    menuSelection = 1;
  }
}

}  // namespace ks2::launcher_state
