#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ee_devices/device_registers.h"
#include "ee_devices/devices.h"
#include "game/fmv_field_override.h"
#include "game/game_layer.h"
#include "game/override_registration.h"
#include "game/panel_hooks.h"
#include "gpu_bridge/texture_switches.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/override_map.h"
#include "iop/interpreted_modules.h"
#include "platform/process.h"
#include "sound/sound_state.h"
#include "tests/game/grey_video_picture.h"
#include "tests/support/title_image.h"
#include "video/native_mpeg.h"
#include "video/native_video_picture.h"

namespace ks2 {
namespace {

using ps2host::EeBus;
using ps2host::OverrideMap;

// Sets or removes a variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    had_ = ps2host::platform::GetEnvironment(name, &old_);
    ps2host::platform::SetEnvironment(name, value);
  }
  ~ScopedVariable() { ps2host::platform::SetEnvironment(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The install on the loaded title: each registered address carries its name and a handler, the
// FMV one its own; the ten sceMpeg names sit at the game's addresses; the two flags are set.
TEST(GameLayerInstallTest, RegistersEveryOverrideAndSetsTheFlags) {
  ScopedVariable sound("KS2_SOUND_VM", nullptr);
  ps2host::testing::LoadTitle();
  InstallGameLayer();
  struct Row {
    uint32_t address;
    const char* name;
  };
  const Row rows[] = {
      {0x0026B320, "KS2 FMV: both fields from the same lines (no shake)"},
      {0x0028EA78, "sceMpegInit"},
      {0x0028EAC8, "sceMpegCreate"},
      {0x0028ED08, "sceMpegDelete"},
      {0x0028ED48, "sceMpegGetPicture"},
      {0x0028ED90, "sceMpegGetPictureRAW8"},
      {0x0028EE28, "sceMpegSetDecodeMode"},
      {0x0028EE60, "sceMpegIsEnd"},
      {0x0028EE70, "sceMpegIsRefIErr"},
      {0x0028EE80, "sceMpegReset"},
      {0x0028EF28, "sceMpegAddCallback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ps2host::GuestOverride* found = OverrideMap::Instance().Find(row.address);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->address, row.address);
    EXPECT_STREQ(found->name, row.name);
    EXPECT_NE(found->handler, nullptr);
    EXPECT_EQ(found->flag, 0u);
  }
  EXPECT_EQ(OverrideMap::Instance().Find(0x0026B320)->handler, &FmvFieldOverride);
  EXPECT_TRUE(ps2host::VuFastByDefault);
  EXPECT_TRUE(ps2host::TheTextureSwitches().hdOffered.load());
  // The settings panel's three functions, as the panel offers them, fill the host's hooks.
  const ps2host::PanelHookOffer& panel = ps2host::OfferedPanelHooks();
  EXPECT_NE(panel.tick, nullptr);
  EXPECT_NE(panel.isOpen, nullptr);
  EXPECT_NE(panel.open, nullptr);
  EXPECT_EQ(ps2host::PanelTickHook, panel.tick);
  EXPECT_EQ(ps2host::PanelIsOpenHook, panel.isOpen);
  EXPECT_EQ(ps2host::PanelOpenHook, panel.open);
}

int gReached = 0;
void FirstHandler(lifted::Context&) { gReached = 1; }
void SecondHandler(lifted::Context&) { gReached = 2; }
void AnswerNine(lifted::Context& c) { lifted::SetWord(c, lifted::kV0, 999); }

// GcCallOverridden calls GcOverridden through the dispatcher, whose cache keeps the first
// handler once called: the second registration must still be the one the next call reaches.
TEST(RegisterOverrideTest, TheNextCallReachesTheSecondHandler) {
  constexpr uint32_t kOverridden = 0x00100280;
  constexpr uint32_t kCaller = 0x001002C0;
  ps2host::testing::LoadTitle();
  lifted::Context context = ps2host::testing::TitleContext();
  RegisterOverride(kOverridden, &FirstHandler, "KS2 test: first");
  ps2host::CallGuest(context, kCaller);
  EXPECT_EQ(gReached, 1);
  RegisterOverride(kOverridden, &SecondHandler, "KS2 test: second");
  ps2host::CallGuest(context, kCaller);
  EXPECT_EQ(gReached, 2);
  EXPECT_STREQ(OverrideMap::Instance().Find(kOverridden)->name, "KS2 test: second");
  ps2host::RemoveOverride(kOverridden);
}

// Run reaches the translation under its own override; an address without one raises the
// dispatcher's missing-code error naming it, and calls nothing.
TEST(RunTranslatedTest, RunsTheTranslationNeverTheOverrideAndRefusesMissingCode) {
  constexpr uint32_t kDouble = 0x00100140;  // GcDouble: v0 = a0 + a0
  ps2host::testing::LoadTitle();
  lifted::Context context = ps2host::testing::TitleContext();
  RegisterOverride(kDouble, &AnswerNine, "KS2 test: nine");
  lifted::SetWord(context, lifted::kA0, 21);
  lifted::SetWord(context, lifted::kRa, 0x00100010);
  RunTranslated(context, kDouble);
  EXPECT_EQ(lifted::Word(context, lifted::kV0), 42u);
  ps2host::CallGuest(context, kDouble);
  EXPECT_EQ(lifted::Word(context, lifted::kV0), 999u);
  ps2host::RemoveOverride(kDouble);
  try {
    RunTranslated(context, 0x00100F00);
    FAIL() << "ran code that has no translation";
  } catch (const ps2host::Unimplemented& error) {
    EXPECT_NE(std::string(error.what()).find("0x00100F00"), std::string::npos) << error.what();
  }
}

// The sound path by KS2_SOUND_VM's presence: each case in a child, since the interpreted-module
// set and the sound state last for the process. The child's code: 2 = the modules interpreted,
// 1 = the native servers installed.
TEST(GameLayerSoundPathTest, PresenceNotValueChoosesTheInterpreter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    int code;
  };
  for (const Case& c : {Case{nullptr, 1}, Case{"", 2}, Case{"1", 2}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EXIT(
        {
          ps2host::platform::SetEnvironment("KS2_SOUND_VM", c.value);
          InstallGameLayer();
          bool all = true;
          for (const char* module : {"MODMIDI.IRX", "MODHSYN.IRX", "SDRDRV.IRX", "ZQIOPSND.IRX"}) {
            all = all && ps2host::iop::IsInterpreted(module);
          }
          std::exit((all ? 2 : 0) | (ps2host::iop::TheSoundState().native ? 1 : 0));
        },
        ::testing::ExitedWithCode(c.code), "");
  }
}

// The FMV override on the loaded title, called as the game calls it: the record's two words, the
// copies the game's field routine sends (0x002A0190), and D_STAT's GIF bit.
TEST(FmvFieldOverrideTest, PatchesOnlyTheMovieCallAndSkipsUnderTheNativePicture) {
  constexpr uint32_t kRecord = 0x00360000;
  constexpr uint32_t kFirst = kRecord + 0x1A4A0;
  constexpr uint32_t kSecond = kRecord + 0x1A4C0;
  constexpr uint32_t kSent = 0x002A0190;
  constexpr uint32_t kDStat = 0x1000E010;
  constexpr uint32_t kUnsent = 0xDEADBEEF;
  static const bool installed = [] {
    ps2host::InstallDevices();
    return true;
  }();
  (void)installed;
  enum Video { kOff, kOpenOnly, kShowing, kShowingSwitchOff };
  struct Case {
    const char* name;
    uint32_t ra;
    uint32_t first, second;
    Video video;
    uint32_t firstAfter, secondAfter;
    bool sent;
  };
  const Case cases[] = {
      {"movie call", 0x0026B450, 0x00181234, 0x1C185678, kOff, 0x00081234, 0x1C085678, true},
      {"low halves kept", 0x0026B450, 0x0018FFFF, 0x1C180000, kOff, 0x0008FFFF, 0x1C080000, true},
      {"first already 0x0008", 0x0026B450, 0x00081234, 0x1C185678, kOff, 0x00081234, 0x1C185678,
       true},
      {"second already 0x1C08", 0x0026B450, 0x00181234, 0x1C085678, kOff, 0x00181234, 0x1C085678,
       true},
      {"mission loop's ra", 0x00108458, 0x00181234, 0x1C185678, kOff, 0x00181234, 0x1C185678, true},
      {"ra one word on", 0x0026B454, 0x00181234, 0x1C185678, kOff, 0x00181234, 0x1C185678, true},
      {"movie open, no picture yet", 0x0026B450, 0x00181234, 0x1C185678, kOpenOnly, 0x00081234,
       0x1C085678, true},
      {"native picture shown", 0x0026B450, 0x00181234, 0x1C185678, kShowing, 0x00181234, 0x1C185678,
       false},
      {"native video switched off", 0x0026B450, 0x00181234, 0x1C185678, kShowingSwitchOff,
       0x00081234, 0x1C085678, true},
  };
  ps2host::testing::LoadTitle();
  RegisterOverride(kFmvFieldFunction, &FmvFieldOverride, "KS2 FMV: test");
  EeBus& bus = EeBus::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable video("PS2HOST_NATIVE_VIDEO", c.video == kShowingSwitchOff ? "0" : "1");
    ps2host::NativeMpegOpen = c.video != kOff;
    if (c.video == kShowing || c.video == kShowingSwitchOff) {
      ks2::testing::PublishGreyVideoPicture();
    } else {
      ps2host::ClearNativeVideoPicture();
    }
    bus.Write(kDStat, bus.Read(kDStat, 4), 4);  // clears the set status bits
    ps2host::DmaStatusShadow() = 0;
    bus.Write(kFirst, c.first, 4);
    bus.Write(kSecond, c.second, 4);
    bus.Write(kSent, kUnsent, 4);
    bus.Write(kSent + 4, kUnsent, 4);
    lifted::Context context = ps2host::testing::TitleContext();
    lifted::SetWord(context, lifted::kA0, kRecord);
    lifted::SetWord(context, lifted::kRa, c.ra);
    ps2host::CallGuest(context, kFmvFieldFunction);
    EXPECT_EQ(bus.Read(kFirst, 4), c.firstAfter);
    EXPECT_EQ(bus.Read(kSecond, 4), c.secondAfter);
    EXPECT_EQ(bus.Read(kSent, 4), c.sent ? c.firstAfter : kUnsent);
    EXPECT_EQ(bus.Read(kSent + 4, 4), c.sent ? c.secondAfter : kUnsent);
    EXPECT_EQ((bus.Read(kDStat, 4) & 0x4) != 0, !c.sent);
  }
  ps2host::NativeMpegOpen = false;
  ps2host::ClearNativeVideoPicture();
  ps2host::RemoveOverride(kFmvFieldFunction);
}

}  // namespace
}  // namespace ks2
