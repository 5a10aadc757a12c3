// Disc files hashed run by run agree with sha256sum of the staged files, in every image form.
#include "disc/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "disc/disc_image.h"
#include "tests/support/disc_test_support.h"

namespace {

using ks2test::DiscFixture;

TEST(DiscFileDigest, AgreesWithSha256sumInEveryImageForm) {
  for (const char* image : {"xorriso.iso", "genisoimage.iso", "mode2.cue", "cd_default.chd"}) {
    SCOPED_TRACE(image);
    ps2host::DiscImage disc;
    ASSERT_TRUE(disc.Open(DiscFixture(image))) << disc.LastError();
    std::ifstream list(DiscFixture("sha256.txt"));
    int files = 0;
    for (std::string digest, name; list >> digest >> name; ++files) {
      // "./MANY/F000.DAT" as sha256sum names it; the disc takes "MANY/F000.DAT".
      std::string hex;
      EXPECT_TRUE(ps2host::Sha256OfDiscFile(disc, name.substr(2), hex)) << name;
      EXPECT_EQ(hex, digest) << name;
    }
    EXPECT_GT(files, 100);
    std::string hex;
    EXPECT_FALSE(ps2host::Sha256OfDiscFile(disc, "NOT_THERE.BIN", hex));
  }
}

}  // namespace
