// SHA-256 against sha256sum and the FIPS vectors, the text functions, and both version orders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "updater/release_check.h"
#include "updater/text_functions.h"

namespace ks2::updater {
namespace {

// Feeds fixed inputs to the updater's hash, text and version helpers and compares each result with
// a literal, or with what sha256sum prints for the same bytes. The launcher and the start-up check
// have a CompareVersions and a UserAgent each: the launcher's are called unqualified, the other
// pair through ps2host::updater_startup. Their orders differ on suffixes: 1.0-rc1 is below 1.0 for
// the launcher, while 1.2.0-rc1 equals 1.2.0 at start-up, so a change to one does not carry over
// to the other.
std::string Digest(const std::string& data, size_t chunk) {
  Sha256 hash;
  // A chunk of 0 would never advance. Empty data makes no Update call, so FinishHex must work on a
  // fresh hash. The 56-byte vector in chunks of 7 takes 8 calls.
  for (size_t at = 0; at < data.size(); at += chunk) {
    hash.Update(data.data() + at, std::min(chunk, data.size() - at));
  }
  return hash.FinishHex();
}

TEST(Sha256Test, FipsVectorsAndSha256sumInAnyChunking) {
  EXPECT_EQ(Digest("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Digest("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  std::mt19937 random(7);
  // SHA-256 pads with one byte and an 8-byte length in 64-byte blocks: 55 bytes still fit one
  // block, 56 spill into a second, and 64 fill one exactly.
  for (const size_t size : {55u, 56u, 64u, 1000u, 200000u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string path = ::testing::TempDir() + "sha_" + std::to_string(size);
    std::ofstream(path, std::ios::binary) << data;
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    auto child = ps2host::platform::SpawnProcess({"sha256sum", path}, options);
    std::string line;
    child->ReadOutput(&line);
    child->Wait(-1, nullptr);
    const std::string expected = line.substr(0, 64);
    for (const size_t chunk : {1u, 63u, 64u, 65u, 65536u}) {
      EXPECT_EQ(Digest(data, chunk), expected) << size << " in " << chunk;
    }
  }
}

TEST(TextFunctionsTest, TrimLowerAndVersions) {
  EXPECT_EQ(Trim("\t x \r\n"), "x");
  // Only space, tab, carriage return and line feed are trimmed, unlike isspace, which also takes
  // these two.
  EXPECT_EQ(Trim("\vx\f"), "\vx\f");
  EXPECT_EQ(Trim(" \t\r\n"), "");
  // C3 89 is a capital E with an acute accent in UTF-8; only ASCII letters are lowered, so its
  // bytes stay.
  EXPECT_EQ(ToLower("AbC\xC3\x89Z"), "abc\xC3\x89z");
  // Outer blanks go first, then a single v or V whatever follows it: vv2 keeps its second v, and
  // "v 2" keeps the blank behind the first.
  const std::pair<const char*, const char*> versions[] = {
      {"V2", "2"},   {"v2", "2"},           {" v2", "2"}, {"v 2", " 2"},
      {"vv2", "v2"}, {"version", "ersion"}, {"", ""}};
  for (const auto& [in, out] : versions) EXPECT_EQ(NormalizeVersion(in), out) << in;
}

TEST(TextFunctionsTest, SafeArchivePaths) {
  // A backslash counts as a separator, a colon is refused, and .. is refused only as a whole
  // component, so .../x and ..x/y pass.
  const std::pair<const char*, bool> names[] = {
      {"", true},
      {"   ", true},
      {"/etc/x", false},
      {"\\x", false},
      {"C:", false},
      {"c:/x", false},
      {"a:b", false},
      {"../x", false},
      {"a/../b", false},
      {"a\\..", false},
      {"a/b", true},
      {"a/", true},
      {"a//b", true},
      {".../x", true},
      {"..x/y", true},
      {"./x", true},
      // Control characters: a line feed would split a journal line of the replacement.
      {"a\nnew /x", false},
      {"a\rb", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"\xC3\xBC", true},
  };
  for (const auto& [name, safe] : names) EXPECT_EQ(IsSafeArchivePath(name), safe) << name;
}

TEST(TextFunctionsTest, ReleaseNotesBecomeDisplayLines) {
  const std::string notes = "# Title\r\n\r\n- one\r\n* two\r\nplain\r\n";
  EXPECT_EQ(SplitLines(notes, 6),
            (std::vector<std::string>{"Title", "\xE2\x80\xA2 one", "\xE2\x80\xA2 two", "plain"}));
  EXPECT_EQ(SplitLines(notes, 2), (std::vector<std::string>{"Title", "\xE2\x80\xA2 one"}));
  // A mark counts only with a blank behind it, so -x and **y stay as they are; a line of nothing
  // but # marks gives no entry.
  EXPECT_EQ(SplitLines("-x\n**y\n- \n###\n", 6), (std::vector<std::string>{"-x", "**y", "-"}));
  EXPECT_TRUE(SplitLines(notes, 0).empty());
  // What a page shows: lines cut to the byte bound, never inside a UTF-8 character; notes of
  // megabytes on one line give one short line.
  const std::string accented = "ab\xC3\xA9\xC3\xA9";  // "abéé"
  // The bullet takes three bytes, so under a bound of 2 the line "- x" is cut to nothing but still
  // stands as an empty line.
  const struct {
    std::string text;
    size_t bytes;
    std::vector<std::string> lines;
  } cut[] = {
      {accented, 6, {accented}},
      {accented, 5, {"ab\xC3\xA9"}},
      {accented, 3, {"ab"}},
      {accented + "\n- x\n", 2, {"ab", ""}},
      {std::string(7u << 20, 'W'), 512, {std::string(512, 'W')}},
  };
  for (const auto& c : cut) {
    EXPECT_EQ(NoteLinesToShow(c.text, 6, c.bytes), c.lines) << c.text.substr(0, 20) << c.bytes;
  }
}

TEST(VersionOrderTest, TheLaunchersOrder) {
  // Names in one group are equal, and each group is below all later ones. A suffix lowers a
  // version only behind a hyphen: 1.0.0rc1 equals 1.0.
  const std::vector<std::vector<std::string>> ascending = {
      {"1.0-dev"},   {"1.0-a"},      {"1.0-alpha"},
      {"1.0-b"},     {"1.0-beta.2"}, {"1.0-RC1", "1.0-rc.1", "1.0-rc_1"},
      {"1.0-rc1.1"}, {"1.0-zeta"},   {"1.0", "1.0.0", "v1.0", "1.0+build5", "1.0.0rc1"},
      {"1.2.0"}};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (const std::string& a : ascending[i]) {
      for (const std::string& same : ascending[i]) EXPECT_EQ(CompareVersions(a, same), 0) << a;
      for (size_t j = i + 1; j < ascending.size(); ++j) {
        for (const std::string& b : ascending[j]) {
          EXPECT_EQ(CompareVersions(a, b), -1) << a << " < " << b;
          EXPECT_EQ(CompareVersions(b, a), 1) << b << " > " << a;
        }
      }
    }
  }
  EXPECT_EQ(CompareVersions("1.0-1", "1.0-a"), -1);
  // Digit runs past 64 bits saturate instead of wrapping: a huge part is never small.
  EXPECT_EQ(CompareVersions("18446744073709551617", "2"), 1);
  // Both numbers are past the 64-bit maximum, so both become that maximum and compare equal.
  EXPECT_EQ(CompareVersions("99999999999999999999999", "18446744073709551616"), 0);
}

TEST(VersionOrderTest, TheStartUpOrder) {
  using ps2host::updater_startup::CompareVersions;
  using ps2host::updater_startup::VersionParts;
  EXPECT_EQ(CompareVersions("1.2", "1.2.0"), 0);
  EXPECT_EQ(CompareVersions("V1.10", "1.9"), 1);
  EXPECT_EQ(CompareVersions("2", "1.9.9"), 1);
  EXPECT_EQ(CompareVersions("1.2.0-rc1", "1.2.0"), 0);
  EXPECT_EQ(CompareVersions("beta", "0"), 0);
  EXPECT_EQ(VersionParts("1.2."), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(VersionParts("").empty());
  // A run past 32 bits saturates (reading it as a signed 32-bit number would overflow).
  EXPECT_EQ(VersionParts("99999999999"), (std::vector<int32_t>{INT32_MAX}));
  // 4294967297 is 2^32 + 1, which would wrap to 1 and come out below 2.
  EXPECT_EQ(CompareVersions("4294967297", "2"), 1);
}

TEST(UserAgentTest, BothFrontEnds) {
  EXPECT_EQ(UserAgent(Config{"t", "", "", "", "", "", ""}), "ks2/0.0.0 (Vesklin Quenlo Updater)");
  EXPECT_EQ(UserAgent(Config{"t", "0.1", "ks2", "", "", "", ""}),
            "ks2/0.1 (Vesklin Quenlo Updater)");
  EXPECT_EQ(ps2host::updater_startup::UserAgent(ps2host::UpdateGame{"t", "0.1", "ks2", "", ""}),
            "ks2/0.1 (PS2 port updater)");
  // An empty variable does not override: the configured version is used, trimmed and without its
  // v. V9.9 further down does override it, and loses its V too.
  ps2host::platform::SetEnvironment("PS2HOST_TEST_VERSION", "");
  EXPECT_EQ(InstalledVersion(Config{"t", " v0.1", "", "", "", "", ""}), "0.1");
  ps2host::platform::SetEnvironment("PS2HOST_TEST_VERSION", "V9.9");
  EXPECT_EQ(InstalledVersion(Config{"t", "0.1", "", "", "", "", ""}), "9.9");
}

}  // namespace
}  // namespace ks2::updater
