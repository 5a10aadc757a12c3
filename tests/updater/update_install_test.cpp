// Installing an update: the package check, the replacement that never leaves a mixed folder, the
// child runner, and both front ends' installs against the loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/support/test_dirs.h"
#include "tests/updater/https_fixture.h"
#include "updater/child_runner.h"
#include "updater/file_replacement.h"
#include "updater/launcher_install.h"
#include "updater/text_functions.h"
#include "updater/update_check.h"
#include "updater/update_package.h"

namespace ks2::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::HttpsServer;
using ::testing::Not;

// Drives an update from a zip package to the started program with real files, child processes and
// a loopback HTTPS server. MakePackage builds the zip, Routes serves it, and DownloadAndInstall or
// CheckForUpdate fetches, checks, unpacks and installs it. ReplaceFiles leaves .old copies and a
// journal named by kReplacementMarker; FinishReplacement plays the next start, which removes those
// copies or puts them back. Outcomes are mostly judged by comparing Snapshot results. Failure
// steps, hooks, environment variables and the button box override belong to the whole process and
// must be cleared before the next test.
const std::string kMaker =
    std::string(ks2test::SourceDir()) + "/tests/fixtures/update_packages/make_package.py";
const std::string kProbe =
    std::string(ks2test::BinaryDir()) + "/fixtures/update_probe/ks2_update_probe";
// The launcher install's child runs with this much address space: the install needs less than
// 300 MB of it, while two copies of the package's 256 MiB file alone would need 512 MB.
constexpr const char* kInstallChildAddressSpace = "450000000";

// Empties what an earlier run left but does not create the folder; Write makes it with the first
// file. Asking for the same name twice deletes what the first caller put there.
fs::path Temp(const std::string& name) {
  const fs::path path = fs::path(::testing::TempDir()) / name;
  fs::remove_all(path);
  return path;
}

fs::path MakePackage(const std::string& kind) {
  std::string file = kind;
  // Turns a kind into a plain file name: "../x" becomes pkg____x.zip. Kinds that differ only in
  // punctuation can share a name, so a package is to be used before the next one is made. The cast
  // matters because isalnum is undefined for negative char values.
  for (char& c : file) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const fs::path path = fs::path(::testing::TempDir()) / ("pkg_" + file + ".zip");
  // EXPECT rather than ASSERT, because the fatal form returns without a value and does not compile
  // in a function that returns a path.
  EXPECT_EQ(RunAndWait({"python3", kMaker, path.string(), kind}, 120000, nullptr), 0) << kind;
  return path;
}

// Makes the parent folders, replaces any earlier content, and closes the file at the end of the
// statement, so a child process started next sees all of it. Binary mode keeps line ends as given.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with non-empty
// text also proves that the file is there.
std::string Read(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Every file under a folder with its content: what "the folder is as it was" compares.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder with forward slashes. Empty folders leave no trace, and
  // the iterator does not enter linked folders, so files behind such a link are not listed.
  // Leftover .old copies and the journal are listed like other files and make two snapshots
  // differ.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).generic_string()] = Read(entry.path());
    }
  }
  return files;
}

TEST(UpdatePackageTest, TheCheckPassRefusesWhatCouldEscapeOrIsNotAFile) {
  // The kind is handed to the package maker, either as a hostile entry name or as the name of a
  // special package. The reason is matched as a part of the message, so the wording around it may
  // change.
  const struct {
    const char* kind;
    bool ok;
    const char* reason;
  } cases[] = {
      {"flat", true, ""},
      {"folder", true, ""},
      {"../x", false, "unsafe path"},
      {"a/../../x", false, "unsafe path"},
      {"/x", false, "unsafe path"},
      {"C:x", false, "unsafe path"},
      {"a\\..\\b", false, "unsafe path"},
      {"a\nnew /x", false, "unsafe path"},
      {"a\rb", false, "unsafe path"},
      {"symlink", false, "neither a file nor a folder"},
      {"duplicate", false, "twice"},
      {"many", false, "more than 65536 entries"},
  };
  for (const auto& c : cases) {
    const fs::path package = MakePackage(c.kind);
    std::string reason;
    EXPECT_EQ(CheckPackage(package, PackageLimits{}, &reason), c.ok) << c.kind << ": " << reason;
    if (!c.ok) {
      EXPECT_THAT(reason, HasSubstr(c.reason)) << c.kind;
    }
    // What bsdtar lists is what the check saw: the hostile name is there.
    std::string listing;
    RunAndWait({"bsdtar", "-tf", package.string()}, 60000, &listing);
    std::string listed = c.kind;  // bsdtar shows backslashes as folder separators
    for (char& ch : listed) ch = ch == '\\' ? '/' : ch;
    // Only kinds with .. in them are looked up in the listing. The kind a\..\b is searched for as
    // a/../b.
    if (listed.find("..") != std::string::npos) {
      EXPECT_THAT(listing, HasSubstr(listed)) << listing;
    }
  }
  // Declared sizes and entry counts past the limits, and a package cut in half.
  const fs::path flat = MakePackage("flat");
  std::string reason;
  // The limits are the number of entries, then the total of the declared bytes. Each call makes
  // one of them too small and leaves the other ample, so the reason shows which limit was hit.
  EXPECT_FALSE(CheckPackage(flat, PackageLimits{2, 1u << 20}, &reason));
  EXPECT_THAT(reason, HasSubstr("more than 2 entries"));
  EXPECT_FALSE(CheckPackage(flat, PackageLimits{100, 10}, &reason));
  EXPECT_THAT(reason, HasSubstr("more than 10 bytes"));
  const std::string bytes = Read(flat);
  const fs::path cut = fs::path(::testing::TempDir()) / "cut.zip";
  // A zip keeps its directory of entries at the end, so the first half of the file has lost it.
  // Only the refusal is checked here, not the wording.
  Write(cut, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(CheckPackage(cut, PackageLimits{}, &reason));
}

TEST(UpdatePackageTest, UnpackingKeepsModesAndFindsTheRoot) {
  const fs::path out = Temp("unpacked");
  std::string reason;
  ASSERT_TRUE(UnpackPackage(MakePackage("folder"), out, &reason)) << reason;
  // A package whose content sits in one top folder has that folder as its root, while a flat
  // package's root is the unpack folder itself. Replacing from the wrong level would put the new
  // files in a subfolder of the install.
  EXPECT_EQ(PackageRoot(out), out / "KS2-0.2");
  // Without the owner's execute bit the unpacked program could be installed but not started.
  EXPECT_NE(fs::status(out / "KS2-0.2" / "ks2").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  const fs::path flat = Temp("unpacked_flat");
  ASSERT_TRUE(UnpackPackage(MakePackage("flat"), flat, &reason)) << reason;
  EXPECT_EQ(PackageRoot(flat), flat);
  // The unpacker refuses a hostile name by itself too, writing nothing outside.
  const fs::path hostile = Temp("unpacked_hostile");
  // Unpacking goes one level down, into "in", so that ../x would land at hostile/x. Temp has just
  // emptied that place, so a file there could only come from this call.
  EXPECT_FALSE(UnpackPackage(MakePackage("../x"), hostile / "in", &reason));
  EXPECT_FALSE(fs::exists(hostile / "x"));
}

// An install folder at version 1 and a root at version 2 with the same names plus one new file.
struct Versions {
  fs::path install;
  fs::path root;
  // Content of both folders when they were made. The new root holds each name the install has, so
  // after a finished update and its clean-up the install must equal "after" exactly, with no aside
  // copy or journal left.
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

Versions MakeVersions(const std::string& name, int files) {
  Versions v{Temp(name + "_install"), Temp(name + "_root"), {}, {}};
  for (int i = 0; i < files; ++i) {
    // Files are spread over three folders: with 4 files they are sub0/file0, sub1/file1,
    // sub2/file2 and sub0/file3. Tests that name sub1/file1 therefore need at least 2 files.
    const std::string file = "sub" + std::to_string(i % 3) + "/file" + std::to_string(i);
    Write(v.install / file, "old " + std::to_string(i));
    Write(v.root / file, "new " + std::to_string(i));
  }
  Write(v.install / "ks2", "old program");
  Write(v.root / "ks2", "new program");
  Write(v.root / "added.txt", "only in the new version");
  v.before = Snapshot(v.install);
  v.after = Snapshot(v.root);
  return v;
}

bool WhollyOldOrNew(const Versions& v) {
  // The whole folder is compared at once, so a single file of the other version, a missing file or
  // one leftover copy makes both comparisons fail.
  const auto now = Snapshot(v.install);
  return now == v.before || now == v.after;
}

TEST(FileReplacementTest, SuccessLeavesAsidesThatTheNextStartRemoves) {
  Versions v = MakeVersions("replace_ok", 4);
  std::string error;
  ASSERT_TRUE(ReplaceFiles(v.root, v.install, "ks2", MessageStyle::kSentence, &error)) << error;
  EXPECT_EQ(Read(v.install / "ks2"), "new program");
  // The old content stays beside the new until the next start, which is what allows the
  // replacement to be undone.
  EXPECT_EQ(Read(v.install / "ks2.old"), "old program");
  EXPECT_EQ(Read(v.install / "sub1/file1.old"), "old 1");
  std::vector<std::string> removed;
  FinishReplacement(v.install,
                    [&](const fs::path& p) { removed.push_back(p.filename().string()); });
  EXPECT_EQ(Snapshot(v.install), v.after);
  // Four numbered files and ks2 had an old version and so an aside copy; added.txt is new and has
  // none. That makes 5 removals reported through the callback.
  EXPECT_EQ(removed.size(), 5u);
  EXPECT_FALSE(fs::exists(v.install / kReplacementMarker));
}

// Only the aside copies the journal names are removed; the player's own "*.old" files stay, at the
// top of the folder and below it, whatever start finds them.
TEST(FileReplacementTest, ThePlayersOwnOldFilesAreKept) {
  Versions v = MakeVersions("replace_keeps_old", 2);
  Write(v.install / "notes.old", "the player's notes");
  Write(v.install / "sub1" / "mine.old", "the player's too");
  std::string error;
  ASSERT_TRUE(ReplaceFiles(v.root, v.install, "ks2", MessageStyle::kSentence, &error)) << error;
  // The first start works from the journal and removes it; the second finds no journal. Neither
  // may fall back to sweeping up names that end in .old.
  for (int start = 0; start < 2; ++start) {
    FinishReplacement(v.install, {});
    EXPECT_EQ(Read(v.install / "notes.old"), "the player's notes");
    EXPECT_EQ(Read(v.install / "sub1" / "mine.old"), "the player's too");
    EXPECT_FALSE(fs::exists(v.install / "ks2.old"));
  }
}

TEST(FileReplacementTest, AFailureAtAnyStepPutsEverythingBack) {
  // Each round breaks the replacement one step later in fresh folders. The loop ends at the first
  // round that succeeds, since its step number lies past the last step; 40 is only a ceiling.
  for (int step = 1; step <= 40; ++step) {
    Versions v = MakeVersions("replace_fail_" + std::to_string(step), 6);
    FailReplacementAtStep(step);
    std::string error;
    const bool ok = ReplaceFiles(v.root, v.install, "ks2", MessageStyle::kFragment, &error);
    // Zero turns the failure off again. The setting outlives the call, and the clean-up and later
    // tests must run without it.
    FailReplacementAtStep(0);
    // The next start is played after a failure as well: by then the old files must be back, and
    // the clean-up must not disturb them or leave anything behind.
    FinishReplacement(v.install, {});
    if (ok) {
      EXPECT_EQ(Snapshot(v.install), v.after) << step;
      break;  // past the last step: nothing fails any more
    }
    EXPECT_EQ(Snapshot(v.install), v.before) << "step " << step << ": " << error;
    EXPECT_FALSE(error.empty());
  }
}

// The replacement in a child process ended at random moments: after the next start's clean-up
// the folder is wholly old or wholly new, and its program is whole.
TEST(FileReplacementTest, KilledAtRandomMomentsTheFolderIsWhollyOldOrNew) {
  std::mt19937 random(42);
  for (int round = 0; round < 12; ++round) {
    // With 120 files the replacement lasts long enough for many of the kills to land inside it.
    Versions v = MakeVersions("replace_kill_" + std::to_string(round), 120);
    auto child =
        ps2host::platform::SpawnProcess({kProbe, v.root.string(), v.install.string(), "ks2"}, {});
    ASSERT_NE(child, nullptr);
    // The delay is 0 to 39999 microseconds. The seed fixes the delays but not the step the child
    // has reached, and a kill before the first change or after the last is acceptable too, since
    // the folder is then wholly old or wholly new.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    child->Kill();
    // The child has to be gone before the clean-up reads the journal; otherwise two processes
    // could be changing the same folder at once.
    child->Wait(-1, nullptr);
    FinishReplacement(v.install, {});
    EXPECT_TRUE(WhollyOldOrNew(v)) << "round " << round;
    const std::string program = Read(v.install / "ks2");
    EXPECT_TRUE(program == "old program" || program == "new program") << program;
  }
}

// A folder of the install swapped for a link to a folder outside after the replacement opened it
// (before the file is copied in, or between the copy and the renames): the replacement goes on in
// the folder it opened, and nothing outside is written, renamed or removed, then or at the next
// start.
TEST(FileReplacementTest, AFolderSwappedForALinkMidwayLeadsNowhereOutside) {
  for (const ReplacementPoint point :
       {ReplacementPoint::kFolderOpened, ReplacementPoint::kCopiedIn}) {
    const std::string name = "replace_swap_" + std::to_string(static_cast<int>(point));
    Versions v = MakeVersions(name, 3);
    const fs::path outside = Temp(name + "_outside");
    // Bait for a replacement that goes by path again: through the link, sub1/file1 and a temporary
    // name such as file1.new would be these two files, and writing, renaming or removing either
    // shows in the snapshot.
    Write(outside / "file1", "not the install's");
    Write(outside / "file1.new", "not the install's either");
    const auto outsideBefore = Snapshot(outside);
    bool swapped = false;
    SetReplacementPointHook([&](const std::string& relative, ReplacementPoint at) {
      // Acts once, at the wanted point of this one file; the hook is called for other files and
      // points too. The real folder is renamed rather than deleted, so a replacement that holds it
      // open can go on in it.
      if (swapped || at != point || relative != "sub1/file1") return;
      fs::rename(v.install / "sub1", v.install / "sub1 moved");
      fs::create_directory_symlink(outside, v.install / "sub1");
      swapped = true;
    });
    std::string error;
    const bool ok = ReplaceFiles(v.root, v.install, "ks2", MessageStyle::kSentence, &error);
    // The hook refers to locals of this loop round, so it must be cleared before they go out of
    // scope.
    SetReplacementPointHook({});
    // Without this the test could pass with no swap made, for example if the hook were never
    // called for sub1/file1.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Snapshot(outside), outsideBefore) << "replaced: " << ok << " " << error;
    FinishReplacement(v.install, {});
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    EXPECT_TRUE(ok) << error;
    // The new content is found under the folder's new name, which shows that the work followed the
    // opened folder and not the path.
    EXPECT_EQ(Read(v.install / "sub1 moved" / "file1"), "new 1");
    EXPECT_EQ(Read(v.install / "ks2"), "new program");
  }
}

// A FIFO or a device at the journal's name is judged without waiting and never read: the start
// goes on, and the folder's files stay as they are.
TEST(FileReplacementTest, ASpecialFileAtTheJournalsNameIsNotRead) {
  const fs::path install = Temp("journal_special");
  Write(install / "ks2", "program");
  Write(install / "ks2.old", "aside");
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    const fs::path marker = install / kReplacementMarker;
    if (std::string(kind) == "fifo") {
      auto child = ps2host::platform::SpawnProcess({"mkfifo", marker.string()}, {});
      int code = -1;
      ASSERT_TRUE(child && child->Wait(-1, &code) && code == 0);
    } else {
      // Reading /dev/zero never ends, and opening a FIFO for reading normally waits for a writer,
      // so a start that simply opened the journal would hang on either one.
      fs::create_symlink("/dev/zero", marker);
    }
    ::testing::internal::CaptureStderr();
    FinishReplacement(install, {});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, HasSubstr("not read (not a regular file)"));
    // symlink_status looks at the link itself; a plain exists would follow it to /dev/zero and
    // report true even after the link is removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
    EXPECT_EQ(Read(install / "ks2"), "program");
    // With no journal to name it, ks2.old is not known to be the updater's copy, so it is neither
    // removed nor put back.
    EXPECT_EQ(Read(install / "ks2.old"), "aside");
  }
}

// What a journal line may name: a line that leads outside the folder is refused, the rest of the
// journal still runs.
TEST(FileReplacementTest, AJournalLineNamingAnythingOutsideTheFolderIsRefused) {
  const fs::path install = Temp("journal_lines_install");
  const fs::path outside = Temp("journal_lines_outside");
  // Bait for the refused lines: the names themselves and the same names with the endings .new,
  // .new.tmp and .old, so that acting on a line in any of these forms would change the snapshot.
  for (const char* name : {"victim", "v.new", "v.new.tmp", "x", "x.old"}) {
    Write(outside / name, std::string("outside ") + name);
  }
  Write(install / "sub" / "keep.txt", "new");
  Write(install / "sub" / "keep.txt.old", "old");
  Write(install / "added.txt", "new file");
  // A "new" line undoes a file the update added, by removing it; an "old" line puts the .old copy
  // back. Outside files are named by absolute path, by ../ and by climbing out through sub, and
  // "gone" is not a known word. The last two lines are valid and stand behind the refused ones, so
  // they take effect only if a refusal does not end the run.
  Write(install / kReplacementMarker,
        "replacing\n"
        "new " +
            (outside / "victim").string() +
            "\n"
            "new " +
            (outside / "v").string() +
            "\n"
            "old " +
            (outside / "x").string() +
            "\n"
            "new ../" +
            outside.filename().string() +
            "/victim\n"
            "old sub/../../" +
            outside.filename().string() +
            "/x\n"
            "gone sub/keep.txt\n"
            "old sub/keep.txt\n"
            "new added.txt\n");
  const auto before = Snapshot(outside);
  ::testing::internal::CaptureStderr();
  FinishReplacement(install, {});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Snapshot(outside), before);
  // The copy keep.txt.old has been put back over the new content.
  EXPECT_EQ(Read(install / "sub" / "keep.txt"), "old");
  EXPECT_FALSE(fs::exists(install / "added.txt"));
  EXPECT_THAT(printed, HasSubstr("refused the line \"new " + (outside / "victim").string()));
  EXPECT_THAT(printed, HasSubstr("refused the line \"gone sub/keep.txt\""));
}

// Install folders an update must leave alone in parts: the player's data, links the player made,
// a folder where the package has a file, and roots whose names would forge journal lines. Each
// replacement is ended by strace at its N-th rename, for every N, and the next start's clean-up
// runs: nothing outside the install folder changes and the player's data stays as it was.
struct HostileCase {
  std::string name;
  Versions v;
  fs::path outside;
  std::vector<std::string> kept;  // paths in the install folder that must stay as they were
};

HostileCase MakeHostile(const std::string& kind, int round) {
  // The round number is part of the folder names, so each kill starts from folders that no earlier
  // kill has touched.
  HostileCase c{kind,
                MakeVersions("hostile_" + kind + "_" + std::to_string(round), 2),
                Temp("hostile_outside_" + kind + "_" + std::to_string(round)),
                {}};
  Versions& v = c.v;
  Write(c.outside / "victim.txt", "outside the install folder");
  fs::create_directories(c.outside / "folder");
  Write(c.outside / "folder" / "old.txt", "outside too");
  if (kind == "journal-lines") {
    // The folder "a\nnew " and below it the outside file's own path: the entry's relative name
    // reads "a\nnew /...victim.txt", a second journal line naming an absolute path.
    Write(v.root / "a\nnew " / (c.outside / "victim.txt").relative_path(), "hostile");
  } else if (kind == "journal-named") {
    // A package file with the journal's own name would, once laid down, be read as a journal at
    // the next start and name the outside file.
    Write(v.root / kReplacementMarker,
          "replacing\nnew " + (c.outside / "victim.txt").string() + "\n");
  } else if (kind == "player-data") {
    for (const char* name : {"pc_settings.ini", "memcard/KS2TEST/SAVE.DAT",
                             "captures/shot/frame.bmp", "crash reports/r.zip", "texture pack/a.png",
                             "gpu_pipeline_cache.bin", "gpu_pipelines.txt"}) {
      Write(v.install / name, std::string("the player's ") + name);
      c.kept.push_back(name);
    }
    // The package has a plain file called memcard where the player has a folder, so this also
    // covers a file that would push a whole folder aside.
    for (const char* name :
         {"pc_settings.ini", "memcard", "captures/shot/frame.bmp", "crash reports/r.zip",
          "texture pack/a.png", "gpu_pipeline_cache.bin", "gpu_pipelines.txt"}) {
      Write(v.root / name, std::string("the package's ") + name);
    }
  } else if (kind == "linked-folder") {
    // The install's data folder is a link to the outside folder. Following it would create new.txt
    // there and replace old.txt, which exists there already.
    fs::create_directory_symlink(c.outside / "folder", v.install / "data");
    Write(v.root / "data" / "new.txt", "new data");
    Write(v.root / "data" / "old.txt", "new data");
  } else if (kind == "file-over-folder") {
    Write(v.install / "docs" / "manual.txt", "the folder's file");
    Write(v.root / "docs", "a file where the folder is");
    c.kept.push_back("docs/manual.txt");
  }
  // Taken again because the kinds above added files after MakeVersions had made its snapshots.
  v.before = Snapshot(v.install);
  v.after = Snapshot(v.root);
  return c;
}

TEST(FileReplacementTest, KilledAtEachRenameNothingOutsideNorOfThePlayersChanges) {
  for (const char* kind :
       {"journal-lines", "journal-named", "player-data", "linked-folder", "file-over-folder"}) {
    // Each round lets one more rename through: at 3 the first two happen and the child is killed
    // at the third. There is no fixed end, because the loop stops only when the probe finishes by
    // itself.
    for (int rename = 1;; ++rename) {
      ASSERT_LT(rename, 100) << kind << ": the probe never got to its end";
      HostileCase c = MakeHostile(kind, rename);
      const auto outsideBefore = Snapshot(c.outside);
      const auto installBefore = Snapshot(c.v.install);
      std::string output;
      // strace does the killing, so the probe needs no test code for it. All three rename calls
      // are traced because which one is used depends on the library and the machine; -o /dev/null
      // keeps the trace out of the captured output.
      const int code = RunAndWait(
          {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
           "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(rename), kProbe,
           c.v.root.string(), c.v.install.string(), "ks2"},
          60000, &output);
      ::testing::internal::CaptureStderr();
      FinishReplacement(c.v.install, {});
      ::testing::internal::GetCapturedStderr();
      const std::string at = std::string(kind) + " killed at rename " + std::to_string(rename);
      EXPECT_EQ(Snapshot(c.outside), outsideBefore) << at << "\n" << output;
      EXPECT_TRUE(fs::exists(c.outside / "victim.txt")) << at;
      const auto now = Snapshot(c.v.install);
      for (const std::string& kept : c.kept) {
        // A lost file is compared as "(gone)", so the failure names it instead of at() throwing.
        EXPECT_EQ(now.count(kept) ? now.at(kept) : "(gone)", installBefore.at(kept)) << at;
      }
      const std::string program = Read(c.v.install / "ks2");
      EXPECT_TRUE(program == "old program" || program == "new program") << at;
      // A killed probe gives neither 0 nor 1, so these codes mean that it ran to its end and a
      // higher number would not hit anything new.
      if (code == 0 || code == 1) {  // the probe ended by itself: every rename was tried
        // Only the player-data package can be installed, with the player's files left out. The
        // other kinds are refused, which the probe reports as 1.
        EXPECT_EQ(code, std::string(kind) == "player-data" ? 0 : 1) << at << "\n" << output;
        break;
      }
    }
  }
}

// The copy in goes in pieces: a file far larger than the memory left under an address-space
// limit is laid down whole (a copy held in memory, let alone twice, would fail).
TEST(FileReplacementTest, AFileLargerThanTheMemoryLeftIsCopiedInPieces) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  Versions v = MakeVersions("replace_large", 1);
  const fs::path big = v.root / "big.bin";
  // One byte creates the file, and resize_file then extends it with a hole that reads as zeros.
  std::ofstream(big, std::ios::binary).put('\0');
  fs::resize_file(big, uint64_t{256} << 20);  // sparse: no disk written for the source
  std::string output;
  // The shell's limit counts units of 1024 bytes, so this is about 439 MiB, too little for two
  // copies of the 256 MiB file. The first argument after the script becomes $0, here the probe,
  // and exec makes the probe's exit code the result.
  const int code = RunAndWait({"sh", "-c", "ulimit -v 450000; exec \"$0\" \"$@\"", kProbe,
                               v.root.string(), v.install.string(), "ks2"},
                              120000, &output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(fs::file_size(v.install / "big.bin"), uint64_t{256} << 20);
  EXPECT_EQ(Read(v.install / "ks2"), "new program");
  // Removed at once, as the installed copy may take its full 256 MiB on disk.
  fs::remove_all(v.install);
  fs::remove_all(v.root);
}

TEST(ChildRunnerTest, CodesTimeOutsAndOutput) {
  EXPECT_EQ(RunAndWait({"sh", "-c", "exit 2"}, 10000, nullptr), 2);
  const auto start = std::chrono::steady_clock::now();
  // A timeout gives -1, as does a program that cannot be started further down, so callers cannot
  // tell the two apart by the code alone.
  EXPECT_EQ(RunAndWait({"sleep", "200"}, 1000, nullptr), -1);
  std::string output;
  // Both output streams arrive in one text in the order they were written.
  EXPECT_EQ(RunAndWait({"sh", "-c", "echo a; echo b >&2; echo c"}, 10000, &output), 0);
  EXPECT_EQ(output, "a\nb\nc\n");
  // A child that leaves a grandchild holding its output open is still bounded.
  output.clear();
  // The shell itself ends at once, but the sleep keeps the write end of its output open. Waiting
  // for the end of the output would take 200 seconds; the limit of 1 second cuts it short, and the
  // result is -1 although the shell had exited.
  EXPECT_EQ(RunAndWait({"sh", "-c", "sleep 200 & echo started"}, 1000, &output), -1);
  // The clock has run since before the first sleep, so this covers both timeouts: about 2 seconds
  // of limits against 200 for either sleep.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
  EXPECT_EQ(RunAndWait({"/nonexistent/program"}, 1000, nullptr), -1);
}

// The loopback release list and package for version 0.2 of "ks2".
std::string Routes(const fs::path& package, const std::string& digest, bool stall = false) {
  // The listed size comes from the file that is served, so it matches the download unless a test
  // changes the release itself.
  const std::string bytes = Read(package);
  std::string hex;
  // The package goes as a latin-1 string the server encodes back byte for byte.
  (void)hex;
  std::ostringstream routes;
  // The release list is JSON held as a string inside the routes' own JSON, so its quotes are
  // escaped once more. The \\n in the notes is decoded twice and ends up as a line feed between
  // "### Faster" and "### Safer". A stall applies to the list only, not to the package.
  routes << R"({"/repos/quenlo/Vesklin/releases?per_page=20": {"body": "[{\"tag_name\":\"v0.2\",)"
         << R"(\"html_url\":\"https://dl.test:PORT/page\",\"body\":\"### Faster\\n### Safer\",)"
         << R"(\"assets\":[{\"name\":\"KS2-PC-0.2-linux-x64.zip\",)"
         << R"(\"browser_download_url\":\"https://dl.test:PORT/pkg\",)"
         << R"(\"size\":)" << bytes.size() << R"(,\"digest\":\"sha256:)" << digest << R"(\"}]}]")"
         << (stall ? R"(, "stall": 10)" : "") << "},"
         << R"("dl.test /pkg": {"file": ")" << package.string() << R"("}})";
  return routes.str();
}

std::string Digest(const fs::path& file) {
  // Hashes the file in one Update; the result is the hex text that goes into the list's digest and
  // into ReleaseInfo.
  Sha256 hash;
  const std::string bytes = Read(file);
  hash.Update(bytes.data(), bytes.size());
  return hash.FinishHex();
}

TEST(LauncherInstallTest, PhasesInOrderAndTheNewProgramStarts) {
  const fs::path package = MakePackage("flat");
  HttpsServer server(Routes(package, Digest(package)));
  const fs::path install = Temp("launcher_install");
  Write(install / "ks2", "#!/bin/sh\n");
  Write(install / "readme.txt", "version 0.1");
  // Filled by hand in place of a release check, so this test covers only what comes after one: the
  // download, its checks, the replacement and the start.
  ReleaseInfo release;
  release.version = "0.2";
  release.assetName = "KS2-PC-0.2-linux-x64.zip";
  release.downloadUrl = server.Download("/pkg");
  release.sha256 = Digest(package);
  release.size = fs::file_size(package);
  Config config{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC", install.string(), ""};
  std::vector<int> phases;
  const std::atomic<bool> cancel{false};
  const InstallResult result = DownloadAndInstall(
      config, release, cancel, [&](const Progress& p) { phases.push_back(p.phase); },
      server.Transport());
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(result.restarted);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), 1);
  EXPECT_EQ(phases.back(), 5);
  // Phases may be reported more than once, as progress within one phase does, but may never go
  // back to a lower number.
  EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end()));
  EXPECT_EQ(Read(install / "readme.txt"), "version 0.2");
  EXPECT_FALSE(fs::exists(install / "update"));
  // The new program is a process of its own and may be slower than this one; up to 100 waits of 50
  // ms give it 5 seconds to write its file.
  for (int i = 0; i < 100 && !fs::exists(install / "ks2.started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string started = Read(install / "ks2.started");
  EXPECT_THAT(started, HasSubstr("args=0\n"));
  // The canonical path is compared because the working directory is reported without links, while
  // the temp folder may be reached through one.
  EXPECT_THAT(started, HasSubstr("cwd=" + fs::canonical(install).string() + "\n"));
  // Plays the next start of the game, when the old program is no longer needed as a way back.
  StartupCleanup(config);
  EXPECT_FALSE(fs::exists(install / "ks2.old"));
}

TEST(LauncherInstallTest, RefusalsLeaveTheFolderAsItWas) {
  const fs::path install = Temp("launcher_refusals");
  Write(install / "ks2", "old program");
  const fs::path sentinel = Temp("sentinel") / "outside.txt";
  Write(sentinel, "untouched");
  const auto before = Snapshot(install);
  Config config{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC", install.string(), ""};
  const struct {
    const char* kind;
    bool wrongDigest;
    bool wrongSize;
    const char* message;
  } cases[] = {
      {"../x", false, false, "Archive contains an unsafe path."},
      {"symlink", false, false, "Could not inspect downloaded zip archive."},
      {"no-executable", false, false, "Downloaded archive does not contain ks2."},
      {"flat", true, false, "SHA-256 checksum mismatch. The download may be corrupted."},
      {"flat", false, true, "Downloaded size mismatch ("},
      {"a\nnew /x", false, false, "Archive contains an unsafe path."},
      {"journal", false, false, "update-replacing.txt, a name the updater keeps for itself."},
  };
  for (const auto& c : cases) {
    const fs::path package = MakePackage(c.kind);
    HttpsServer server(Routes(package, Digest(package)));
    ReleaseInfo release;
    release.version = "0.2";
    release.assetName = "KS2-PC-0.2-linux-x64.zip";
    release.downloadUrl = server.Download("/pkg");
    // In the rows about content the digest is the package's real one, so those packages get past
    // the checksum and are refused for what they contain.
    release.sha256 = c.wrongDigest ? std::string(64, '0') : Digest(package);
    // One byte more than the file has, so the download completes and still does not match.
    release.size = fs::file_size(package) + (c.wrongSize ? 1 : 0);
    const std::atomic<bool> cancel{false};
    const InstallResult result =
        DownloadAndInstall(config, release, cancel, {}, server.Transport());
    EXPECT_FALSE(result.success) << c.kind;
    EXPECT_THAT(result.message, HasSubstr(c.message)) << c.kind;
    // Equal snapshots also show that no stage folder with files, aside copy or journal was left by
    // the refusal.
    EXPECT_EQ(Snapshot(install), before) << c.kind;
    EXPECT_EQ(Read(sentinel), "untouched");
  }
  // Cancelled while downloading.
  const fs::path package = MakePackage("flat");
  HttpsServer server(Routes(package, Digest(package)));
  ReleaseInfo release;
  release.version = "0.2";
  release.assetName = "KS2-PC-0.2-linux-x64.zip";
  release.downloadUrl = server.Download("/pkg");
  std::atomic<bool> cancel{false};
  const InstallResult cancelled = DownloadAndInstall(
      config, release, cancel, [&](const Progress&) { cancel.store(true); }, server.Transport());
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.message, "Update download cancelled.");
  EXPECT_EQ(Snapshot(install), before);
  // No package for this platform, no folder.
  ReleaseInfo none;
  // The flag is still set from the case above, yet the answer is about the missing package, so a
  // release without a download is turned down before cancellation is looked at.
  EXPECT_EQ(DownloadAndInstall(config, none, cancel, {}).message,
            "This release does not include a package for your platform.");
}

TEST(LauncherInstallTest, ThePlayersDataOutlivesAnUpdate) {
  const fs::path package = MakePackage("player-data");
  HttpsServer server(Routes(package, Digest(package)));
  const fs::path install = Temp("launcher_player_data");
  Write(install / "ks2", "#!/bin/sh\n");
  const char* const mine[] = {"pc_settings.ini",         "memcard/KS2TEST/SAVE.DAT",
                              "captures/shot/frame.bmp", "crash reports/r.zip",
                              "texture pack/a.png",      "gpu_pipeline_cache.bin",
                              "gpu_pipelines.txt",       "gpu_pipelines_baked.txt"};
  for (const char* name : mine) Write(install / name, std::string("the player's ") + name);
  ReleaseInfo release;
  release.version = "0.2";
  release.assetName = "KS2-PC-0.2-linux-x64.zip";
  release.downloadUrl = server.Download("/pkg");
  release.size = fs::file_size(package);
  Config config{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC", install.string(), ""};
  const std::atomic<bool> cancel{false};
  ::testing::internal::CaptureStderr();
  const InstallResult result = DownloadAndInstall(config, release, cancel, {}, server.Transport());
  // Runs before the checks, so they also cover what the next start might remove.
  StartupCleanup(config);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(Read(install / "readme.txt"), "version 0.2");
  for (const char* name : mine) {
    EXPECT_EQ(Read(install / name), std::string("the player's ") + name) << name;
  }
  // The package must not turn the memory card folder into a file of that name.
  EXPECT_TRUE(fs::is_directory(install / "memcard"));
  EXPECT_THAT(printed, HasSubstr("[update] kept the player's pc_settings.ini"));
}

// The child of the next test: the launcher's install from the server its parent started, under
// the parent's address-space limit.
TEST(LauncherInstallChild, DISABLED_InstallsFromItsParentsServer) {
  std::string port, cert, folder, size;
  // The name's DISABLED_ prefix keeps this out of normal runs. If it is started by hand without
  // the parent's variables, it skips instead of failing.
  if (!ps2host::platform::GetEnvironment("KS2_INSTALL_CHILD_PORT", &port)) GTEST_SKIP();
  ps2host::platform::GetEnvironment("KS2_INSTALL_CHILD_CERT", &cert);
  ps2host::platform::GetEnvironment("KS2_INSTALL_CHILD_FOLDER", &folder);
  ps2host::platform::GetEnvironment("KS2_INSTALL_CHILD_SIZE", &size);
  TransportConfig transport;
  transport.apiBase = "https://api.test:" + port;
  transport.https.extraCaFile = cert;
  // Written as host, port and address: the name dl.test goes to the loopback address without a DNS
  // lookup, while the certificate is still checked against the name.
  transport.https.resolve = {"dl.test:" + port + ":127.0.0.1"};
  ReleaseInfo release;
  release.version = "0.2";
  release.assetName = "KS2-PC-0.2-linux-x64.zip";
  release.downloadUrl = "https://dl.test:" + port + "/pkg";
  release.size = std::stoull(size);
  Config config{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC", folder, ""};
  const std::atomic<bool> cancel{false};
  const InstallResult result = DownloadAndInstall(config, release, cancel, {}, transport);
  // The outcome is printed, not asserted, so a failed install still leaves this process with exit
  // code 0. The parent therefore has to read this line and not just the code.
  std::printf("install %s: %s\n", result.success ? "done" : "failed", result.message.c_str());
}

// A package whose one file of zeros is many times its download, installed under an address-space
// limit that leaves far less than the file: the install ends cleanly with the whole file laid
// down (the copy goes in pieces).
TEST(LauncherInstallTest, ALargeFileInstallsWithinAMemoryLimit) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  const fs::path package = MakePackage("large");
  HttpsServer server(Routes(package, Digest(package)));
  const fs::path install = Temp("launcher_large");
  Write(install / "ks2", "old program");
  // The child inherits the environment, which carries what it cannot work out itself: the server's
  // port, its certificate, the install folder and the package size.
  ps2host::platform::SetEnvironment("KS2_INSTALL_CHILD_PORT", server.Port().c_str());
  ps2host::platform::SetEnvironment("KS2_INSTALL_CHILD_CERT", testing::Certificate().cert.c_str());
  ps2host::platform::SetEnvironment("KS2_INSTALL_CHILD_FOLDER", install.string().c_str());
  ps2host::platform::SetEnvironment("KS2_INSTALL_CHILD_SIZE",
                                    std::to_string(fs::file_size(package)).c_str());
  std::string output;
  const int code =
      RunAndWait({"prlimit", "--as=" + std::string(kInstallChildAddressSpace), "--core=0", "--",
                  ps2host::platform::ExecutablePath(), "--gtest_also_run_disabled_tests",
                  "--gtest_filter=LauncherInstallChild.DISABLED_InstallsFromItsParentsServer"},
                 240000, &output);
  for (const char* name : {"KS2_INSTALL_CHILD_PORT", "KS2_INSTALL_CHILD_CERT",
                           "KS2_INSTALL_CHILD_FOLDER", "KS2_INSTALL_CHILD_SIZE"}) {
    ps2host::platform::SetEnvironment(name, nullptr);
  }
  EXPECT_EQ(code, 0) << output;
  // A successful install has an empty message, so nothing follows the colon.
  EXPECT_THAT(output, HasSubstr("install done: \n")) << output;
  std::error_code error;
  // With an error code, file_size returns the largest value for a missing file instead of
  // throwing, so the comparison fails with a readable message.
  EXPECT_EQ(fs::file_size(install / "big.bin", error), uint64_t{256} << 20);
  EXPECT_FALSE(fs::exists(install / "update"));
  fs::remove_all(install);
}

// The largest the stage folder's files ever were while a download ran, sampled until stopped.
class StageWatch {
 public:
  // The thread starts inside the constructor. The stage folder need not exist yet: opening it then
  // gives an error, and that sample counts as 0.
  explicit StageWatch(fs::path stage) : stage_(std::move(stage)), thread_([this] { Run(); }) {}
  ~StageWatch() { Stop(); }
  // Can be called more than once: the join happens only the first time, and the destructor calls
  // it again. The value is final because the thread has ended by the time it is read.
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  void Run() {
    while (!stop_) {
      uint64_t total = 0;
      std::error_code error;
      // The install creates and deletes files during the walk, so errors end this sample quietly
      // instead of throwing, and the next one starts afresh.
      for (fs::recursive_directory_iterator it(stage_, error), end; !error && it != end;
           it.increment(error)) {
        std::error_code sizeError;
        // A file removed between the two looks answers size -1 with an error: it counts nothing.
        if (!it->is_regular_file(sizeError)) continue;
        const uintmax_t size = fs::file_size(it->path(), sizeError);
        if (!sizeError) total += size;
      }
      // Only this thread writes the maximum, so reading it and storing the larger value needs no
      // further locking.
      most_ = std::max<uint64_t>(most_, total);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  fs::path stage_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> most_{0};
  // Declared last because members are set up in this order: the path, the stop flag and the
  // maximum must be ready before Run starts to use them.
  std::thread thread_;
};

// Bodies longer than the release says: an endless chunked one, and a counted one that runs past
// the size. Both installs stop once the size is passed; the stage never holds more than the size.
const char* const kLongBodies[] = {
    R"({"body_repeat": ["x", 65536], "mode": "chunked", "endless": 268435456})",
    R"({"body_repeat": ["x", 4194304], "stall": 2})",
};

// A release naming more than the updater ever downloads (up to 2^64 - 1, as the release check
// reads 1e308) is refused before a byte is fetched: nothing reaches the stage.
TEST(LauncherInstallTest, AReleaseNamingMoreThanTheCapIsRefusedUnfetched) {
  // The body served here is the endless one, so if the size were not refused first, bytes would
  // arrive in the stage and the watch could see them.
  HttpsServer server(std::string(R"({"dl.test /pkg": )") + kLongBodies[0] + "}");
  const fs::path install = Temp("launcher_huge_size");
  Write(install / "ks2", "old program");
  // The smallest refused size is one byte over the cap. The largest 64-bit value would wrap to 0
  // if anything were added to it before the comparison.
  for (const uint64_t size : {kMostDownloadBytes + 1, UINT64_MAX}) {
    SCOPED_TRACE(size);
    ReleaseInfo release;
    release.version = "0.2";
    release.assetName = "KS2-PC-0.2-linux-x64.zip";
    release.downloadUrl = server.Download("/pkg");
    release.size = size;
    Config config{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC", install.string(), ""};
    const std::atomic<bool> cancel{false};
    StageWatch watch(install / "update");
    const InstallResult result =
        DownloadAndInstall(config, release, cancel, {}, server.Transport());
    EXPECT_EQ(watch.Stop(), 0u);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "This release's package is too large (" + std::to_string(size) +
                                  " bytes; the updater downloads at most 4294967296).");
    EXPECT_FALSE(fs::exists(install / "update"));
    EXPECT_EQ(Read(install / "ks2"), "old program");
  }
  // A size of 0 means that the release names none, so the cap applies. A size below the cap is its
  // own bound, and a larger one is brought down to the cap.
  EXPECT_EQ(DownloadBound(0), kMostDownloadBytes);
  EXPECT_EQ(DownloadBound(1000), 1000u);
  EXPECT_EQ(DownloadBound(UINT64_MAX), kMostDownloadBytes);
}

TEST(LauncherInstallTest, ADownloadStopsOncePastTheReleasesSize) {
  for (const char* body : kLongBodies) {
    HttpsServer server(std::string(R"({"dl.test /pkg": )") + body + "}");
    const fs::path install = Temp("launcher_long_body");
    Write(install / "ks2", "old program");
    ReleaseInfo release;
    release.version = "0.2";
    release.assetName = "KS2-PC-0.2-linux-x64.zip";
    release.downloadUrl = server.Download("/pkg");
    // Far less than either body sends, so the limit is crossed early in the download.
    release.size = 1000;
    Config config{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC", install.string(), ""};
    const std::atomic<bool> cancel{false};
    StageWatch watch(install / "update");
    const InstallResult result =
        DownloadAndInstall(config, release, cancel, {}, server.Transport());
    // The piece that crosses the limit must not be written first and measured afterwards, since a
    // single piece can be much larger than 1000 bytes.
    EXPECT_LE(watch.Stop(), 1000u) << body;
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Downloaded size mismatch (more than 1000 bytes).") << body;
    EXPECT_FALSE(fs::exists(install / "update"));
    EXPECT_EQ(Read(install / "ks2"), "old program");
  }
}

// The start-up check in a game folder of its own against the loopback server.
class StartupCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Temp("startup_game");
    Write(folder_ / "ks2", "old program");
    // No journal names this file, so the check has to leave it alone; the stage folder on the next
    // line is the updater's own and has to go.
    Write(folder_ / "tool.old", "left from before");
    Write(folder_ / "update" / "junk", "old stage");
    // Clears an installed version that another test may have set, so that the game counts as 0.1
    // here.
    ps2host::platform::SetEnvironment("PS2HOST_TEST_VERSION", nullptr);
  }
  // Plays one start of the game: the result is true when an update was installed and started, and
  // the log is what was printed to stderr during the check.
  bool Check(const HttpsServer& server, std::string* log) {
    ::testing::internal::CaptureStderr();
    const bool installed = ps2host::CheckForUpdate(
        folder_, ps2host::UpdateGame{"Kestrune 2", "0.1", "ks2", "quenlo/Vesklin", "KS2-PC"},
        server.Transport());
    *log = ::testing::internal::GetCapturedStderr();
    return installed;
  }
  fs::path folder_;
};

TEST_F(StartupCheckTest, AnswersOfTheTestVariable) {
  const fs::path package = MakePackage("flat");
  HttpsServer server(Routes(package, Digest(package)));
  std::string log;
  // The answer is compared exactly: "Update" with a capital letter counts as a refusal, and only
  // "update" installs.
  ps2host::platform::SetEnvironment("PS2HOST_TEST_UPDATE", "Update");
  EXPECT_FALSE(Check(server, &log));
  // Only the aside copies a journal names are the updater's: the player's own tool.old stays.
  EXPECT_THAT(log, Not(HasSubstr("removed tool.old")));
  EXPECT_EQ(Read(folder_ / "tool.old"), "left from before");
  EXPECT_THAT(log, HasSubstr("[update] 0.2 is available (this is 0.1): https://dl.test:"));
  EXPECT_THAT(log, HasSubstr("[update] a test's answer: Update\n"));
  EXPECT_THAT(log, HasSubstr("[update] the player goes on with 0.1\n"));
  // The stage left from an earlier run is gone even though the player declined the update.
  EXPECT_FALSE(fs::exists(folder_ / "update"));
  ps2host::platform::SetEnvironment("PS2HOST_TEST_UPDATE", "update");
  EXPECT_TRUE(Check(server, &log)) << log;
  EXPECT_THAT(log, HasSubstr("[update] downloaded "));
  EXPECT_THAT(log, HasSubstr(" (as GitHub's)\n"));
  EXPECT_THAT(log, HasSubstr("[update] 0.2 installed and started\n"));
  EXPECT_EQ(Read(folder_ / "readme.txt"), "version 0.2");
  ps2host::platform::SetEnvironment("PS2HOST_TEST_UPDATE", nullptr);
}

TEST_F(StartupCheckTest, ADownloadStopsOncePastTheReleasesSize) {
  ps2host::platform::SetEnvironment("PS2HOST_TEST_UPDATE", "update");
  for (const char* body : kLongBodies) {
    std::ostringstream routes;
    // A list entry without a digest and with a size of 1000, so the length alone has to stop the
    // download.
    routes << R"({"/repos/quenlo/Vesklin/releases?per_page=20": {"body": "[{\"tag_name\":\"v0.2\",)"
           << R"(\"html_url\":\"https://dl.test:PORT/page\",\"body\":\"\",)"
           << R"(\"assets\":[{\"name\":\"KS2-PC-0.2-linux-x64.zip\",)"
           << R"(\"browser_download_url\":\"https://dl.test:PORT/pkg\",\"size\":1000}]}]"},)"
           << R"("dl.test /pkg": )" << body << "}";
    HttpsServer server(routes.str());
    StageWatch watch(folder_ / "update");
    std::string log;
    EXPECT_FALSE(Check(server, &log));
    EXPECT_LE(watch.Stop(), 1000u) << body;
    EXPECT_THAT(log, HasSubstr("[update] the update failed: the download is longer than 1000 "
                               "bytes\n"))
        << body;
    EXPECT_FALSE(fs::exists(folder_ / "update"));
    EXPECT_EQ(Read(folder_ / "ks2"), "old program");
  }
  ps2host::platform::SetEnvironment("PS2HOST_TEST_UPDATE", nullptr);
}

TEST_F(StartupCheckTest, TheOfferBoxOnlyInstallsOnUpdateNow) {
  const fs::path package = MakePackage("flat");
  HttpsServer server(Routes(package, Digest(package)));
  // Static because the function below has no captures and could not reach ordinary locals.
  static int answer = 0;
  static std::string text;
  ps2host::platform::SetButtonBoxOverride(
      [](ps2host::platform::MessageBoxKind, const std::string&, const std::string& message,
         const std::vector<ps2host::platform::MessageBoxButton>&, int) {
        text = message;
        return answer;
      });
  std::string log;
  // Neither value stands for the button that installs, so both must leave the player with the
  // installed version.
  for (const int closed : {-1, 2}) {
    answer = closed;
    EXPECT_FALSE(Check(server, &log));
    EXPECT_THAT(log, HasSubstr("[update] the player goes on with 0.1\n")) << closed;
  }
  // The release notes' headings appear as list items without their # marks.
  EXPECT_EQ(text,
            "Kestrune 2 0.2 is available. You have 0.1.\n\nNew in it:\n  - Faster\n  - Safer\n\n"
            "Updating keeps your memory card, settings and captures; the game starts again when "
            "it is done.");
  ps2host::platform::SetButtonBoxOverride(nullptr);
}

TEST_F(StartupCheckTest, OffAndSilentServers) {
  const fs::path package = MakePackage("flat");
  // The list's answer is held back for longer than the 4 seconds the check is willing to wait.
  HttpsServer slow(Routes(package, Digest(package), true));
  std::string log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Check(slow, &log));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_THAT(log, HasSubstr("[update] no update: GitHub did not answer within 4 s\n"));
  // The lower bound shows that the check really waited for its limit, with a little room for timer
  // error; the upper one shows that it did not sit out the server's delay.
  EXPECT_GE(seconds, 3.9);
  EXPECT_LT(seconds, 8.0);
  // Loading ties the settings store to this test's folder before the value is changed. The word
  // "off" is read as 0, which is what the log shows.
  ps2host::Settings::Store().Load((folder_ / "pc_settings.ini").string());
  ps2host::Settings::Store().Set("update_check", "off");
  EXPECT_FALSE(Check(slow, &log));
  EXPECT_THAT(log, HasSubstr("[update] the check is off (update_check=0)\n"));
}

}  // namespace
}  // namespace ks2::updater
