#include "disc/cue_sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "disc/disc_image.h"
#include "tests/support/disc_test_support.h"

namespace {

TEST(CueSheet, FileLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"FILE \"My Game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n", "My Game.bin"},
      {"  \tfile \"My Game.bin\" BINARY\n", "My Game.bin"},
      {"FILE game.bin BINARY\n", "game.bin"},
      {"FILE game.bin\tBINARY\n", "game.bin"},
      {"FILE   \"unclosed name.bin\n", "unclosed name.bin"},
      {"FILE\tgame.bin BINARY\n", ""},  // a tab after the keyword is no FILE line
      {"REM FILE x.bin\nTRACK 01 MODE1/2352\n", ""},
      {"FILE first.bin BINARY\nFILE second.bin BINARY\n", "first.bin"},
      {"\r\r\nFILE a.bin", "a.bin"},
      {"FILE ", ""},
      {"FIL", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(ps2host::CueFileName(text), name) << text;
}

TEST(CueSheet, TrackPathsStayInTheCueFolder) {
  const struct {
    const char* cue;
    const char* name;
    const char* path;
  } cases[] = {
      {"/games/disc.cue", "disc.bin", "/games/disc.bin"},
      {"C:\\games\\disc.cue", "disc.bin", "C:\\games\\disc.bin"},
      {"disc.cue", "disc.bin", "disc.bin"},
      {"/games/disc.cue", "tracks/./one.bin", "/games/tracks/one.bin"},
      {"/games/disc.cue", "tracks/../one.bin", "/games/one.bin"},
      {"/games/disc.cue", "../secret.bin", ""},
      {"/games/disc.cue", "tracks\\..\\..\\secret.bin", ""},
      // Absolute names are read from the cue's folder too: the folder followed by the name.
      {"/games/disc.cue", "/elsewhere/disc.bin", "/games/elsewhere/disc.bin"},
      {"/games/disc.cue", "D:\\dumps\\disc.bin", "/games/D:/dumps/disc.bin"},
      {"C:\\games\\disc.cue", "\\disc.bin", "C:\\games\\disc.bin"},
      {"disc.cue", "/etc/disc.bin", "etc/disc.bin"},
      {"/games/disc.cue", "", ""},
      {"/games/disc.cue", ".", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ps2host::CueTrackPath(c.cue, c.name), c.path) << c.cue << " + " << c.name;
  }
}

TEST(CueSheet, OpenDecidesByExtensionOnly) {
  const std::string dir = ::testing::TempDir();
  // A plain image whose name ends in ".CUE" in another case is still read as a cue sheet.
  ks2test::WriteWholeFile(dir + "x.Cue", "FILE \"x track.iso\" BINARY\n");
  ks2test::WriteWholeFile(dir + "x track.iso", std::string(4096, 'z'));
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(dir + "x.Cue"));
  EXPECT_EQ(disc.SectorCount(), 2u);
  // A tab after FILE: no track, no image.
  ks2test::WriteWholeFile(dir + "tab.cue", "FILE\t\"x track.iso\" BINARY\n");
  EXPECT_FALSE(disc.Open(dir + "tab.cue"));
  // Escaping the folder is refused.
  ks2test::WriteWholeFile(dir + "escape.cue", "FILE \"../x track.iso\" BINARY\n");
  EXPECT_FALSE(disc.Open(dir + "escape.cue"));
  // An absolute name is looked for in the cue's folder, never where it points.
  ks2test::WriteWholeFile(dir + "absolute.cue", "FILE \"" + dir + "x track.iso\" BINARY\n");
  EXPECT_FALSE(disc.Open(dir + "absolute.cue"));
}

TEST(CueSheet, ShortPathsAreNeverCueSheets) {
  // ".cue" alone (four characters) is opened as a plain image file.
  ps2host::DiscImage disc;
  EXPECT_FALSE(disc.Open(".cue"));
  EXPECT_NE(disc.LastError().find("cannot open .cue"), std::string::npos) << disc.LastError();
}

}  // namespace

// A cue sheet is a few lines: one past the bound is refused unread (a giant or a link to a device
// would otherwise be read whole), one at the bound is still a cue sheet.
TEST(CueSheet, ReadsOnlyRegularFilesWithinTheBound) {
  const std::string dir = ::testing::TempDir();
  ks2test::WriteWholeFile(dir + "bound track.iso", std::string(4096, 'z'));
  const std::string line = "FILE \"bound track.iso\" BINARY\n";
  const struct {
    const char* name;
    uint64_t size;
    bool read;
  } cases[] = {
      {"at_bound.cue", ps2host::kMaxCueSheetBytes, true},
      {"past_bound.cue", ps2host::kMaxCueSheetBytes + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = line;
    text.resize(c.size, '\n');
    ks2test::WriteWholeFile(dir + c.name, text);
    std::string refusal;
    const std::string track = ps2host::ReadCueTrackPath(dir + c.name, &refusal);
    EXPECT_EQ(track, c.read ? dir + "bound track.iso" : "");
    EXPECT_EQ(refusal.empty(), c.read) << refusal;
    ps2host::DiscImage disc;
    EXPECT_EQ(disc.Open(dir + c.name), c.read) << disc.LastError();
  }
  std::string refusal;
  EXPECT_EQ(ps2host::ReadCueTrackPath("/dev/zero", &refusal), "");
  EXPECT_EQ(refusal, "not a regular file");
}
