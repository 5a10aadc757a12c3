// The launcher's entry: request defaults and the updater's fields, the first disc to check, and
// the folder opener that only ever hands a directory to the desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_logos.h"
#include "launcher/shell_services.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/support/disc_test_support.h"

namespace {

namespace fs = std::filesystem;
using ks2::launcher_state::FirstDiscChoice;
using ks2::launcher_state::QuenloLauncher;

// The test title's boot digest, as the disc fixtures' table gives it for title.iso.
std::string TitleDigest() {
  std::ifstream table(ks2test::DiscFixture("verify/expected.txt"));
  for (std::string line; std::getline(table, line);) {
    if (line.rfind("title.iso|", 0) != 0) continue;
    std::stringstream fields(line);
    std::string name, boot, digest;
    std::getline(fields, name, '|');
    std::getline(fields, boot, '|');
    std::getline(fields, digest, '|');
    return digest;
  }
  return {};
}

fs::path Fresh(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(LauncherEntry, EmptyRequestFieldsGetDefaultsBeforeTheUpdaterSeesThem) {
  ks2::LaunchRequest request;
  QuenloLauncher launcher(&request);
  ks2::launcher_state::PrepareLaunch(launcher);
  EXPECT_EQ(request.title, "Kestrune 2");
  EXPECT_EQ(request.version, "0.0.1-dev");
  EXPECT_EQ(request.bootExecutableName, "SLUS_297.61");
  EXPECT_EQ(launcher.updaterConfig.title, "Kestrune 2");
  EXPECT_EQ(launcher.updaterConfig.version, "0.0.1-dev");
  EXPECT_EQ(launcher.updaterConfig.shortName, "ks2");
  EXPECT_EQ(launcher.updaterConfig.assetPrefix, "KS2-PC");
  EXPECT_FALSE(launcher.updaterConfig.repository.empty());
  EXPECT_EQ(launcher.packageKind, 4);  // "Linux x64 (.zip)", the package the updater installs
  EXPECT_FALSE(launcher.canInstall);
  EXPECT_EQ(launcher.updateMessage, "Install folder is unknown.");
}

TEST(LauncherEntry, TheFirstDiscComesFromTheRequestTheSettingOrASearch) {
  const std::string digest = TitleDigest();
  ASSERT_FALSE(digest.empty()) << "the disc fixtures were not made";
  const fs::path settingsFolder = Fresh("entry_settings");
  const fs::path install = Fresh("entry_install");
  // The search passes over a text file, an image that is no disc, names that only look like
  // images and a link to a verified image, and ends at the verified .CUE.
  std::ofstream(install / "notes.txt") << "hello";
  std::ofstream(install / "junk.iso") << std::string(4096, 'x');
  fs::copy_file(ks2test::DiscFixture("verify/title.iso"), install / "x.iso2");
  fs::copy_file(ks2test::DiscFixture("verify/title.iso"), install / "x.is");
  fs::create_symlink(ks2test::DiscFixture("verify/title.iso"), install / "link.iso");
  fs::copy_file(ks2test::DiscFixture("verify/title.bin"), install / "title.bin");
  fs::copy_file(ks2test::DiscFixture("verify/title.cue"), install / "TITLE.CUE");
  // The bin alone is raw sectors without a cue: it does not verify.

  const std::string base = settingsFolder.string();
  const std::string installText = install.string();
  struct Case {
    const char* what;
    std::string requestPath;
    std::string setting;
    std::string expected;
  };
  const Case cases[] = {
      {"request", "/discs/asked.iso", "/discs/set.iso", "/discs/asked.iso"},
      {"absolute setting", "", "/discs/missing.iso", "/discs/missing.iso"},
      {"relative setting", "", "games/../games/a.iso", installText + "/games/a.iso"},
      {"search", "", "", (install / "TITLE.CUE").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string settingsPath = base + "/pc_settings.ini";
    fs::remove(settingsPath);
    ps2host::Settings::Load(settingsPath);
    if (!c.setting.empty()) ps2host::Settings::Set("disc", c.setting);
    ks2::LaunchRequest request{base,  installText,   c.requestPath, "Kestrune 2",
                               "1.0", "SLUS_297.61", digest};
    QuenloLauncher launcher(&request);
    std::vector<std::string> opened;
    launcher.seams.verifyDisc = [&](const std::string& path, const std::string& name,
                                    const std::string& expected) {
      opened.push_back(fs::path(path).filename().string());
      return ks2::VerifyDiscImage(path, name, expected);
    };
    EXPECT_EQ(FirstDiscChoice(launcher), c.expected);
    for (const std::string& name : opened) {
      EXPECT_TRUE(name == "junk.iso" || name == "title.bin" || name == "TITLE.CUE") << name;
    }
    if (c.requestPath.empty() && c.setting.empty()) {
      EXPECT_EQ(opened.back(), "TITLE.CUE");
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }

  // With nothing verifying, the search lists every entry: only the three candidates are opened,
  // whatever order the listing yields, and the choice is empty.
  fs::remove(base + "/pc_settings.ini");
  ps2host::Settings::Load(base + "/pc_settings.ini");
  ks2::LaunchRequest request{base, installText, "", "Kestrune 2", "1.0", "SLUS_297.61", digest};
  QuenloLauncher launcher(&request);
  std::vector<std::string> opened;
  launcher.seams.verifyDisc = [&](const std::string& path, const std::string&, const std::string&) {
    // The process's current folder is searched too; only the install folder's entries count.
    if (fs::path(path).parent_path() == install) {
      opened.push_back(fs::path(path).filename().string());
    }
    return ks2::DiscCheckResult{};
  };
  EXPECT_EQ(FirstDiscChoice(launcher), "");
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"TITLE.CUE", "junk.iso", "title.bin"}));

  // A check that throws (a hostile file exhausting memory) passes that file over: the search goes
  // on and still ends empty-handed rather than ending the program.
  opened.clear();
  launcher.seams.verifyDisc = [&](const std::string& path, const std::string&,
                                  const std::string&) -> ks2::DiscCheckResult {
    if (fs::path(path).parent_path() == install)
      opened.push_back(fs::path(path).filename().string());
    throw std::bad_alloc();
  };
  EXPECT_EQ(FirstDiscChoice(launcher), "");
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"TITLE.CUE", "junk.iso", "title.bin"}));
}

TEST(LauncherEntry, BothLogosDecodeOnceTo256Square) {
  ks2::DecodeLauncherLogos();
  const ks2::LauncherLogos& logos = ks2::TheLauncherLogos();
  ASSERT_TRUE(logos.decoded);
  for (const ks2::LogoImage* image : {&logos.logo, &logos.emblem}) {
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->height, 256);
    EXPECT_EQ(image->rgba.size(), 256u * 256u * 4u);
  }
  const uint8_t* before = logos.logo.rgba.data();
  ks2::DecodeLauncherLogos();
  EXPECT_EQ(logos.logo.rgba.data(), before);
  // A broken file stays empty rather than failing the launcher.
  const uint8_t broken[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_EQ(ks2::DecodeLogo(broken, sizeof broken).width, 0);
}

// A fake desktop opener first on PATH, which writes down every target it is given.
TEST(OpenInShell, OnlyAFolderReachesTheOpener) {
  const fs::path bin = Fresh("shell_bin");
  const fs::path seen = bin / "seen.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << seen.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string path;
  ps2host::platform::GetEnvironment("PATH", &path);
  ps2host::platform::SetEnvironment("PATH", (bin.string() + ":" + path).c_str());

  const fs::path work = Fresh("shell_work");
  const fs::path script = work / "pack.sh";
  std::ofstream(script) << "#!/bin/sh\n";
  EXPECT_FALSE(ps2host::OpenInShell(script.string()));
  EXPECT_FALSE(ps2host::OpenInShell(""));
  EXPECT_FALSE(ps2host::OpenInShell((script / "below").string()));  // cannot be made
  const fs::path folder = work / "texture pack" / "deep";
  EXPECT_TRUE(ps2host::OpenInShell(folder.string()));
  EXPECT_TRUE(fs::is_directory(folder));

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(seen);
  std::vector<std::string> targets;
  for (std::string line; std::getline(in, line);) targets.push_back(line);
  ps2host::platform::SetEnvironment("PATH", path.c_str());
  EXPECT_EQ(targets, std::vector<std::string>{folder.string()});
}

}  // namespace
