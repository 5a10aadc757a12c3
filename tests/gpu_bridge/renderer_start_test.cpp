// The renderer start's switch tables, and the start itself on lavapipe without a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gpu/gpu_status.h"
#include "gpu/threaded_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/renderer_start.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_model.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace ps2host {
namespace {

// A set variable decides alone, even with settings neither loaded nor offered. With it unset, the
// upscaler needs settings loaded, the feature offered and the setting on; any one missing keeps it
// off.
TEST(HdTexturesTest, VariableAndSettingsChooseTheUpscaler) {
  struct Case {
    const char* variable;  // null: unset
    bool settingsLoaded, offered;
    const char* scaleSetting;
    bool onSetting;
    bool on;
    uint32_t scale;
  };
  // Rows give variable, loaded, offered, scale setting, on setting, then the expected on and
  // scale. "8x" ends at 4, and "1" means off because a scale of one enlarges nothing. "2X" in the
  // setting gives 4, not 2, so the match is case-sensitive.
  const Case cases[] = {
      {"OFF", false, false, "4x", true, true, 4},  // only lower case turns it off
      {"off", false, false, "4x", true, false, 0},  {"0", false, false, "4x", true, false, 0},
      {"1", true, true, "4x", true, false, 0},      {"1x", false, false, "4x", true, false, 0},
      {"2", false, false, "4x", true, true, 2},     {"2x", false, false, "4x", true, true, 2},
      {"8x", false, false, "4x", true, true, 4},    {"", false, false, "4x", true, true, 4},
      {nullptr, false, true, "2x", true, false, 0}, {nullptr, true, false, "2x", true, false, 0},
      {nullptr, true, true, "2x", true, true, 2},   {nullptr, true, true, "4x", true, true, 4},
      {nullptr, true, true, "2X", true, true, 4},   {nullptr, true, true, "2x", false, false, 2},
  };
  for (const Case& c : cases) {
    // Names the variable only, so all rows without one share the trace "(unset)".
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
    const HdTextureChoice choice =
        ChooseHdTextures(c.variable, c.settingsLoaded, c.offered, c.scaleSetting, c.onSetting);
    EXPECT_EQ(choice.on, c.on);
    // The scale in a row that expects off is not checked, which is why such rows can hold 0 or 2.
    if (c.on) {
      EXPECT_EQ(choice.scale, c.scale);
    }
  }
}

// The switches are one object shared by the process, so the test sets its own starting point and
// compares the generation with g0 rather than with fixed numbers.
TEST(HdTexturesTest, EachChangeMovesTheGenerationOnce) {
  TextureSwitches& s = TheTextureSwitches();
  s.hdOn = false;
  s.hdScale = 4;
  // Read after the two stores above, so whatever they do to the counter is not part of the counted
  // steps.
  const uint64_t g0 = s.generation.load();
  ApplyHdTextureChoice({true, 2});  // scale set while off, then the flag: one step
  EXPECT_TRUE(s.hdOn.load());
  EXPECT_EQ(s.hdScale.load(), 2u);
  EXPECT_EQ(s.generation.load(), g0 + 1);
  // Repeating the present choice must not move the counter, or its readers would see a change
  // where there is none.
  ApplyHdTextureChoice({true, 2});  // already so
  EXPECT_EQ(s.generation.load(), g0 + 1);
  ApplyHdTextureChoice({true, 4});  // a scale change while on
  EXPECT_EQ(s.generation.load(), g0 + 2);
  // The 0 that comes with an off choice is not stored as a scale; on going false is the single
  // step counted, from g0 + 2 to g0 + 3.
  ApplyHdTextureChoice({false, 0});
  EXPECT_FALSE(s.hdOn.load());
  EXPECT_EQ(s.hdScale.load(), 4u);  // turning off keeps the scale
  EXPECT_EQ(s.generation.load(), g0 + 3);
  ApplyHdTextureChoice({false, 0});
  EXPECT_EQ(s.generation.load(), g0 + 3);
}

// For MSAA a set variable beats the setting: "3" with "off" gives 3 samples, and "1" with "8x"
// gives 1. The enhancement level comes from its variable and is 3 when that is unset.
TEST(EnhancementsTest, VariablesAndTheMsaaSetting) {
  struct Case {
    const char* enhance;  // null: unset
    const char* msaaVariable;
    const char* msaaSetting;
    int level;
    uint32_t samples;
  };
  // The level follows C number prefixes: "0x10" is 16 and "010" is octal 8. An MSAA variable of
  // "0" ends at 1 sample, as does the setting "16x", which is not accepted.
  const Case cases[] = {
      {nullptr, nullptr, "off", 3, 1}, {"0x10", nullptr, "4x", 16, 4}, {"010", nullptr, "8x", 8, 8},
      {"2", "3", "off", 2, 3},         {nullptr, "1", "8x", 3, 1},     {nullptr, "0", "2x", 3, 1},
      {nullptr, nullptr, "16x", 3, 1}, {nullptr, nullptr, "2x", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.enhance ? c.enhance : "-") << " " << (c.msaaVariable ? c.msaaVariable : "-")
                 << " " << c.msaaSetting);
    // Every row sets or clears both variables, so nothing carries over from the row before.
    if (c.enhance != nullptr) {
      platform::SetEnvironment("PS2HOST_ENHANCE", c.enhance);
    } else {
      platform::SetEnvironment("PS2HOST_ENHANCE", nullptr);
    }
    if (c.msaaVariable != nullptr) {
      platform::SetEnvironment("PS2HOST_MSAA", c.msaaVariable);
    } else {
      platform::SetEnvironment("PS2HOST_MSAA", nullptr);
    }
    Settings::SetForRun("msaa", c.msaaSetting);
    // The environment and the setting must be in place first; the two getters below return what
    // this call worked out.
    ApplyEnhancements();
    EXPECT_EQ(ps2gpu::Enhance(), c.level);
    EXPECT_EQ(ps2gpu::Msaa(), c.samples);
  }
  // The environment belongs to the whole process, so it is cleared for the tests that run later.
  platform::SetEnvironment("PS2HOST_ENHANCE", nullptr);
  platform::SetEnvironment("PS2HOST_MSAA", nullptr);
}

TEST(RendererThreadTest, OnlyAZeroTakesTheThreadAway) {
  // Just the exact string "0" turns the thread off; "00", "false" and an empty value all leave it
  // on, as does no variable.
  const std::pair<const char*, bool> cases[] = {
      {"0", false}, {"00", true}, {"false", true}, {"", true}, {nullptr, true}};
  for (const auto& [value, threaded] : cases) {
    if (value != nullptr) {
      platform::SetEnvironment("PS2HOST_GPU_THREAD", value);
    } else {
      platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
    }
    EXPECT_EQ(ThreadedRendererWanted(), threaded) << (value ? value : "(unset)");
  }
  platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
}

// Three conditions must hold together: the renderer has meshes, the variable is not exactly "0",
// and the setting is not off. Unlike the MSAA variable, this one cannot overrule the setting: "1"
// with setting "0" stays off.
TEST(NativeRendererTest, MeshesVariableAndSetting) {
  struct Case {
    bool hasMeshes;
    const char* variable;
    const char* setting;
    bool on;
  };
  const Case cases[] = {{false, nullptr, "on", false}, {true, nullptr, "on", true},
                        {true, "0", "on", false},      {true, "00", "on", true},
                        {true, nullptr, "off", false}, {true, "1", "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.hasMeshes << " " << (c.variable ? c.variable : "-") << " " << c.setting);
    platform::SetEnvironment("PS2HOST_NATIVE_DRAW", c.variable);
    Settings::SetForRun("native_renderer", c.setting);
    // Must precede ApplyNativeRenderer, which decides with this flag.
    SetHasMeshes(c.hasMeshes);
    ApplyNativeRenderer();
    EXPECT_EQ(NativeRendererOn(), c.on);
  }
  platform::SetEnvironment("PS2HOST_NATIVE_DRAW", nullptr);
  // Process-wide as well, so it is put back to false.
  SetHasMeshes(false);
}

// A refused start has to leave the program as it was: no bridge, the software GS still drawing and
// no memory hook installed. The caller learns the reason from the error string.
TEST(RendererStartTest, NoDirect3D11HereAndTheSoftwareGsKeepsDrawing) {
  platform::SetEnvironment("PS2HOST_RENDERER", "d3d11");
  std::string error;
  EXPECT_FALSE(StartGpuRenderer(&error, GpuMode::Instead, false));
  EXPECT_EQ(error, "no Direct3D 11 in this build");
  EXPECT_EQ(TheGpuBridge(), nullptr);
  EXPECT_TRUE(gs::GetGs().softwareDrawing);
  EXPECT_FALSE(gs::GetGs().memoryAccessHook);
  platform::SetEnvironment("PS2HOST_RENDERER", nullptr);
}

class RendererStartOnLavapipe : public LavapipeTest {
 protected:
  // Starts the bridge in mode Instead; answers the start's stderr.
  std::string Start() {
    std::string error;
    ::testing::internal::CaptureStderr();
    const bool started = StartGpuRenderer(&error, GpuMode::Instead, false);
    // Ends the capture before the check, so stderr is restored on a failed start too.
    const std::string said = ::testing::internal::GetCapturedStderr();
    // A fatal ASSERT would not compile here, since it needs a function returning void; callers
    // therefore get the text even when the start failed.
    EXPECT_TRUE(started) << error;
    return said;
  }
  // Looks behind the locking front at the renderer it wraps, so a test can check its type. Gives
  // null when there is no bridge or the bridge has no renderer.
  ps2gpu::GsRenderer* Inner() {
    GpuBridge* bridge = TheGpuBridge();
    return bridge != nullptr && bridge->renderer ? bridge->renderer->Inner() : nullptr;
  }
};

TEST_F(RendererStartOnLavapipe, MakesItsOwnDeviceAndTheThreadedRenderer) {
  // Cleared explicitly, because a "0" from the surrounding environment would select the direct
  // renderer.
  platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
  const std::string said = Start();
  EXPECT_NE(said.find("gpu: drawing on llvmpipe ("), std::string::npos) << said;
  EXPECT_NE(said.find(") (Vulkan 1.3) instead of the software GS\n"), std::string::npos) << said;
  // Fatal, so that the checks below do not run without a bridge.
  ASSERT_NE(TheGpuBridge(), nullptr);
  EXPECT_NE(dynamic_cast<ps2gpu::ThreadedGsRenderer*>(Inner()), nullptr);
  gs::Gs& gs = gs::GetGs();
  EXPECT_FALSE(gs.softwareDrawing);
  // All of these hooks are needed for the bridge to see GS work; joined with &&, a failure does
  // not say which one is empty.
  EXPECT_TRUE(gs.memoryAccessHook && gs.transferCoverageHook && gs.clutLoadHook &&
              gs.localCopyHook && gs.transferDoneHook && gs.drawHook);
  // The summary names what went through the bridge.
  EXPECT_EQ(GpuSummary().rfind("gpu: 0 images into GPU local memory, 0 out of it;", 0), 0u);
}

TEST_F(RendererStartOnLavapipe, ScansTheTexturePackFolderAndSaysWhatIsOn) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "pack";
  // Does not fail when the folder is left from an earlier run; the file written next has a fixed
  // name and is overwritten, so the count stays at one.
  std::filesystem::create_directories(folder);
  // One 2 x 2 PNG under a key stem; the scan counts it without decoding it.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
      0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The temporary stream closes at the end of this statement, so the file is complete before Start
  // scans the folder.
  std::ofstream(folder / "0123456789abcdef-00000214.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  // Both variables are read during the start, so they have to be set before it.
  platform::SetEnvironment("PS2HOST_TEXTURE_PACK", folder.c_str());
  platform::SetEnvironment("PS2HOST_HD_TEXTURES", "2");
  const std::string said = Start();
  EXPECT_NE(said.find("[texture pack] 1 textures in " + folder.string() +
                      " (on; Tab turns it on and off)\n"),
            std::string::npos)
      << said;
  EXPECT_TRUE(TheTextureSwitches().packLoaded.load());
  EXPECT_TRUE(TheTextureSwitches().hdOn.load());
  EXPECT_EQ(TheTextureSwitches().hdScale.load(), 2u);
  // The upscaler line only when the renderer has one.
  const bool upscaler = TheGpuBridge()->Renderer().HasUpscaler();
  // Compares two truth values: the line must be there with an upscaler and must be absent without
  // one.
  EXPECT_EQ(said.find("[hd textures] built-in 2x GPU upscaler active (Tab toggles)\n") !=
                std::string::npos,
            upscaler);
  platform::SetEnvironment("PS2HOST_TEXTURE_PACK", nullptr);
  platform::SetEnvironment("PS2HOST_HD_TEXTURES", nullptr);
}

// A relative texture_pack_dir names a folder beside the settings file, as the launcher's PARTS page
// counts it, whatever folder the program runs in.
TEST_F(RendererStartOnLavapipe, ARelativePackFolderLiesBesideTheSettingsFile) {
  const std::filesystem::path settings = std::filesystem::path(::testing::TempDir()) / "pack_home";
  // Removes leftovers first, since a stray file from an earlier run could change the expected
  // count of one.
  std::filesystem::remove_all(settings);
  std::filesystem::create_directories(settings / "packs" / "title");
  // The content is not a PNG, yet the file counts as a texture: the scan goes by the name.
  std::ofstream(settings / "packs" / "title" / "0123456789abcdef-00000214.png") << "unread";
  // No settings file was written at this path; what matters is its folder, against which the
  // relative pack path is resolved.
  Settings::Load((settings / "pc_settings.ini").string());
  // The mods folder does not exist, and the expected message shows the path without "mods/..", so
  // the detour is removed from the path text.
  Settings::SetForRun("texture_pack_dir", "mods/../packs/title");
  // Cleared so that the folder comes from the setting and not from the environment.
  platform::SetEnvironment("PS2HOST_TEXTURE_PACK", nullptr);
  const std::string said = Start();
  // The match stops at the opening bracket, leaving the on or off state out of this test.
  EXPECT_NE(
      said.find("[texture pack] 1 textures in " + (settings / "packs" / "title").string() + " ("),
      std::string::npos)
      << said;
  Settings::Reset("texture_pack_dir");
  Settings::Load("");
}

TEST_F(RendererStartOnLavapipe, ZeroThreadVariableGivesTheDirectRenderer) {
  platform::SetEnvironment("PS2HOST_GPU_THREAD", "0");
  Start();
  // A dynamic_cast of null is null too, so this line would also pass with no renderer at all; the
  // next check rules that out.
  EXPECT_EQ(dynamic_cast<ps2gpu::ThreadedGsRenderer*>(Inner()), nullptr);
  EXPECT_NE(Inner(), nullptr);
  platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
}

}  // namespace
}  // namespace ps2host
