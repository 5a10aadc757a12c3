/*
 * Compares SHA-256 digests from ps2host with known values, on the portable road and, where the
 * processor has it, on the SHA instruction road. The road is a setting shared by the whole
 * process, so the digest tests change it only through OnRoad, which puts the earlier one back at
 * the end of its scope. Both the one-shot Sha256Hex and the running Sha256 object are covered,
 * with messages from empty to a million bytes.
 */
#include "disc/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/disc_test_support.h"

namespace {

// A message and its digest in lower-case hex, the form Sha256Hex returns.
struct DigestCase {
  std::string message;
  const char* digest;
};

using ps2host::Sha256Road;

// The roads this processor can take, each named for failure messages.
std::vector<std::pair<Sha256Road, const char*>> Roads() {
  // The portable road is listed unconditionally, so loops over this list run at least once.
  std::vector<std::pair<Sha256Road, const char*>> roads = {{Sha256Road::kPortable, "portable"}};
  if (ps2host::Sha256RoadAvailable(Sha256Road::kShaInstructions)) {
    roads.emplace_back(Sha256Road::kShaInstructions, "SHA instructions");
  }
  return roads;
}

// Takes a road for one scope and gives back the one before it.
class OnRoad {
 public:
  // The current road is stored before the body switches, which is what the destructor needs. A
  // road that cannot be taken fails the test instead of letting it pass on the old one.
  explicit OnRoad(Sha256Road road) : before_(ps2host::CurrentSha256Road()) {
    EXPECT_TRUE(ps2host::UseSha256Road(road));
  }
  // Without this, a later test would inherit the road, and the test of the default choice would
  // depend on the order of the tests.
  ~OnRoad() { ps2host::UseSha256Road(before_); }

 private:
  Sha256Road before_;
};

// Where the processor has the SHA extensions, digests take them without being asked.
TEST(Sha256, TakesTheShaInstructionsWhereTheProcessorHasThem) {
  if (!ps2host::Sha256RoadAvailable(Sha256Road::kShaInstructions)) {
    EXPECT_EQ(ps2host::CurrentSha256Road(), Sha256Road::kPortable);
    GTEST_SKIP() << "this processor has no SHA extensions";
  }
  EXPECT_EQ(ps2host::CurrentSha256Road(), Sha256Road::kShaInstructions);
}

// The 56-byte message needs a second block for its padding. The million bytes are exactly 15625
// blocks of 64, so there the padding fills a block of its own.
TEST(Sha256, MatchesFips180Examples) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [road, name] : Roads()) {
    const OnRoad on(road);
    for (const DigestCase& c : cases) {
      EXPECT_EQ(ps2host::Sha256Hex(c.message.data(), c.message.size()), c.digest)
          << c.message.size() << " bytes, " << name;
    }
  }
}

// Lengths around the padding boundaries (55 bytes fit one final block, 56 need two); digests of
// "x" repeated n times from sha256sum.
TEST(Sha256, PaddingBoundariesAgreeWithSha256sum) {
  // Padding adds at least 9 bytes, one marker and an 8-byte length: 55 + 9 = 64. The last two
  // lengths repeat that edge after a full block, 119 ending in two blocks and 120 in three.
  const std::pair<size_t, const char*> cases[] = {
      {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
      {119, "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
      {120, "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
  };
  for (const auto& [road, name] : Roads()) {
    const OnRoad on(road);
    for (const auto& [length, digest] : cases) {
      const std::string text(length, 'x');
      EXPECT_EQ(ps2host::Sha256Hex(text.data(), text.size()), digest) << length << ", " << name;
    }
  }
}

// The running digest hands whole blocks on in runs of any length, and a buffered partial block
// between them: each road, in each chunking, gives the portable one-shot digest.
TEST(Sha256, RunningDigestAgreesOnEveryRoadInAnyChunking) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(11);
  std::string data(70000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  // Size 0 finishes a hash that never saw Update; 129 is two blocks and one byte.
  for (const size_t size : {size_t{0}, size_t{63}, size_t{64}, size_t{129}, data.size()}) {
    std::string expected;
    {
      // The inner scope ends the portable road before the loop below chooses its own.
      const OnRoad portable(Sha256Road::kPortable);
      expected = ps2host::Sha256Hex(data.data(), size);
    }
    for (const auto& [road, name] : Roads()) {
      const OnRoad on(road);
      // Chunks of 63 leave a partial block that the next call must complete, and 200 is three
      // blocks and 8 bytes. With 65536 the full data still takes two calls, the second of 4464
      // bytes.
      for (const size_t chunk : {size_t{1}, size_t{63}, size_t{64}, size_t{200}, size_t{65536}}) {
        ps2host::Sha256 hash;
        for (size_t at = 0; at < size; at += chunk) {
          hash.Update(data.data() + at, std::min(chunk, size - at));
        }
        EXPECT_EQ(hash.FinishHex(), expected) << size << " in " << chunk << ", " << name;
      }
    }
  }
}

TEST(Sha256, AgreesWithSha256sumOnFixtureFiles) {
  const std::string listing = ks2test::ReadText(ks2test::DiscFixture("sha256.txt"));
  ASSERT_FALSE(listing.empty()) << "disc fixtures not built";
  for (const auto& [road, name] : Roads()) {
    const OnRoad on(road);
    // A new stream for each road, since the loop below reads it to its end.
    std::istringstream lines(listing);
    std::string digest, path;
    int checked = 0;
    while (lines >> digest >> path) {
      // The listing names files as "./NAME"; substr(2) drops the "./" before the stage folder is
      // put in front.
      const auto bytes = ks2test::ReadFileBytes(ks2test::DiscFixture("stage/" + path.substr(2)));
      EXPECT_EQ(ps2host::Sha256Hex(bytes.data(), bytes.size()), digest) << path << ", " << name;
      ++checked;
    }
    // Guards against a listing that parses to little or nothing, which would otherwise pass with
    // no digest compared.
    EXPECT_GT(checked, 100) << name;
  }
}

}  // namespace
