/*
 * Opens the test title's disc as ISO, CUE and CHD and expects the same boot executable from each.
 * The built file on the host is the reference: the bytes read from each disc must equal it, and
 * its SHA-256 must equal the digest the boot check is given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/boot_check.h"
#include "disc/disc_image.h"
#include "disc/sha256.h"
#include "host/expected_boot_digest.h"
#include "tests/support/disc_test_support.h"

namespace {

// The test title's disc in each of its three forms boots the title's executable, whose digest is
// the build's expected one.
TEST(TestTitleDisc, EveryFormPassesTheBootCheck) {
  const auto elf = ks2test::ReadFileBytes(ks2test::TestTitleFile("SLUS_297.61"));
  ASSERT_FALSE(elf.empty()) << "the title's boot executable is built with its disc";
  for (const char* form : {"ks2test.iso", "ks2test.cue", "ks2test.chd"}) {
    SCOPED_TRACE(form);
    ps2host::DiscImage disc;
    ASSERT_TRUE(disc.Open(ks2test::TestTitleFile(form))) << disc.LastError();
    EXPECT_EQ(disc.BootExecutable(), "\\SLUS_297.61;1");
    std::string reason;
    EXPECT_TRUE(
        ps2host::CheckBootExecutable(disc, "SLUS_297.61", ps2host::ExpectedBootDigest(), &reason))
        << reason;
    std::vector<uint8_t> onDisc;
    ASSERT_TRUE(disc.ReadFile("SLUS_297.61", onDisc));
    // Compares every byte, so a form that decodes sectors wrongly fails here even if the names
    // resolve.
    EXPECT_EQ(onDisc, elf);
    std::vector<uint8_t> readme;
    EXPECT_TRUE(disc.ReadFile("README.TXT", readme));
    EXPECT_TRUE(disc.ReadFile("DATA/TITLE.DAT", readme));
    // The vector is reused, so this is the size of DATA/TITLE.DAT, read last.
    EXPECT_EQ(readme.size(), 5000u);
  }
  // A SHA-256 digest has 32 bytes, two hex digits each.
  EXPECT_EQ(std::string(ps2host::ExpectedBootDigest()).size(), 64u);
  EXPECT_EQ(ps2host::Sha256Hex(elf.data(), elf.size()), ps2host::ExpectedBootDigest());
}

}  // namespace
