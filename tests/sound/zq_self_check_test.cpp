// The sound driver's self-check as the executable runs it, on the mixer and on the SPU2 path,
// and in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diagnostics/process_end.h"
#include "platform/crash_signals.h"
#include "sound/sd_route.h"
#include "sound/zq_driver.h"
#include "sound/zq_self_check.h"
#include "tests/iop/iop_test_support.h"
#include "tests/platform/scoped_environment.h"
#include "tests/sound/sound_test_reset.h"
#include "tests/sound/sound_test_support.h"

namespace ks2::sound::zq {
namespace {

using ::testing::HasSubstr;

// Picks each path through SelectMixer, without the environment or Install(). A new VM and a reset
// on both sides keep the mixer pass from leaving state for the SPU2 pass.
TEST(ZqSelfCheck, PassesOnBothPaths) {
  for (const bool spu2 : {false, true}) {
    ps2host::iop::testing::ScopedFreshVm freshVm;
    testing::ResetNativeSound();
    SelectMixer(spu2);
    EXPECT_TRUE(SelfCheck()) << spu2;
    testing::ResetNativeSound();
  }
}

TEST(ZqSelfCheck, Ks2PrintsTheResultAndEnds) {
  const std::string ks2 = ps2host::testing::kBuild + "/ks2";
  if (!std::filesystem::exists(ks2)) GTEST_SKIP() << "ks2 not built";
  // The cast gives both list elements the type const char*; a bare nullptr beside "1" would not
  // let the list's type be deduced.
  for (const char* spu2 : {static_cast<const char*>(nullptr), "1"}) {
    // An empty value is enough to ask for the check; only an unset variable leaves it off.
    ScopedEnvironment check("KS2_SOUND_SELFCHECK", "");
    ScopedEnvironment path("KS2_SOUND_SPU2", spu2);
    ScopedEnvironment launcher("PS2HOST_NO_LAUNCHER", "1");
    const ps2host::testing::ToolRun run = ps2host::testing::RunTool({ks2});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[sound] self-check: ok\n"));
  }
}

void SayTheStepRan() {
  static const char kText[] = "[test] the end step ran\n";
  // The size leaves out the literal's terminating null.
  ps2host::platform::WriteError(kText, sizeof kText - 1);
}

// The checked run leaves the way every other does, through the program's end step.
TEST(ZqSelfCheck, TheCheckedRunEndsThroughTheEndStep) {
  // The threadsafe style runs the death test in a re-executed child process, so it does not depend
  // on threads in the parent. Install() must end that child itself: if it returned, EXPECT_EXIT
  // would fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ps2host::SetProcessEndStep(&SayTheStepRan);
        ps2host::iop::testing::ScopedFreshVm freshVm;
        testing::ResetNativeSound();
        ScopedEnvironment check("KS2_SOUND_SELFCHECK", "");
        ScopedEnvironment path("KS2_SOUND_SPU2", nullptr);
        Install();
      },
      ::testing::ExitedWithCode(0), "\\[sound\\] self-check: ok\n\\[test\\] the end step ran\n");
}

}  // namespace
}  // namespace ks2::sound::zq
