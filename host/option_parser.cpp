/*
 * Reads a command line into HostOptions in one pass from left to right. Each argument is looked up
 * in a table of flags, then in a table of options with values; one found in neither is an error if
 * it starts with two dashes and otherwise names the executable. Most entries store into the
 * options, while some call OptionActions during the reading, so a later error does not take those
 * calls back. The number readers throw UnreadableNumber, which ParseHostOptions turns into a
 * message and exit code 64.
 */
#include "host/option_parser.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "iop_services/input_script.h"

namespace ps2host {
namespace {

// A value that is not a number of the option's type. Reported like an unknown option, so that a
// typo never turns into a run with a silently different limit.
struct UnreadableNumber {
  std::string text;
};

// The whole text has to be the number. from_chars skips no blanks, takes no plus sign and reports
// a value outside T's range, and comparing end with last rejects a tail: "12" passes, while "12x",
// "+12" and "" throw.
template <typename T>
T ReadNumber(std::string_view text, int base = 10) {
  T value{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, base);
  if (text.empty() || error != std::errc{} || end != last) {
    throw UnreadableNumber{std::string(text)};
  }
  return value;
}

// The base is 16 with or without the prefix, so "0x10" and "10" both give 16. from_chars does not
// accept "0x", so the prefix is cut off first.
uint32_t ReadAddress(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  // Thrown again with the full text, so that the message shows "0xZZ" as typed and not just "ZZ".
  try {
    return ReadNumber<uint32_t>(digits, 16);
  } catch (const UnreadableNumber&) {
    throw UnreadableNumber{std::string(text)};
  }
}

// atoi's reading: leading blanks, a sign, digits up to the first other character; 0 without any.
int64_t ReadLikeAtoi(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once the value reaches INT32_MAX, further digits are passed over but not added. The largest
    // result is thus 2147483646 * 10 + 9, far inside int64_t, however long the digit string is.
    if (value < INT32_MAX) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// A frame number of a script: digits only, saturating rather than overflowing.
uint64_t ReadFrame(std::string_view text) {
  uint64_t frame = 0;
  if (!ReadSaturatedDecimal(text, &frame)) throw UnreadableNumber{std::string(text)};
  return frame;
}

// FIRST[-LAST] as used by "--press" and "--key"; LAST defaults to FIRST + 5.
void ReadFrameRange(std::string_view text, uint64_t* first, uint64_t* last) {
  const size_t dash = text.find('-');
  // "100" gives frames 100 to 105; a start within 5 of UINT64_MAX ends at UINT64_MAX instead of
  // wrapping round to a small number.
  if (dash == std::string_view::npos) {
    *first = ReadFrame(text);
    *last = *first > UINT64_MAX - 5 ? UINT64_MAX : *first + 5;
    return;
  }
  *first = ReadFrame(text.substr(0, dash));
  *last = ReadFrame(text.substr(dash + 1));
}

// Reads BUTTON@FIRST[-LAST][:COUNT]: "x@100-110:3" gives button x, frames 100 to 110 and count 3.
// An unreadable frame throws before push_back, so no half-read press reaches the options.
void ReadPadPress(const std::string& value, HostOptions* options) {
  const size_t at = value.find('@');
  if (at == std::string::npos) return;
  PadPress press;
  press.button = value.substr(0, at);
  std::string_view rest = std::string_view(value).substr(at + 1);
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    const int64_t count = ReadLikeAtoi(rest.substr(colon + 1));
    // Held within 1 to 255 before the narrowing cast, which would otherwise wrap: 0, a negative
    // count and text without digits become 1, and 300 becomes 255.
    press.count = static_cast<uint8_t>(count < 2 ? 1 : count > 254 ? 255 : count);
    // The count is cut off because ReadFrameRange would take it as part of the frame number.
    rest = rest.substr(0, colon);
  }
  ReadFrameRange(rest, &press.firstFrame, &press.lastFrame);
  options->padPresses.push_back(std::move(press));
}

void ReadSettingAt(const std::string& value, OptionActions& actions) {
  const size_t equals = value.find('=');
  // The key ends at the first '=' and the frame starts after the last '@', so the value between
  // them may hold both characters: "a=b@c=d@30" sets a to "b@c=d" at frame 30.
  const size_t at = value.rfind('@');
  if (equals == std::string::npos || at == std::string::npos || at < equals) {
    std::fprintf(stderr, "--setting-at %s: KEY=VALUE@FRAME\n", value.c_str());
    return;
  }
  // Read before anything is scheduled: a bad frame throws and ends the parse, whereas a wrong
  // shape above only prints the usage line and lets reading go on.
  const uint64_t frame = ReadNumber<uint64_t>(std::string_view(value).substr(at + 1));
  actions.ScheduleSetting(value.substr(0, equals), value.substr(equals + 1, at - equals - 1),
                          frame);
}

// A missing '@' or a refusal by ScheduleKey prints the usage line and reading goes on. An
// unreadable frame throws out of here instead and ends the parse.
void ReadKey(const std::string& value, OptionActions& actions) {
  const size_t at = value.find('@');
  bool scheduled = false;
  if (at != std::string::npos) {
    uint64_t first = 0;
    uint64_t last = 0;
    ReadFrameRange(std::string_view(value).substr(at + 1), &first, &last);
    scheduled = actions.ScheduleKey(value.substr(0, at), first, last);
  }
  if (!scheduled) std::fprintf(stderr, "--key %s: KEY@FROM[-TO]\n", value.c_str());
}

// FRAME[:FACTOR], with factor 8 when it is left out and 0 raised to 1: "600" gives frame 600 with
// factor 8, "600:0" gives factor 1. A colon with nothing after it throws, as an empty text is no
// number.
void ReadFastUntil(const std::string& value, OptionActions& actions) {
  const size_t colon = value.find(':');
  const std::string_view text(value);
  // Without a colon find returns npos, and substr(0, npos) is the whole text.
  const uint64_t frame = ReadNumber<uint64_t>(text.substr(0, colon));
  uint32_t factor = 8;
  if (colon != std::string_view::npos) factor = ReadNumber<uint32_t>(text.substr(colon + 1));
  actions.SetFastUntil(frame, factor == 0 ? 1 : factor);
}

using Flag = std::function<void(HostOptions&)>;

// Built on the first call and kept from then on. The keys are views of string literals; a key made
// from a temporary string would dangle. Some flags set several fields: --gpu-show also turns on
// gpuShadow and gpuShadowRenderTargets. --no-memcard clears the folder that --memcard sets, so the
// later of the two on the line counts.
const std::map<std::string_view, Flag>& Flags() {
  static const std::map<std::string_view, Flag> flags = {
      {"--trace", [](HostOptions& o) { o.callTrace = true; }},
      {"--notes", [](HostOptions& o) { o.notes = true; }},
      {"--iop-trace", [](HostOptions& o) { o.iopTrace = true; }},
      {"--window", [](HostOptions& o) { o.window = true; }},
      {"--launcher", [](HostOptions& o) { o.launcher = true; }},
      {"--no-launcher", [](HostOptions& o) { o.noLauncher = true; }},
      {"--gs-trace", [](HostOptions& o) { o.gsTrace = true; }},
      {"--gs-inline", [](HostOptions& o) { o.gsInline = true; }},
      {"--sample", [](HostOptions& o) { o.sample = true; }},
      {"--sample-gs", [](HostOptions& o) { o.sample = o.sampleGsThread = true; }},
      {"--sample-vif1", [](HostOptions& o) { o.sample = o.sampleVif1Worker = true; }},
      {"--sample-renderer", [](HostOptions& o) { o.sample = o.sampleRendererThread = true; }},
      {"--check-guesses", [](HostOptions& o) { o.checkGuesses = true; }},
      {"--vif1-sync", [](HostOptions& o) { o.vif1Synchronous = true; }},
      {"--fast-disc", [](HostOptions& o) { o.fastDisc = true; }},
      {"--vu-interpret", [](HostOptions& o) { o.vuInterpret = true; }},
      {"--vu-exact", [](HostOptions& o) { o.vuExact = true; }},
      {"--vu-fast", [](HostOptions& o) { o.vuFast = true; }},
      {"--gpu", [](HostOptions& o) { o.gpu = true; }},
      {"--gpu-shadow", [](HostOptions& o) { o.gpuShadow = true; }},
      {"--gpu-shadow-rtt", [](HostOptions& o) { o.gpuShadow = o.gpuShadowRenderTargets = true; }},
      {"--gpu-show",
       [](HostOptions& o) { o.gpuShadow = o.gpuShadowRenderTargets = o.gpuShow = true; }},
      {"--virtual-time", [](HostOptions& o) { o.virtualTime = true; }},
      {"--audio", [](HostOptions& o) { o.audio = true; }},
      {"--paced", [](HostOptions& o) { o.paced = true; }},
      {"--no-memcard", [](HostOptions& o) { o.memoryCardFolder.clear(); }},
  };
  return flags;
}

// An option with values: how many it takes and what it does with them. A tool option ends the
// reading with the action's result as the exit code.
struct ValueOption {
  // Must cover the highest index that apply reads: ParseHostOptions copies exactly this many
  // arguments, and the actions index them without a check of their own.
  int count;
  std::function<int(const std::vector<std::string>&, HostOptions&, OptionActions&)> apply;
  // While this is false, the result of apply is dropped, and an action can stop the reading only
  // by throwing.
  bool endsReading = false;
};

// Wraps a setter for a single value; the 0 it returns is a filler, because endsReading stays
// false.
template <typename F>
ValueOption One(F set) {
  return {1, [set](const std::vector<std::string>& v, HostOptions& o, OptionActions&) {
            set(v[0], o);
            return 0;
          }};
}

// The counterpart of One for options that work through OptionActions and leave HostOptions alone.
template <typename F>
ValueOption OneAction(F act) {
  return {1, [act](const std::vector<std::string>& v, HostOptions&, OptionActions& a) {
            act(v[0], a);
            return 0;
          }};
}

// A repeated option that fills a single field overwrites the earlier value, while --watch,
// --watch-write, --peek, --setting and --press append to lists and so add up.
const std::map<std::string_view, ValueOption>& ValueOptions() {
  using S = const std::string&;
  static const std::map<std::string_view, ValueOption> options = {
      {"--disc", One([](S v, HostOptions& o) { o.discImagePath = v; })},
      {"--memcard", One([](S v, HostOptions& o) { o.memoryCardFolder = v; })},
      {"--budget", One([](S v, HostOptions& o) { o.sliceBudget = ReadNumber<int64_t>(v); })},
      {"--limit", One([](S v, HostOptions& o) { o.reportLimit = ReadNumber<int32_t>(v); })},
      {"--timeout", One([](S v, HostOptions& o) {
         o.timeLimitSeconds = ReadNumber<int32_t>(v);
         // Remembers that a limit was typed, whatever its value, so that RunTimeLimit keeps it
         // even in a launcher run.
         o.timeLimitGiven = true;
       })},
      {"--discover", One([](S v, HostOptions& o) { o.discoverFile = v; })},
      {"--watch", One([](S v, HostOptions& o) { o.watchedAddresses.push_back(ReadAddress(v)); })},
      {"--watch-write",
       One([](S v, HostOptions& o) { o.writeWatchedAddresses.push_back(ReadAddress(v)); })},
      {"--peek", One([](S v, HostOptions& o) { o.peekedAddresses.push_back(ReadAddress(v)); })},
      {"--dump-ram", One([](S v, HostOptions& o) { o.ramDumpFile = v; })},
      {"--frames", One([](S v, HostOptions& o) { o.frameDumpFolder = v; })},
      {"--frames-every",
       One([](S v, HostOptions& o) { o.frameDumpInterval = ReadNumber<int32_t>(v); })},
      {"--frames-from",
       One([](S v, HostOptions& o) { o.firstDumpedFrame = ReadNumber<int64_t>(v); })},
      {"--frames-limit",
       One([](S v, HostOptions& o) { o.frameDumpLimit = ReadNumber<int32_t>(v); })},
      {"--gs-trace-frame",
       One([](S v, HostOptions& o) { o.gsTraceFrame = ReadNumber<int64_t>(v); })},
      {"--gs-dump-frame", One([](S v, HostOptions& o) { o.gsDumpFrame = ReadNumber<int64_t>(v); })},
      {"--sample-from", One([](S v, HostOptions& o) {
         o.sampleFromFrame = ReadNumber<int64_t>(v);
         // Turns sampling on as well, so --sample need not be given beside it.
         o.sample = true;
       })},
      {"--vu-snapshot",
       {3,
        [](const std::vector<std::string>& v, HostOptions& o, OptionActions&) {
          // Both numbers are read before any field is stored, so a bad one leaves the three
          // snapshot fields as they were.
          const int64_t frame = ReadNumber<int64_t>(v[1]);
          const uint32_t count = ReadNumber<uint32_t>(v[2]);
          o.vuSnapshotFile = v[0];
          o.vuSnapshotFrame = frame;
          o.vuSnapshotCount = count;
          return 0;
        }}},
      {"--vu-bench", One([](S v, HostOptions& o) { o.vuBenchFile = v; })},
      {"--vu-record", One([](S v, HostOptions& o) { o.vuRecordFile = v; })},
      {"--real-time-from",
       {1,
        [](const std::vector<std::string>& v, HostOptions& o, OptionActions& a) {
          o.realTimeFromFrame = ReadNumber<uint64_t>(v[0]);
          // Called while the line is still being read: options further to the right are not in
          // HostOptions yet.
          a.SetRealTimeFrom(o.realTimeFromFrame);
          return 0;
        }}},
      {"--until-frame", One([](S v, HostOptions& o) { o.untilFrame = ReadNumber<uint64_t>(v); })},
      {"--frame-times", One([](S v, HostOptions& o) { o.frameTimes = ReadNumber<uint32_t>(v); })},
      {"--audio-wav", One([](S v, HostOptions& o) { o.wavCaptureFile = v; })},
      {"--setting", One([](S v, HostOptions& o) { o.runSettings.push_back(v); })},
      {"--setting-at", OneAction(ReadSettingAt)},
      {"--press", One([](S v, HostOptions& o) { ReadPadPress(v, &o); })},
      {"--key", OneAction(ReadKey)},
      {"--mouse", OneAction([](S v, OptionActions& a) {
         if (!a.ScheduleMouse(v)) {
           std::fprintf(stderr, "--mouse %s: FRAME:X,Y[,L|R|U|D]\n", v.c_str());
         }
       })},
      {"--fast-until", OneAction(ReadFastUntil)},
      {"--record-input", One([](S v, HostOptions& o) { o.inputRecordingFile = v; })},
      {"--replay-input", One([](S v, HostOptions& o) { o.inputReplayFile = v; })},
      {"--gs-replay",
       {2,
        [](const std::vector<std::string>& v, HostOptions&,
           OptionActions& a) { return a.RunGsReplay(v[0], v[1]); },
        true}},
  };
  return options;
}

ParseResult Unknown(const char* argument) {
  std::fprintf(stderr, "unknown option %s\n", argument);
  return {false, 64};
}

// A known option at the end of the line: the option is right, its value was left out.
ParseResult MissingValue(const char* argument, int count) {
  if (count == 1) {
    std::fprintf(stderr, "option %s needs a value\n", argument);
  } else {
    std::fprintf(stderr, "option %s needs %d values\n", argument, count);
  }
  // The third member tells this case apart from an unknown option, which ends with the same exit
  // code.
  return {false, 64, true};
}

}  // namespace

// Argument 0 is skipped. When an option fails, what the earlier ones stored stays in *options, so
// the caller has to look at the result before using them.
ParseResult ParseHostOptions(int argc, char** argv, OptionActions& actions, HostOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (const auto flag = Flags().find(argument); flag != Flags().end()) {
      flag->second(*options);
      continue;
    }
    const auto valueOption = ValueOptions().find(argument);
    if (valueOption == ValueOptions().end()) {
      // "-x" has one dash only and so becomes the executable path, as does any other plain word; a
      // later one replaces an earlier one.
      if (argument.size() >= 2 && argument.substr(0, 2) == "--") return Unknown(argv[i]);
      options->executablePath = argv[i];
      continue;
    }
    const ValueOption& option = valueOption->second;
    // The last value sits at i + count, which must lie below argc: for "prog --disc", 1 + 1 >= 2
    // reports the missing value. Values are not compared with option names, so "--disc --gpu"
    // makes "--gpu" the disc path.
    if (i + option.count >= argc) return MissingValue(argv[i], option.count);
    const std::vector<std::string> values(argv + i + 1, argv + i + 1 + option.count);
    try {
      const int result = option.apply(values, *options, actions);
      // The action's result becomes the exit code, and the rest of the line is not read.
      if (option.endsReading) return {false, result};
    } catch (const UnreadableNumber& bad) {
      std::fprintf(stderr, "unknown option %s (not a number: %s)\n", argv[i], bad.text.c_str());
      return {false, 64};
    }
    // Steps over the values; the loop's own increment then steps over the option.
    i += option.count;
  }
  return {true, 0};
}

// FrontEndArguments passes --timeout along with --launcher, so such a line takes the first return.
// The player's limit applies to a launcher start whose line has no --timeout.
int32_t RunTimeLimit(const HostOptions& options, bool startedFromLauncher) {
  if (options.timeLimitGiven || !startedFromLauncher) return options.timeLimitSeconds;
  return kPlayerTimeLimitSeconds;
}

}  // namespace ps2host
