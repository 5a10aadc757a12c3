// The release choice of both front ends against answers from the loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/process.h"
#include "tests/updater/https_fixture.h"
#include "updater/release_check.h"
#include "updater/text_functions.h"

namespace ks2::updater {
namespace {

using ps2host::UpdateGame;
using testing::HttpsServer;

// The route key includes the query, and its repository has to agree with the one in LauncherConfig
// and Game.
constexpr const char* kPath = "/repos/quenlo/Vesklin/releases?per_page=20";

// The extra text goes in unchanged before the closing brace, so it must start with its own comma,
// as in ,"size":1234.
std::string Asset(const std::string& name, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","browser_download_url":"https://dl.test/)" + name +
         R"(","url":"https://api.test/assets/)" + name + "\"" + extra + "}";
}

// The assets are a comma-separated list without brackets, and an empty one gives "assets":[]. The
// extra text again needs a leading comma.
std::string Release(const std::string& tag, const std::string& assets,
                    const std::string& extra = "") {
  return R"({"tag_name":")" + tag + R"(","html_url":"https://x/)" + tag +
         R"(","body":"notes )" + tag + R"(","assets":[)" + assets + "]" + extra + "}";
}

// Package("1.2.0") yields an asset called KS2-PC-1.2.0-linux-x64.zip, so the cases that expect a
// package are written for the Linux build.
std::string Package(const std::string& version, const std::string& extra = "") {
  return Asset("KS2-PC-" + version + "-linux-x64.zip", extra);
}

// The list answer as a JSON string value for the routes file.
std::string Routes(const std::string& list) {
  // The list is JSON placed inside a JSON string, so each quote and backslash gets a backslash:
  // "a" becomes \"a\". Control characters are not escaped, so a list passed here must not contain
  // line breaks.
  std::string quoted;
  for (const char c : list) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return std::string("{\"") + kPath + "\": {\"body\": \"" + quoted + "\"}}";
}

// The launcher's settings and Game below carry the same installed version, repository and package
// prefix, so a difference between the two results comes from their rules and not from their input.
Config LauncherConfig() {
  return Config{"Kestrune 2", "1.1.0", "ks2", "quenlo/Vesklin", "KS2-PC", "/tmp", ""};
}
UpdateGame Game() { return UpdateGame{"Kestrune 2", "1.1.0", "ks2", "quenlo/Vesklin", "KS2-PC"}; }

// One release list with the outcome expected from each front end. The two are listed separately
// because they may rightly choose different releases from the same answer.
struct Choice {
  const char* name;
  std::string list;
  // Launcher: ok, found, updateAvailable, chosen version, asset name empty?, error.
  bool ok, found, update;
  std::string version;
  bool hasAsset;
  std::string error;
  // Start-up: found and its version or its error.
  bool startupFound;
  // Holds the version when startupFound is true and the error text otherwise; the test picks what
  // to compare it with in the same way.
  std::string startupVersionOrError;
};

// gtest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Choice& c, std::ostream* out) { *out << c.name; }

class ReleaseChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(ReleaseChoice, BothFrontEnds) {
  const Choice& c = GetParam();
  HttpsServer server(Routes(c.list));
  const CheckResult result = CheckForUpdates(LauncherConfig(), server.Transport());
  EXPECT_EQ(result.ok, c.ok) << result.error;
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.found, c.found);
  EXPECT_EQ(result.updateAvailable, c.update);
  EXPECT_EQ(result.currentVersion, "1.1.0");
  // The chosen release is compared only when one is expected; for an empty or unusable list there
  // is nothing in latest to check.
  if (c.found) {
    EXPECT_EQ(result.latest.version, c.version);
    EXPECT_EQ(!result.latest.assetName.empty(), c.hasAsset);
  }
  ps2host::updater_startup::Release release;
  std::string error;
  const bool found = ps2host::updater_startup::NewestRelease(Game(), "1.1.0", &release, &error,
                                                             server.Transport());
  EXPECT_EQ(found, c.startupFound) << error;
  EXPECT_EQ(found ? release.version : error, c.startupVersionOrError);
}

// The launcher takes the highest version even without a package, while the start-up check needs
// one: with 1.3.0 bare and v1.2.0 packaged they choose 1.3.0 and 1.2.0. A draft is skipped only
// for the JSON value true, not for the string "true". The lambda at the end turns the case names
// into test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReleaseChoice,
    ::testing::Values(
        Choice{"EmptyList", "[]", true, false, false, "", false, "", false,
               "none newer than 1.1.0"},
        Choice{"AnObject", "{}", false, false, false, "", false,
               "GitHub returned an unexpected response.", false,
               "GitHub's answer was not a list of releases"},
        Choice{"NewerWithoutPackageWins", "[" + Release("1.3.0", "") + "," +
                   Release("v1.2.0", Package("1.2.0")) + "]",
               true, true, true, "1.3.0", false, "", true, "1.2.0"},
        Choice{"DraftsAreSkipped",
               "[" + Release("9.0", Package("9.0"), R"(,"draft":true)") + "," +
                   Release("1.2", Package("1.2"), R"(,"draft":"true")") + "]",
               true, true, true, "1.2", true, "", true, "1.2"},
        Choice{"EqualVersionsFirstListed",
               "[" + Release("1.2.0", "") + "," + Release("1.2.0", Package("1.2.0")) + "]", true,
               true, true, "1.2.0", true, "", true, "1.2.0"},
        Choice{"OnlyOlder", "[" + Release("1.0.0", Package("1.0.0")) + "]", true, true, false,
               "1.0.0", true, "", false, "none newer than 1.1.0"},
        Choice{"ReleaseCandidateOfInstalledIsOlder",
               "[" + Release("1.1.0-rc1", Package("1.1.0-rc1")) + "]", true, true, false,
               "1.1.0-rc1", true, "", false, "none newer than 1.1.0"},
        // A tag with a folder step in it never becomes the start-up download's file name.
        Choice{"TagWithSlashIsSkippedAtStartUp",
               "[" + Release("2.0/../../x", Package("2.0/../../x")) + "]", true, true, true,
               "2.0/../../x", true, "", false, "none newer than 1.1.0"}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

TEST(ReleaseFieldsTest, DigestsSizesAndChecksumLists) {
  // 64 hex digits in mixed case, so that lowering the case and leaving it alone give different
  // results.
  const std::string sum = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  const std::string list =
      "[" +
      Release("1.2.0",
              Package("1.2.0", R"(,"size":1234,"digest":"sha256:)" + sum + "\"") + "," +
                  Asset("SHA256SUMS.txt")) +
      "," + Release("1.1.5", Package("1.1.5", R"(,"size":-5,"digest":"SHA256:x")")) + "]";
  // Release 1.1.5, with its negative size and upper-case digest prefix, is in the list as well,
  // but 1.2.0 is newer and supplies the values checked below.
  HttpsServer server(Routes(list));
  const CheckResult result = CheckForUpdates(LauncherConfig(), server.Transport());
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.latest.size, 1234u);
  // The launcher lowers the case of the digest, unlike the start-up path checked further down.
  EXPECT_EQ(result.latest.sha256, ToLower(sum));
  EXPECT_EQ(result.latest.checksumsUrl, "https://dl.test/SHA256SUMS.txt");
  ps2host::updater_startup::Release release;
  std::string error;
  ASSERT_TRUE(ps2host::updater_startup::NewestRelease(Game(), "1.1.0", &release, &error,
                                                      server.Transport()));
  EXPECT_EQ(release.sha256, sum);  // unchanged on the start-up path
  EXPECT_EQ(release.size, 1234u);
}

// A line counts when it has a full 64-digit digest and then the exact file name. Two spaces, a
// space with an asterisk, a leading ./ and a tab with a trailing carriage return are all accepted;
// 63 digits or a name in other letter case are not.
TEST(ReleaseFieldsTest, TheChecksumListGivesTheDigestOfItsLine) {
  const std::string digest(64, 'a');
  const struct {
    std::string line;
    bool found;
  } cases[] = {
      {digest + "  KS2-PC-1.2.0-linux-x64.zip", true},
      {digest + " *KS2-PC-1.2.0-linux-x64.zip", true},
      {digest + " ./KS2-PC-1.2.0-linux-x64.zip", true},
      {digest + "\tKS2-PC-1.2.0-linux-x64.zip\r", true},
      {std::string(63, 'a') + "  KS2-PC-1.2.0-linux-x64.zip", false},
      {digest + "  ks2-pc-1.2.0-linux-x64.zip", false},
  };
  for (const auto& c : cases) {
    std::string quoted;
    // The junk line in front shows that lines that do not fit are passed over. Line breaks,
    // carriage returns and tabs are written as escapes because JSON does not allow them raw inside
    // a string.
    for (const char ch : "junk\n" + c.line + "\n") {
      if (ch == '\n') {
        quoted += "\\n";
      } else if (ch == '\r') {
        quoted += "\\r";
      } else if (ch == '\t') {
        quoted += "\\t";
      } else {
        quoted.push_back(ch);
      }
    }
    HttpsServer server(std::string(R"({"/sums": {"body": ")") + quoted + "\"}}");
    // Only the asset name and the address of the list are filled in, as the lookup needs one to
    // find its line and the other to fetch the text.
    ReleaseInfo release;
    release.assetName = "KS2-PC-1.2.0-linux-x64.zip";
    release.checksumsUrl = server.Download("/sums");
    const std::atomic<bool> cancel{false};
    const std::string got =
        FetchExpectedSha256(LauncherConfig(), release, cancel, server.Transport());
    // A list without a fitting line gives an empty string, so a caller has to treat an empty
    // result as no known digest.
    EXPECT_EQ(got, c.found ? digest : "") << c.line;
  }
}

}  // namespace
}  // namespace ks2::updater
