/*
 * Turns text into scripted pad presses, keys, mouse entries and recordings, then checks what the
 * pad code makes of them frame by frame. The parsers append to the shared ThePadInputScripts() and
 * TheMouseScript(), and the tests read those lists directly or move PadFrameCounter and ask
 * KeyDown or ScriptedMouse. RecordingFileTest adds the round trip: a run is written to a text
 * file, the file is replayed or edited with awk, and the resulting reports are compared as hex.
 * The script state outlives a single parse or run, so loops clear the list they look at, and a
 * replay starts with Reset().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/iop_services/pad_test_support.h"
#include "tests/support/disc_test_support.h"

namespace ps2host::testing {
namespace {

// Guest address passed as the fifth word of the request with which RecordRun opens the port.
constexpr uint32_t kArea = 0x00300000;

// One spelling and its outcome. In refused rows code and controller are fillers that the loop does
// not compare.
struct ButtonCase {
  const char* text;
  bool accepted;
  uint32_t code;
  uint32_t controller;
};

// A prefix is "pad", a controller number from 1 to 65535, and a colon. Text after the digits is
// passed over, so "pad12x:cross" is controller 12, while 0, 65536, a missing number and one too
// long for the type are refused. Stick directions such as ls_up parse alone but not behind a
// prefix, and names are case sensitive. Without a prefix the controller is 0.
TEST_F(PadTest, PadButtonNamesAndControllerPrefixes) {
  const ButtonCase cases[] = {
      {"select", true, 0, 0},
      {"square", true, 15, 0},
      {"l2", true, 8, 0},
      {"rs_right", true, 16, 0},
      {"ls_up", true, 23, 0},
      {"pad2:circle", true, 13, 2},
      {"pad65535:r1", true, 11, 65535},
      {"pad12x:cross", true, 14, 12},
      {"pad2:ls_up", false, 0, 0},
      {"pad0:cross", false, 0, 0},
      {"pad:cross", false, 0, 0},
      {"pad65536:cross", false, 0, 0},
      {"pad99999999999999999999:cross", false, 0, 0},
      {"pad", false, 0, 0},
      {"Cross", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const ButtonCase& c : cases) {
    // Emptied per case so that the size check below tells whether this very parse added an entry.
    ThePadInputScripts().presses.clear();
    EXPECT_EQ(ParsePadButton(c.text, 100, 105, 255), c.accepted) << c.text;
    // An ASSERT, because presses[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(ThePadInputScripts().presses.size(), c.accepted ? 1u : 0u) << c.text;
    if (!c.accepted) continue;
    const PressScriptEntry& entry = ThePadInputScripts().presses[0];
    EXPECT_EQ(entry.code, c.code) << c.text;
    EXPECT_EQ(entry.controller, c.controller) << c.text;
    EXPECT_EQ(entry.firstFrame, 100u);
    EXPECT_EQ(entry.lastFrame, 105u);
  }
}

// A single letter gives the code of its capital, so "a" and "A" are both 65, and a digit gives its
// character code ("7" is 55). Hexadecimal needs the 0x or 0X prefix and a value from 1 to 0xFE.
// Words such as "enter" match in lower case only.
TEST_F(PadTest, KeyNamesBecomeVirtualKeys) {
  struct KeyCase {
    const char* text;
    uint32_t code;  // 0 = refused
  };
  const KeyCase cases[] = {{"a", 65},
                           {"A", 65},
                           {"z", 90},
                           {"7", 55},
                           {"0x70", 112},
                           {"0X1b", 27},
                           {"enter", 13},
                           {"lctrl", 162},
                           {"escape", 27},
                           {"f1", 0},
                           {"0x", 0},
                           {"0x0", 0},
                           {"0xFF", 0},
                           {"0xFE", 254},
                           {"Enter", 0},
                           {"%", 0},
                           {"0x99999999999999999999", 0}};
  for (const KeyCase& c : cases) {
    ThePadInputScripts().keys.clear();
    EXPECT_EQ(ParseKeyName(c.text, 5, 10), c.code != 0) << c.text;
    // A refused name must also leave the list empty: a stray entry would switch KeyDown away from
    // the display's keys.
    if (c.code == 0) {
      EXPECT_TRUE(ThePadInputScripts().keys.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(ThePadInputScripts().keys.size(), 1u);
    EXPECT_EQ(ThePadInputScripts().keys[0].virtualKey, c.code) << c.text;
  }
}

// One scripted entry is enough to shut out the display's keys, even on frames where the entry
// itself is not held. 'X' therefore reads as up on frames 4 and 11, when 'A' is up as well.
TEST_F(PadTest, ScriptedKeysReplaceTheKeyboard) {
  PadDisplay display;
  display.keys = {'X'};
  SetDisplayForTests(&display);
  EXPECT_TRUE(KeyDown('X')) << "no entries: the display's keys";
  ASSERT_TRUE(ParseKeyName("a", 5, 10));
  // Frames on both sides of the two ends: the range 5 to 10 includes 5 and 10, and excludes 4 and
  // 11.
  for (uint64_t frame : {4u, 5u, 10u, 11u}) {
    PadFrameCounter = frame;
    EXPECT_EQ(KeyDown('A'), frame >= 5 && frame <= 10) << frame;
    EXPECT_FALSE(KeyDown('X')) << "the real keyboard is not read";
  }
}

// An entry is a frame, a colon, x and y, and optionally a letter. The place holds until a later
// entry replaces it, whereas a click, a wheel step and the moved flag last for the entry's own
// frame.
TEST_F(PadTest, ScriptedMouseHoldsPlacesAndClicksOnItsFrame) {
  ps2gpu::MouseState mouse;
  mouse.x = 7;
  EXPECT_FALSE(ScriptedMouse(&mouse));
  EXPECT_EQ(mouse.x, 7) << "untouched without entries";
  EXPECT_FALSE(ParseMouseOption("30:0.5"));
  EXPECT_FALSE(ParseMouseOption("x:0.5,0.5"));
  EXPECT_FALSE(ParseMouseOption(""));
  // Entries are given out of frame order on purpose: frame 20 must still find the place set for
  // frame 10, although that entry is parsed after the first one for frame 30.
  EXPECT_TRUE(ParseMouseOption("30:0.5,0.5,L"));
  EXPECT_TRUE(ParseMouseOption("10:0.1,0.1"));
  EXPECT_TRUE(ParseMouseOption("30:0.5,0.5,U"));
  EXPECT_TRUE(ParseMouseOption("40:0.25,0.75,Q"));  // an unknown letter is no event
  EXPECT_TRUE(ParseMouseOption("99999999999999999999:1,1,D"));
  // A frame number too large for 64 bits is held at the maximum, so the entry lies beyond the
  // frames tried below.
  EXPECT_EQ(TheMouseScript().back().frame, UINT64_MAX);

  // What ScriptedMouse should fill in at a frame. valid and moved are 0 or 1 to match the
  // converted booleans; buttons is compared with mouse.held.
  struct Expect {
    uint64_t frame;
    uint8_t valid;
    float x, y;
    uint8_t buttons;
    float wheel;
    uint8_t moved;
  };
  // At frame 5 no entry has been reached, so the place is not valid. Frame 20 keeps the place from
  // frame 10 without counting as a move. Frame 30 has two entries, L giving button 1 and U giving
  // wheel 1, and both take effect. At 31 only the place remains. Frame 40 moves, but its letter Q
  // adds nothing.
  const Expect expects[] = {{5, 0, 0, 0, 0, 0, 0},
                            {20, 1, 0.1f, 0.1f, 0, 0, 0},
                            {30, 1, 0.5f, 0.5f, 1, 1, 1},
                            {31, 1, 0.5f, 0.5f, 0, 0, 0},
                            {40, 1, 0.25f, 0.75f, 0, 0, 1}};
  for (const Expect& e : expects) {
    PadFrameCounter = e.frame;
    // Once there are entries the call answers true, even at frame 5, where the state it fills in
    // is marked not valid.
    ASSERT_TRUE(ScriptedMouse(&mouse));
    EXPECT_EQ(mouse.valid ? 1 : 0, e.valid) << e.frame;
    EXPECT_FLOAT_EQ(mouse.x, e.x) << e.frame;
    EXPECT_FLOAT_EQ(mouse.y, e.y) << e.frame;
    EXPECT_EQ(mouse.held, e.buttons) << e.frame;
    EXPECT_FLOAT_EQ(mouse.wheel, e.wheel) << e.frame;
    EXPECT_EQ(mouse.moved ? 1 : 0, e.moved) << e.frame;
  }
}

class RecordingFileTest : public PadTest {
 protected:
  std::string File(const std::string& name) {
    return std::string(std::getenv("TEST_TMPDIR")) + name;
  }

  // Runs frames of a title that opened port 0, slot 0, with the given presses, into a recording.
  void RecordRun(const std::string& path, uint64_t frames) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
    ThePadInputScripts().recordingOutput = std::fopen(path.c_str(), "w");
    ASSERT_NE(ThePadInputScripts().recordingOutput, nullptr);
    PadmanServer(0, ps2host::testing::Words({1, 0, 0, 0, kArea}));
    for (uint64_t i = 0; i < frames; ++i) UpdatePadAreas();
    // Closing flushes the text, so the file is complete before it is compared or replayed. The
    // pointer is then cleared so that no later frame finds the closed stream.
    std::fclose(ThePadInputScripts().recordingOutput);
    ThePadInputScripts().recordingOutput = nullptr;
  }

  // awk's own output for a program over a file, written to another file.
  void Awk(const std::string& program, const std::string& in, const std::string& out) {
    platform::SpawnOptions options;
    options.captureOutput = true;
    auto child = platform::SpawnProcess({"awk", program, in}, options);
    ASSERT_NE(child, nullptr) << "awk";
    std::string text;
    // The output is read before the wait: a child that fills its pipe would otherwise block while
    // the parent waits for it to end.
    child->ReadOutput(&text);
    int code = -1;
    child->Wait(-1, &code);
    ASSERT_EQ(code, 0);
    ks2test::WriteWholeFile(out, text);
  }

  std::vector<PadReport> Replay(const std::string& path, uint64_t frames) {
    // Drops the scripts and frame count of the run before, so reports[i] belongs to frame i + 1:
    // reports[98] is frame 99.
    Reset();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(LoadInputRecording(path)) << path;
    std::vector<PadReport> reports;
    for (uint64_t i = 0; i < frames; ++i) reports.push_back(NextReport());
    return reports;
  }
};

// Recording a replay must reproduce the file byte for byte. The extra circle press would show up
// in nearly every line of the second file if presses were still mixed in.
TEST_F(RecordingFileTest, ReplayWhileRecordingGivesTheSameFile) {
  const std::string first = File("first.txt");
  const std::string second = File("second.txt");
  // Three presses that overlap: frame 15 has cross and the stick, frame 18 has l2 at pressure 90
  // as well.
  ASSERT_TRUE(ParsePadButton("cross", 10, 20, 255));
  ASSERT_TRUE(ParsePadButton("ls_left", 15, 20, 255));
  ASSERT_TRUE(ParsePadButton("l2", 18, 25, 90));
  RecordRun(first, 40);
  Reset();
  ASSERT_TRUE(LoadInputRecording(first));
  ASSERT_TRUE(ParsePadButton("circle", 1, 40, 255));  // replaced by the recording
  RecordRun(second, 40);

  platform::SpawnOptions options;
  options.captureOutput = true;
  auto diff = platform::SpawnProcess({"diff", first, second}, options);
  ASSERT_NE(diff, nullptr);
  std::string output;
  diff->ReadOutput(&output);
  int code = -1;
  diff->Wait(-1, &code);
  EXPECT_EQ(code, 0) << output;
  const std::string text = ks2test::ReadText(first);
  // A line is the frame number in decimal and 18 hexadecimal bytes: two of buttons, where a
  // cleared bit means pressed, four of sticks centred at 80, and twelve of pressures. Frame 1
  // comes before the first press and is neutral.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "1 FF FF 80 80 80 80 00 00 00 00 00 00 00 00 00 00 00 00");
  // Cross is code 14, so bit 6 of the second button byte is cleared and FF becomes BF; ls_left
  // puts the third stick byte at 00, and cross has full pressure FF.
  EXPECT_NE(text.find("\n15 FF BF 80 80 00 80 00 00 00 00 00 00 FF 00 00 00 00 00\n"),
            std::string::npos)
      << text;
  // l2 is code 8 and clears bit 0 of the same byte, so BF becomes BE, and its pressure 90 is
  // written as 5A.
  EXPECT_NE(text.find("\n18 FF BE 80 80 00 80 00 00 00 00 00 00 FF 00 00 00 5A 00\n"),
            std::string::npos)
      << text;
}

TEST_F(RecordingFileTest, HandEditedFiles) {
  const std::string base = File("base.txt");
  ks2test::WriteWholeFile(base,
                          "100 FF BF 80 80 80 80 00 00 00 00 00 00 FF 00 00 00 00 00\n"
                          "200 FF FF 80 80 80 80 00 00 00 00 00 00 00 00 00 00 00 00\n");
  // The report that the line for frame 100 stands for: bit 14 clear for cross, sticks centred, and
  // byte 12 (two button bytes, four stick bytes, then the seventh pressure) at FF.
  const PadReport cross = Report(0xBFFF, {0x80, 0x80, 0x80, 0x80}, {{12, 0xFF}});

  // A line cut to 17 hexadecimal fields is skipped: the pad stays neutral until frame 200.
  const std::string cut = File("cut.txt");
  // Setting NF to 18 keeps the frame number and 17 bytes, so awk drops the last pressure of the
  // first line.
  Awk("NR == 1 { NF = 18 } { print }", base, cut);
  std::vector<PadReport> reports = Replay(cut, 200);
  EXPECT_EQ(Hex(reports[150]), Hex(PadReport::Neutral()));
  EXPECT_EQ(ThePadInputScripts().recorded.size(), 1u);

  // "1FF" keeps its low byte; "0x" prefixes are read as strtoul reads them.
  const std::string wide = File("wide.txt");
  // Both edits reduce to the bytes FF and BF, so the edited line must give the same report as the
  // untouched one.
  Awk("NR == 1 { $2 = \"1FF\"; $3 = \"0xBF\" } { print }", base, wide);
  reports = Replay(wide, 150);
  EXPECT_EQ(Hex(reports[98]), Hex(PadReport::Neutral())) << "frame 99";
  EXPECT_EQ(Hex(reports[99]), Hex(cross)) << "frame 100";

  // Frames out of order: the cursor never goes back, so the later line shadows the earlier.
  const std::string swapped = File("swapped.txt");
  // Prints the line for frame 200 ahead of the line for frame 100.
  Awk("{ line[NR] = $0 } END { print line[2]; print line[1] }", base, swapped);
  reports = Replay(swapped, 250);
  // At frame 150 the replay still waits at the line for 200 and does not look behind it, so the
  // pad is neutral although the line for 100 is due.
  EXPECT_EQ(Hex(reports[149]), Hex(PadReport::Neutral()));
  EXPECT_EQ(Hex(reports[249]), Hex(cross)) << "both lines passed by frame 250: the last one holds";

  // An empty file opens but yields nothing; the pad is neutral all run, the flag set.
  const std::string empty = File("empty.txt");
  ks2test::WriteWholeFile(empty, "");
  Reset();
  EXPECT_FALSE(LoadInputRecording(empty));
  EXPECT_TRUE(ThePadInputScripts().recordingLoaded);
  // A press of code 14 covering frame 1. It must have no effect, because the loaded flag alone
  // puts the recording in charge.
  ThePadInputScripts().presses.push_back({14, 1, 9, 255, 0});
  EXPECT_EQ(Hex(NextReport()), Hex(PadReport::Neutral()));

  Reset();
  EXPECT_FALSE(LoadInputRecording(File("missing.txt")));
  EXPECT_FALSE(ThePadInputScripts().recordingLoaded) << "a missing file changes nothing";

  // A FIFO would hold the run before it starts and a device would never end: neither is read.
  const std::string fifo = File("recording.fifo");
  // mkfifo fails on an existing path, so one left by an earlier run is removed first.
  std::remove(fifo.c_str());
  auto mkfifo = platform::SpawnProcess({"mkfifo", fifo}, {});
  int code = -1;
  ASSERT_TRUE(mkfifo && mkfifo->Wait(-1, &code) && code == 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    Reset();
    EXPECT_FALSE(LoadInputRecording(path)) << path;
    EXPECT_FALSE(ThePadInputScripts().recordingLoaded) << path;
  }
  std::remove(fifo.c_str());
}

TEST_F(RecordingFileTest, LongLinesAreReadInPieces) {
  // 255 blanks and then a whole line: the blanks are a piece without fields, the rest a line.
  const std::string path = File("long.txt");
  // The reader takes 255 characters at a time. The blanks fill the first piece exactly, and the
  // remaining 116 characters, newline included, fit in the second.
  ks2test::WriteWholeFile(path, std::string(255, ' ') + "7 FF BF 80 80 80 80" +
                                    std::string(60, ' ') +
                                    " 00 00 00 00 00 00 FF 00 00 00 00 00\n");
  Reset();
  ASSERT_TRUE(LoadInputRecording(path));
  ASSERT_EQ(ThePadInputScripts().recorded.size(), 1u);
  EXPECT_EQ(ThePadInputScripts().recorded[0].frame, 7u);
  // A line cut inside its fields is skipped; what follows the cut is read as a line of its own.
  const std::string longer = File("longer.txt");
  // The first piece is "9 FF BF" and 248 blanks, three fields and so no full line. The next piece
  // starts with the remaining 52 blanks and holds the complete line for frame 12.
  ks2test::WriteWholeFile(longer, "9 FF BF" + std::string(300, ' ') +
                                      "12 FF BF 80 80 80 80 00 00 00 00 00 00 FF 00 00 00 00 00\n");
  Reset();
  ASSERT_TRUE(LoadInputRecording(longer));
  ASSERT_EQ(ThePadInputScripts().recorded.size(), 1u);
  EXPECT_EQ(ThePadInputScripts().recorded[0].frame, 12u);
}

}  // namespace
}  // namespace ps2host::testing
