#include "disc/sha256.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/disc_test_support.h"

namespace {

struct DigestCase {
  std::string message;
  const char* digest;
};

TEST(Sha256, MatchesFips180Examples) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const DigestCase& c : cases) {
    EXPECT_EQ(ps2host::Sha256Hex(c.message.data(), c.message.size()), c.digest)
        << c.message.size() << " bytes";
  }
}

// Lengths around the padding boundaries (55 bytes fit one final block, 56 need two); digests of
// "x" repeated n times from sha256sum.
TEST(Sha256, PaddingBoundariesAgreeWithSha256sum) {
  const std::pair<size_t, const char*> cases[] = {
      {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
      {119, "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
      {120, "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
  };
  for (const auto& [length, digest] : cases) {
    const std::string text(length, 'x');
    EXPECT_EQ(ps2host::Sha256Hex(text.data(), text.size()), digest) << length;
  }
}

TEST(Sha256, AgreesWithSha256sumOnFixtureFiles) {
  const std::string listing = ks2test::ReadText(ks2test::DiscFixture("sha256.txt"));
  ASSERT_FALSE(listing.empty()) << "disc fixtures not built";
  std::istringstream lines(listing);
  std::string digest, path;
  int checked = 0;
  while (lines >> digest >> path) {
    const auto bytes = ks2test::ReadFileBytes(ks2test::DiscFixture("stage/" + path.substr(2)));
    EXPECT_EQ(ps2host::Sha256Hex(bytes.data(), bytes.size()), digest) << path;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
