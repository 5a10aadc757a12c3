/*
 * Checks how a file dialog is asked for through an external program, and what its answer, its exit
 * code or its absence means to the caller. Most tests put scripts named zenity and kdialog on a
 * replaced PATH, open the dialog, and compare the arguments the scripts recorded with exact
 * expected texts. Others install an override in place of the dialog or take the display away.
 * Environment and standard error are process-wide, so each run changes them only for its own
 * scope.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/platform/scoped_environment.h"

namespace {

namespace platform = ps2host::platform;
namespace fs = std::filesystem;

const char kTitle[] = "Choose your \"Kestrune 2\" disc image";
const char kDescription[] = "Disc images (*.iso; *.chd; *.cue; *.bin)";
const std::vector<std::string> kPatterns = {"*.iso", "*.chd", "*.cue", "*.bin"};

TEST(FileDialogTest, OverrideAnswersInsteadOfTheDialog) {
  // Static, so that the lambda can store the request without capturing anything.
  static platform::FileDialogRequest seen;
  const auto previous = platform::SetFileDialogOverride(
      [](const platform::FileDialogRequest& request, std::string* chosen, std::string*) {
        seen = request;
        *chosen = "/discs/kestrune 2.iso";
        return true;
      });
  std::string chosen;
  EXPECT_TRUE(platform::OpenFileDialog(kTitle, kDescription, kPatterns, &chosen));
  EXPECT_EQ("/discs/kestrune 2.iso", chosen);
  EXPECT_EQ(kTitle, seen.title);
  EXPECT_EQ(kDescription, seen.filterDescription);
  EXPECT_EQ(kPatterns, seen.patterns);
  // The override outlives the test unless it is put back, and later tests in the same process need
  // the real path through the tools.
  platform::SetFileDialogOverride(previous);
}

// A folder on PATH holding stand-in dialog programs, each a script that records its arguments
// (one per line, in "<name>.args") and then answers as told. The folder lies in this process's
// own temporary folder: the cases run as parallel processes, each counting from 0.
class FakeTools {
 public:
  // The counter keeps several instances within one process apart, as in tests that make a new set
  // of tools for each case.
  FakeTools() : folder_(fs::path(testing::TempDir()) / ("dialog_" + std::to_string(counter_++))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~FakeTools() { fs::remove_all(folder_); }

  // The printed text goes between single quotes in the script, so it must not contain one, and any
  // line break at its end must be part of it. The script relies on shell built-ins and names its
  // shell by full path, because PATH holds nothing but this folder while it runs. Arguments are
  // recorded before the exit, so failing tools leave a record too.
  void Add(const std::string& name, const std::string& printed, int exitCode) {
    const fs::path script = folder_ / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                          << "printf '%s' '" << printed << "'\n"
                          << "exit " << exitCode << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // The record exists only once the script has started, which tells a tool that was tried from one
  // that was merely installed.
  bool Ran(const std::string& name) const { return fs::exists(folder_ / (name + ".args")); }

  std::string Arguments(const std::string& name) const {
    std::ifstream file(folder_ / (name + ".args"));
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::string Path() const { return folder_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path folder_;
};

struct DialogRun {
  bool result;
  std::string chosen;
  std::string errors;
};

// Replaces PATH as a whole so that dialog programs installed on the machine cannot be found. The
// display only has to be named, since the scripts never connect to it.
DialogRun OpenWithTools(const FakeTools& tools, const char* desktop,
                        const std::string& description = kDescription,
                        const std::vector<std::string>& patterns = kPatterns) {
  ScopedEnvironment path("PATH", tools.Path().c_str());
  ScopedEnvironment display("DISPLAY", ":99");
  ScopedEnvironment session("XDG_CURRENT_DESKTOP", desktop);
  DialogRun run;
  testing::internal::CaptureStderr();
  run.result = platform::OpenFileDialog(kTitle, description, patterns, &run.chosen);
  run.errors = testing::internal::GetCapturedStderr();
  return run;
}

// Each pattern appears in lower and upper case, so that DISC.ISO is offered as well as disc.iso.
// The quotes in the title arrive unchanged, which shows that no shell took the text apart.
const char kZenityArguments[] =
    "--file-selection\n"
    "--title=Choose your \"Kestrune 2\" disc image\n"
    "--file-filter=Disc images (*.iso; *.chd; *.cue; *.bin) | "
    "*.iso *.ISO *.chd *.CHD *.cue *.CUE *.bin *.BIN\n"
    "--file-filter=All files | *\n";

// The order within a filter is the reverse of zenity's: patterns stand before the '|' and the
// description after it.
const char kKdialogArguments[] =
    "--title\n"
    "Choose your \"Kestrune 2\" disc image\n"
    "--getopenfilename\n"
    ".\n"
    "*.iso *.ISO *.chd *.CHD *.cue *.CUE *.bin *.BIN|Disc images (*.iso; *.chd; *.cue; *.bin)\n"
    "*|All files\n";

TEST(FileDialogTest, ZenityIsStartedWithAnArgumentVectorAndItsAnswerRead) {
  FakeTools tools;
  tools.Add("zenity", "/home/me/my discs/kestrune 2 .iso\n", 0);
  const DialogRun run = OpenWithTools(tools, nullptr);
  EXPECT_TRUE(run.result) << run.errors;
  // The line break that ends the tool's output is not part of the path, while blanks within it
  // are.
  EXPECT_EQ("/home/me/my discs/kestrune 2 .iso", run.chosen);  // trailing space kept
  EXPECT_EQ(kZenityArguments, tools.Arguments("zenity"));
}

TEST(FileDialogTest, ToolOutcomes) {
  // Exit code 1 means the user cancelled, so no other tool is asked. Other failures, such as 255
  // or 3, move on to the next tool. Code 0 with nothing printed counts as no choice.
  const struct {
    const char* label;
    int zenityExit;  // -1: not installed
    int kdialogExit;
    const char* desktop;
    bool result;
    const char* chosen;
    bool zenityRan;
    bool kdialogRan;
    const char* errorPart;
  } cases[] = {
      {"cancelled in zenity", 1, 0, nullptr, false, "", true, false, ""},
      {"zenity fails, kdialog answers", 255, 0, nullptr, true, "/k.iso", true, true,
       "zenity ended with code 255"},
      {"kdialog first on KDE", 0, 0, "KDE", true, "/k.iso", false, true, ""},
      {"only kdialog", -1, 0, nullptr, true, "/k.iso", false, true, ""},
      {"both fail", 3, 3, nullptr, false, "", true, true, "no tool could show it"},
      {"neither installed", -1, -1, nullptr, false, "", false, false,
       "neither zenity nor kdialog is installed (the package zenity, or kdialog, brings one); "
       "counted as cancelled"},
      {"empty answer", 0, -1, nullptr, false, "", true, false, ""},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    if (c.zenityExit >= 0) {
      // Only the "empty answer" case prints nothing. The others print /z.iso even where it must be
      // ignored, so asking the tools in the wrong order or trusting a failed one shows up in the
      // chosen path.
      tools.Add("zenity", c.zenityExit == 0 && !c.kdialogRan ? "" : "/z.iso\n", c.zenityExit);
    }
    if (c.kdialogExit >= 0) tools.Add("kdialog", "/k.iso\n", c.kdialogExit);
    const DialogRun run = OpenWithTools(tools, c.desktop);
    EXPECT_EQ(c.result, run.result) << c.label;
    EXPECT_EQ(c.chosen, run.chosen) << c.label;
    EXPECT_EQ(c.zenityRan, tools.Ran("zenity")) << c.label;
    EXPECT_EQ(c.kdialogRan, tools.Ran("kdialog")) << c.label;
    // An empty expected part is found in any text, so those cases make no claim about the
    // messages.
    EXPECT_NE(std::string::npos, run.errors.find(c.errorPart)) << c.label << ": " << run.errors;
    if (c.kdialogRan) {
      EXPECT_EQ(kKdialogArguments, tools.Arguments("kdialog")) << c.label;
    }
  }
}

// A '|', a line break or a blank in a description or a pattern would split the filter text into
// filters or patterns of the caller's choosing: descriptions get blanks for them, patterns lose
// them, and a pattern left empty is dropped.
TEST(FileDialogTest, FilterTextsCannotAddFiltersOrPatterns) {
  // The '|', the line break and the second '|' each become one blank, which gives "Discs   * *
  // All".
  const std::string description = "Discs | *\n*|All";
  // Dropping the separators joins what they parted: "*.iso|*" becomes "*.iso*" and "*.cue *\r"
  // becomes "*.cue*". The last pattern has nothing left, so three remain.
  const std::vector<std::string> patterns = {"*.iso|*", "*.chd\n*", "*.cue *\r", "|\n "};
  for (const char* desktop : {"GNOME", "KDE"}) {
    SCOPED_TRACE(desktop);
    FakeTools tools;
    tools.Add("zenity", "/z.iso\n", 0);
    tools.Add("kdialog", "/k.iso\n", 0);
    const DialogRun run = OpenWithTools(tools, desktop, description, patterns);
    EXPECT_TRUE(run.result) << run.errors;
    if (std::string(desktop) == "GNOME") {
      EXPECT_EQ(tools.Arguments("zenity"),
                "--file-selection\n"
                "--title=Choose your \"Kestrune 2\" disc image\n"
                "--file-filter=Discs   * * All | *.iso* *.ISO* *.chd* *.CHD* *.cue* *.CUE*\n"
                "--file-filter=All files | *\n");
    } else {
      EXPECT_EQ(tools.Arguments("kdialog"),
                "--title\n"
                "Choose your \"Kestrune 2\" disc image\n"
                "--getopenfilename\n"
                ".\n"
                "*.iso* *.ISO* *.chd* *.CHD* *.cue* *.CUE*|Discs   * * All\n"
                "*|All files\n");
    }
  }
}

TEST(FileDialogTest, NoDisplayCountsAsCancelled) {
  FakeTools tools;
  // The tool is present, so the refusal can only come from the lack of a display.
  tools.Add("zenity", "/z.iso\n", 0);
  ScopedEnvironment path("PATH", tools.Path().c_str());
  ScopedEnvironment display("DISPLAY", nullptr);
  ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
  // A marker value shows that a dialog that was not shown leaves the caller's string alone.
  std::string chosen = "before";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::OpenFileDialog(kTitle, kDescription, kPatterns, &chosen));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ("before", chosen);
  EXPECT_FALSE(tools.Ran("zenity"));
  EXPECT_NE(std::string::npos, errors.find("no display; counted as cancelled")) << errors;

  // A caller that takes the reason tells it itself: it can tell "cannot ask" from "cancelled".
  std::string unavailable;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::OpenFileDialog(kTitle, kDescription, kPatterns, &chosen, &unavailable));
  // With a place for the reason, nothing goes to standard error, so the user is not told twice.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("no display", unavailable);
}

}  // namespace
