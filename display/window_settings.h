#pragma once

#include <string>

namespace ps2host {

// The window and picture settings with their defaults and limits. Readers change nothing; setters
// store first and then apply the change to the live display, when there is one.

bool DesktopFullscreenWanted(bool followsScreen);
bool FrameRateFollowsScreen();
// Width / height of the drawn picture; 0 fills the window.
float AspectSetting();
int HdrPeakNitsSetting();
int HdrPaperWhiteSetting();
// The display's antialiasing mode for a value of "antialiasing": 0 off, 1 FXAA, 2 SSAA, 3 SMAA.
int AntialiasingMode(const std::string& value);
int AntialiasingModeSetting();
int SupersamplingSetting();
bool HdrSetting();
bool VrrSetting();
bool GpuBoostSetting();
bool VsyncSetting();
bool FullscreenSetting();

void SetFullscreenSetting(bool on);
void SetAspectSetting(const std::string& value);
void SetAspectOverride(const std::string& value);
void SetAntialiasingSetting(const std::string& value);
void SetHdrSetting(bool on);
void SetHdrPeakNitsSetting(int nits);
void SetHdrPaperWhiteSetting(int nits);
void SetVsyncSetting(bool on);
void SetVrrSetting(bool on);
void SetFullscreenModeSetting(const std::string& value);
void SetGpuBoostSetting(bool on);

// SetHdr on the display with "hdr" and the two luminances.
void ApplyHdrSettings();

}  // namespace ps2host
