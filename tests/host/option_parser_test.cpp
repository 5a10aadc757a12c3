/*
 * Drives command lines through ParseHostOptions and checks the four things a reading leaves: the
 * result, the filled options, the actions handed on at once and the text on stderr. Parse collects
 * these in a Parsed, with RecordingActions standing in for the subsystems, and the tables compare
 * them row by row. Main does the same one level up for HostMain, with FakeRun in place of the host
 * run. RanWith, LauncherHook and the blank clock's options are shared by the whole process, so
 * they are set back around their use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "guest/vblank.h"
#include "host/core_affinity.h"
#include "host/host_hooks.h"
#include "host/host_main.h"
#include "host/option_parser.h"
#include "host/subsystem_option_actions.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;

// Records what the parser hands on at once, instead of reaching the subsystems.
class RecordingActions final : public OptionActions {
 public:
  void ScheduleSetting(const std::string& key, const std::string& value, uint64_t frame) override {
    log.push_back("setting " + key + "=" + value + "@" + std::to_string(frame));
  }
  // The return value steers the parser: false makes it print the syntax line of --key, though the
  // reading still goes on.
  bool ScheduleKey(const std::string& name, uint64_t first, uint64_t last) override {
    log.push_back("key " + name + " " + std::to_string(first) + "-" + std::to_string(last));
    return keyKnown;
  }
  // Refuses each event after logging it, so a --mouse row expects both the logged action and the
  // syntax line on stderr.
  bool ScheduleMouse(const std::string& event) override {
    log.push_back("mouse " + event);
    return false;
  }
  // Logs the factor as the parser hands it on, after its own defaults: 600 alone arrives as 600:8
  // and 600:0 as 600:1.
  void SetFastUntil(uint64_t frame, uint32_t factor) override {
    log.push_back("fast " + std::to_string(frame) + ":" + std::to_string(factor));
  }
  void SetRealTimeFrom(uint64_t frame) override { log.push_back("real " + std::to_string(frame)); }
  // The 9 is neither 0 nor the 64 of a refused command line, so a test can tell that the replay's
  // own result became the exit code.
  int RunGsReplay(const std::string& stream, const std::string& output) override {
    log.push_back("replay " + stream + " " + output);
    return 9;
  }

  std::vector<std::string> log;
  bool keyKnown = true;
};

// Everything one reading leaves behind, held by value so that it outlives the argv and the actions
// object used for it.
struct Parsed {
  ParseResult result;
  HostOptions options;
  std::vector<std::string> actions;
  std::string errors;
};

// Takes the words by value because it puts the program name in front and hands out writable
// pointers to them. The words die on return, so later checks of the options rely on the record
// holding its own copies.
Parsed Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ks2");
  std::vector<char*> argv;
  // The pointers are taken only after the program name is inserted. Growing the vector later could
  // move the strings and leave argv dangling.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // Ends argv with a null as main's argv does. The count passed on comes from arguments, so it
  // leaves the null out.
  argv.push_back(nullptr);
  RecordingActions actions;
  Parsed parsed;
  ::testing::internal::CaptureStderr();
  parsed.result =
      ParseHostOptions(static_cast<int>(arguments.size()), argv.data(), actions, &parsed.options);
  // Also ends the capture. GoogleTest allows one stderr capture at a time, so this must happen
  // before the next Parse.
  parsed.errors = ::testing::internal::GetCapturedStderr();
  parsed.actions = actions.log;
  return parsed;
}

// A game started from the launcher has no limit unless --timeout asked for one; every other run
// keeps the default or its own --timeout, even --timeout 30 after SORTIE.
TEST(OptionParser, RunTimeLimitFollowsTheLauncherAndTimeout) {
  // The launcher row with --timeout 30 asks for the same number as the default and still gets 30,
  // not the player's limit. The options must therefore tell that a timeout was given; comparing
  // the number with 30 is not enough.
  const struct {
    std::vector<std::string> arguments;
    bool fromLauncher;
    int32_t limit;
  } cases[] = {
      {{}, false, 30},
      {{}, true, kPlayerTimeLimitSeconds},
      {{"--timeout", "5"}, true, 5},
      {{"--timeout", "30"}, true, 30},
      {{"--timeout", "5"}, false, 5},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.arguments);
    ASSERT_TRUE(p.result.finished);
    EXPECT_EQ(RunTimeLimit(p.options, c.fromLauncher), c.limit)
        << c.arguments.size() << " arguments, from the launcher " << c.fromLauncher;
  }
}

// An empty command line is a finished reading without a message. Refusing it for want of something
// to run is left to HostMain, which answers 64 with the usage line.
TEST(OptionParser, DefaultsMatchAnEmptyCommandLine) {
  const Parsed p = Parse({});
  EXPECT_TRUE(p.result.finished);
  EXPECT_EQ(p.options.sliceBudget, INT64_MAX);
  EXPECT_EQ(p.options.reportLimit, 40);
  EXPECT_EQ(p.options.timeLimitSeconds, 30);
  EXPECT_EQ(p.options.frameDumpInterval, 30);
  EXPECT_EQ(p.options.frameDumpLimit, 200);
  EXPECT_EQ(p.options.gsTraceFrame, -1);
  EXPECT_EQ(p.options.gsDumpFrame, -1);
  EXPECT_EQ(p.options.untilFrame, 0u);
  EXPECT_TRUE(p.errors.empty());
}

// Each row: a command line and a check of the record it leaves.
struct ValueCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(const HostOptions&)> check;
};

// Test lists and ctest show a row by its name, not by its raw bytes.
void PrintTo(const ValueCase& row, std::ostream* out) { *out << row.name; }

class OptionValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OptionValues, ReadsTheValue) {
  const Parsed p = Parse(GetParam().arguments);
  // Stops here on a refused line, showing the parser's message, instead of checking a half-filled
  // record.
  ASSERT_TRUE(p.result.finished) << p.errors;
  GetParam().check(p.options);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionValues,
    ::testing::Values(
        ValueCase{"disc_and_memcard",
                  {"--disc", "a b.iso", "--memcard", "cards"},
                  [](const HostOptions& o) {
                    EXPECT_EQ(o.discImagePath, "a b.iso");
                    EXPECT_EQ(o.memoryCardFolder, "cards");
                  }},
        ValueCase{"no_memcard_empties_it",
                  {"--memcard", "cards", "--no-memcard"},
                  [](const HostOptions& o) { EXPECT_EQ(o.memoryCardFolder, ""); }},
        ValueCase{"numbers",
                  {"--budget", "-5", "--limit", "3", "--timeout", "0", "--frames-from", "12",
                   "--until-frame", "18446744073709551615", "--frame-times", "60"},
                  [](const HostOptions& o) {
                    EXPECT_EQ(o.sliceBudget, -5);
                    EXPECT_EQ(o.reportLimit, 3);
                    EXPECT_EQ(o.timeLimitSeconds, 0);
                    EXPECT_EQ(o.firstDumpedFrame, 12);
                    // 2^64 - 1, the largest value that fits, is read exactly. A written -1 is
                    // refused in the table of refused lines and does not wrap round to this same
                    // number.
                    EXPECT_EQ(o.untilFrame, UINT64_MAX);
                    EXPECT_EQ(o.frameTimes, 60u);
                  }},
        ValueCase{"addresses_in_hex_with_or_without_prefix",
                  {"--watch", "0x100008", "--watch", "1000F0", "--peek", "0X70000000",
                   "--watch-write", "ffffffff"},
                  [](const HostOptions& o) {
                    // A repeated option adds to the list in the order given. Addresses are read in
                    // base 16 even without a prefix, so 1000F0 is 0x1000F0.
                    EXPECT_EQ(o.watchedAddresses, (std::vector<uint32_t>{0x100008, 0x1000F0}));
                    EXPECT_EQ(o.peekedAddresses, (std::vector<uint32_t>{0x70000000}));
                    // The largest 32-bit address is accepted; 100000000, one more in hex, is
                    // refused.
                    EXPECT_EQ(o.writeWatchedAddresses, (std::vector<uint32_t>{0xFFFFFFFF}));
                  }},
        ValueCase{"gpu_show_alone_is_not_gpu",
                  {"--gpu-show"},
                  [](const HostOptions& o) {
                    // The one option switches on the shadow settings it depends on, but leaves gpu
                    // itself off.
                    EXPECT_TRUE(o.gpuShadow);
                    EXPECT_TRUE(o.gpuShadowRenderTargets);
                    EXPECT_TRUE(o.gpuShow);
                    EXPECT_FALSE(o.gpu);
                  }},
        ValueCase{"sample_variants_turn_sampling_on",
                  {"--sample-vif1", "--sample-from", "90"},
                  [](const HostOptions& o) {
                    // Plain --sample is not on this command line, yet sampling ends up on.
                    EXPECT_TRUE(o.sample);
                    EXPECT_TRUE(o.sampleVif1Worker);
                    EXPECT_EQ(o.sampleFromFrame, 90);
                  }},
        ValueCase{"vu_snapshot_three_values",
                  {"--vu-snapshot", "runs.bin", "600", "12"},
                  [](const HostOptions& o) {
                    // One option takes the next three words. With fewer left on the line the
                    // reading ends with a "needs 3 values" message.
                    EXPECT_EQ(o.vuSnapshotFile, "runs.bin");
                    EXPECT_EQ(o.vuSnapshotFrame, 600);
                    EXPECT_EQ(o.vuSnapshotCount, 12u);
                  }},
        ValueCase{"single_dash_and_one_character_are_the_executable",
                  {"-x", "-", "cdrom.elf"},
                  [](const HostOptions& o) { EXPECT_EQ(o.executablePath, "cdrom.elf"); }},
        ValueCase{"run_settings_kept_whole",
                  {"--setting", "a=b=c", "--setting", "novalue"},
                  [](const HostOptions& o) {
                    // Nothing is split or checked at this stage: a second equals sign stays in the
                    // text and a word without one is kept too.
                    EXPECT_EQ(o.runSettings, (std::vector<std::string>{"a=b=c", "novalue"}));
                  }},
        ValueCase{"a_flag_takes_no_value",
                  {"--window", "game.elf", "--virtual-time"},
                  [](const HostOptions& o) {
                    EXPECT_TRUE(o.window);
                    EXPECT_TRUE(o.virtualTime);
                    // --window does not swallow the next word, so that word is the executable, and
                    // options after the executable are still read.
                    EXPECT_EQ(o.executablePath, "game.elf");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct PressCase {
  const char* value;
  const char* button;
  uint64_t first;
  uint64_t last;
  int count;
};

// Without an end frame a press covers six frames, so start@100 lasts from 100 to 105. A number
// after the colon that follows the frames is the count, held to 1 to 255: 300 gives 255, 0 gives
// 1, and so does the unreadable x; with no count it is 255. A colon before the @ belongs to the
// button, as in pad2:start.
TEST(OptionParser, PressValueSyntax) {
  const PressCase cases[] = {
      {"start@100", "start", 100, 105, 255},
      {"start@100-200:0", "start", 100, 200, 1},
      {"pad2:start@10:300", "pad2:start", 10, 15, 255},
      {"cross@7:2", "cross", 7, 12, 2},
      {"cross@7:254", "cross", 7, 12, 254},
      {"cross@7:x", "cross", 7, 12, 1},
  };
  for (const PressCase& c : cases) {
    const Parsed p = Parse({"--press", c.value});
    ASSERT_TRUE(p.result.finished) << c.value;
    ASSERT_EQ(p.options.padPresses.size(), 1u) << c.value;
    const PadPress& press = p.options.padPresses[0];
    EXPECT_EQ(press.button, c.button) << c.value;
    EXPECT_EQ(press.firstFrame, c.first) << c.value;
    EXPECT_EQ(press.lastFrame, c.last) << c.value;
    EXPECT_EQ(press.count, c.count) << c.value;
  }
  // Without an @ the press is dropped without a word and the reading goes on. With an @ but no
  // frame after it, start@ is refused with 64.
  const Parsed silent = Parse({"--press", "start"});
  EXPECT_TRUE(silent.result.finished);
  EXPECT_TRUE(silent.options.padPresses.empty());
  EXPECT_TRUE(silent.errors.empty());
}

struct ActionCase {
  std::vector<std::string> arguments;
  std::vector<std::string> actions;
  const char* errors;  // expected stderr, or null for none
};

// --setting-at cuts at the last @, so a=b@c@7 sets a to b@c at frame 7, and the equals sign must
// come before that @. A value of the wrong shape prints its syntax but does not end the reading,
// unlike an unreadable number. A key without an end frame covers six frames, 30 to 35, as a press
// does.
TEST(OptionParser, ActionsTakenAtOnce) {
  const ActionCase cases[] = {
      {{"--setting-at", "vsync=on@120"}, {"setting vsync=on@120"}, nullptr},
      {{"--setting-at", "a=b@c@7"}, {"setting a=b@c@7"}, nullptr},
      {{"--setting-at", "vsync@120=on"}, {}, "--setting-at vsync@120=on: KEY=VALUE@FRAME\n"},
      {{"--setting-at", "vsync=on"}, {}, "--setting-at vsync=on: KEY=VALUE@FRAME\n"},
      {{"--key", "F1@30"}, {"key F1 30-35"}, nullptr},
      {{"--key", "F1@30-31"}, {"key F1 30-31"}, nullptr},
      {{"--key", "F1"}, {}, "--key F1: KEY@FROM[-TO]\n"},
      {{"--mouse", "10:5,6,L"}, {"mouse 10:5,6,L"}, "--mouse 10:5,6,L: FRAME:X,Y[,L|R|U|D]\n"},
      {{"--fast-until", "600"}, {"fast 600:8"}, nullptr},
      {{"--fast-until", "600:0"}, {"fast 600:1"}, nullptr},
      {{"--fast-until", "600:3"}, {"fast 600:3"}, nullptr},
      {{"--real-time-from", "100"}, {"real 100"}, nullptr},
  };
  for (const ActionCase& c : cases) {
    const Parsed p = Parse(c.arguments);
    // Rows are labelled by their second word, since many share the option name. Each row therefore
    // needs at least two words.
    EXPECT_TRUE(p.result.finished) << c.arguments[1];
    EXPECT_EQ(p.actions, c.actions) << c.arguments[1];
    EXPECT_EQ(p.errors, c.errors ? c.errors : "") << c.arguments[1];
  }
}

TEST(OptionParser, UnknownKeyPrintsItsSyntax) {
  // Parse makes its own actions object, in which each key is known, so this test builds its argv
  // by hand to pass one that refuses the key.
  RecordingActions actions;
  actions.keyKnown = false;
  std::string a0 = "ks2", a1 = "--key", a2 = "nosuchkey@5";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  HostOptions options;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ParseHostOptions(3, argv, actions, &options).finished);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "--key nosuchkey@5: KEY@FROM[-TO]\n");
}

// The replay runs during the reading and ends it. The unknown option after it is never reached,
// which is why stderr stays empty.
TEST(OptionParser, GsReplayEndsTheReadingWithItsResult) {
  const Parsed p = Parse({"--gs-replay", "s.gsrp", "out", "--no-such-option"});
  EXPECT_FALSE(p.result.finished);
  EXPECT_EQ(p.result.exitCode, 9);
  EXPECT_EQ(p.actions, (std::vector<std::string>{"replay s.gsrp out"}));
  EXPECT_TRUE(p.errors.empty());
}

struct RefusedCase {
  std::vector<std::string> arguments;
  const char* line;
};

// A number must be readable to its last character and fit its type: 10s, a bare 0x and 99999999999
// all fail. The message quotes only the part that failed, so a=b@soon names soon and start@ names
// an empty text.
TEST(OptionParser, UnknownMissingAndUnreadableEndWith64) {
  const RefusedCase cases[] = {
      {{"--bogus"}, "unknown option --bogus\n"},
      {{"--"}, "unknown option --\n"},
      {{"--timeout"}, "option --timeout needs a value\n"},
      {{"--disc"}, "option --disc needs a value\n"},
      {{"--vu-snapshot", "f", "1"}, "option --vu-snapshot needs 3 values\n"},
      {{"--gs-replay", "only-one"}, "option --gs-replay needs 2 values\n"},
      {{"--timeout", "ten"}, "unknown option --timeout (not a number: ten)\n"},
      {{"--timeout", "10s"}, "unknown option --timeout (not a number: 10s)\n"},
      {{"--limit", "99999999999"}, "unknown option --limit (not a number: 99999999999)\n"},
      {{"--until-frame", "-1"}, "unknown option --until-frame (not a number: -1)\n"},
      {{"--watch", "0x"}, "unknown option --watch (not a number: 0x)\n"},
      {{"--watch", "100000000"}, "unknown option --watch (not a number: 100000000)\n"},
      {{"--press", "start@"}, "unknown option --press (not a number: )\n"},
      {{"--setting-at", "a=b@soon"}, "unknown option --setting-at (not a number: soon)\n"},
      {{"--fast-until", "10:x"}, "unknown option --fast-until (not a number: x)\n"},
  };
  for (const RefusedCase& c : cases) {
    const Parsed p = Parse(c.arguments);
    EXPECT_FALSE(p.result.finished) << c.arguments[0];
    EXPECT_EQ(p.result.exitCode, 64) << c.arguments[0];
    // Compares the whole of stderr, so the parser itself must not add a usage line; HostMain does
    // that.
    EXPECT_EQ(p.errors, c.line);
    // The numbers have to be read before an action is handed on, or a refused line would already
    // have had an effect.
    EXPECT_TRUE(p.actions.empty()) << c.arguments[0];
  }
}

// HostMain's choice after the reading, with the host run replaced.
int RanWith = -1;
// Keeps the time limit as proof that the options arrived. The 5 shows that HostMain returns the
// run's own code.
int FakeRun(const HostOptions& options) {
  RanWith = options.timeLimitSeconds;
  return 5;
}
// Leaves the request untouched and returns false, after which HostMain goes on to the run with the
// options from the command line.
bool FakeLauncher(ks2::LaunchRequest&) { return false; }

int Main(std::vector<std::string> arguments, std::string* errors) {
  arguments.insert(arguments.begin(), "ks2");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  RecordingActions actions;
  // Cleared before each call, so a -1 afterwards means that this call did not reach the run,
  // whatever earlier calls did.
  RanWith = -1;
  ::testing::internal::CaptureStderr();
  const int code = HostMain(static_cast<int>(arguments.size()), argv.data(), actions, FakeRun);
  *errors = ::testing::internal::GetCapturedStderr();
  return code;
}

TEST(HostMain, ChoosesBetweenRunAndUsage) {
  std::string errors;
  EXPECT_EQ(Main({}, &errors), 64);
  EXPECT_THAT(errors, HasSubstr("usage: ks2 <executable from the game disc> | --disc <image>"));
  EXPECT_EQ(RanWith, -1);

  EXPECT_EQ(Main({"--launcher"}, &errors), 64);  // no launcher hook
  // The hook is global and stays set until it is cleared below, so the calls in between see a
  // launcher and later ones do not.
  LauncherHook = FakeLauncher;
  EXPECT_EQ(Main({"--launcher", "--timeout", "7"}, &errors), 5);
  EXPECT_EQ(RanWith, 7);
  // The later --no-launcher cancels --launcher, which leaves nothing to run even though the hook
  // is set.
  EXPECT_EQ(Main({"--launcher", "--no-launcher"}, &errors), 64);
  LauncherHook = nullptr;

  EXPECT_EQ(Main({"--disc", "x.iso"}, &errors), 5);
  EXPECT_EQ(Main({"game.elf"}, &errors), 5);
  // The executable alone would be enough to run, but a missing value is refused before the run
  // starts.
  EXPECT_EQ(Main({"game.elf", "--timeout"}, &errors), 64);
  EXPECT_EQ(RanWith, -1);
  // A value left out is named as such, and the usage line follows it; an unknown option has none.
  EXPECT_THAT(errors, ::testing::StartsWith("option --timeout needs a value\nusage: ks2 "));
  EXPECT_EQ(Main({"--bogus", "--disc", "x.iso"}, &errors), 64);
  EXPECT_EQ(errors, "unknown option --bogus\n");
}

// The real actions hand the blank clock its options while the command line is read.
TEST(SubsystemOptionActions, BlankOptionsReachTheBlankClock) {
  // Goes to the parser directly, because Parse would put the recording actions in place of the
  // real ones.
  std::vector<std::string> words = {"ks2", "--fast-until", "600:3", "--real-time-from", "100"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  SubsystemOptionActions actions;
  HostOptions options;
  ASSERT_TRUE(
      ParseHostOptions(static_cast<int>(argv.size()), argv.data(), actions, &options).finished);
  VblankOptions& blank = TheVblankOptions();
  EXPECT_EQ(blank.fastUntilFrame.load(), 600u);
  EXPECT_EQ(blank.fastMultiple.load(), 3u);
  EXPECT_EQ(blank.realTimeFromFrame.load(), 100u);
  // These options live as long as the process, so they are put back to keep later tests from
  // inheriting a fast or real-time stretch.
  blank.fastUntilFrame.store(0);
  blank.fastMultiple.store(1);
  blank.realTimeFromFrame.store(0);
}

// A plain number counts cores and sets that many low bits: 4 gives 2^4 - 1 = 0xF and 63 gives 2^63
// - 1. With a 0x prefix the text is the mask itself, so 0x5 picks cores 0 and 2. Counts below 1 or
// above 63 and text that is no number give 0.
TEST(CoreAffinity, MaskFromTheVariable) {
  EXPECT_EQ(CoreMaskFromText("4"), 0xFu);
  EXPECT_EQ(CoreMaskFromText("0x5"), 0x5u);
  EXPECT_EQ(CoreMaskFromText("0X5"), 0x5u);
  EXPECT_EQ(CoreMaskFromText("1"), 0x1u);
  EXPECT_EQ(CoreMaskFromText("63"), 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(CoreMaskFromText("64"), 0u);
  EXPECT_EQ(CoreMaskFromText("0"), 0u);
  EXPECT_EQ(CoreMaskFromText("-2"), 0u);
  EXPECT_EQ(CoreMaskFromText("four"), 0u);
}

}  // namespace
}  // namespace ps2host
