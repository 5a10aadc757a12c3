/*
 * Checks which discs CheckBootExecutable accepts and the exact reason it gives for each refusal.
 * Small ISO images are built in memory from a SYSTEM.CNF text and a list of files, and some then
 * have the executable's directory record altered. A table pairs each image with a digest, a
 * verdict and a reason, and one loop opens every image in a fresh DiscImage and runs the check
 * with and without a place for the reason.
 */
#include "disc/boot_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "disc/sha256.h"
#include "tests/support/disc_test_support.h"

namespace {

using ks2test::Bytes;
using ks2test::IsoBuilder;
using ks2test::IsoNode;

// The literal is split after \x7F because a hex escape takes in every hex digit that follows, and
// the E of ELF is one.
const std::vector<uint8_t> kExecutable = Bytes(
    "\x7F"
    "ELF pretend executable bytes");

std::string DigestOf(const std::vector<uint8_t>& bytes) {
  return ps2host::Sha256Hex(bytes.data(), bytes.size());
}

std::vector<uint8_t> Disc(const std::string& systemCnf, const std::vector<IsoNode>& extra) {
  std::vector<IsoNode> root = extra;
  if (!systemCnf.empty()) root.push_back({"SYSTEM.CNF;1", Bytes(systemCnf), {}, false});
  return IsoBuilder().Build(root);
}

// The disc with the boot executable's directory record claiming size bytes.
std::vector<uint8_t> WithClaimedSize(std::vector<uint8_t> image, uint32_t size) {
  const std::string name = "SLUS_297.61;1";
  // Takes the first match. SYSTEM.CNF's text can hold the same name, so the directory must come
  // before that file's data in the image. The name starts 33 bytes into an ISO 9660 directory
  // record, hence the step back.
  const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
  EXPECT_NE(at, image.end());
  const size_t record = static_cast<size_t>(at - image.begin()) - 33;
  for (int i = 0; i < 4; ++i) {
    // The record stores the size twice, little-endian at bytes 10 to 13 and big-endian at 14 to
    // 17. For 33554433 (0x02000001) that gives 01 00 00 02, then 02 00 00 01.
    image[record + 10 + i] = static_cast<uint8_t>(size >> (8 * i));
    image[record + 17 - i] = static_cast<uint8_t>(size >> (8 * i));
  }
  return image;
}

TEST(BootCheck, ReasonsForEachRefusal) {
  std::vector<uint8_t> changed = kExecutable;
  // Flips one bit and keeps the length, so the size and the name still fit and only the digest can
  // tell the two files apart.
  changed[5] ^= 1;
  const std::string goodDigest = DigestOf(kExecutable);
  const std::string cnf = "BOOT2 = cdrom0:\\SLUS_297.61;1\r\nVER = 1.00\r\n";
  const IsoNode executable = {"SLUS_297.61;1", kExecutable, {}, false};
  const struct {
    const char* what;
    std::vector<uint8_t> image;
    std::string digest;
    bool accepted;
    std::string reason;
  } cases[] = {
      {"good", Disc(cnf, {executable}), goodDigest, true, ""},
      {"digest in upper case", Disc(cnf, {executable}), "", true, ""},
      {"no SYSTEM.CNF", Disc("", {executable}), goodDigest, false,
       "not a PlayStation 2 disc (no SYSTEM.CNF BOOT2 entry)"},
      {"no BOOT2 line", Disc("VER = 1.00\r\n", {executable}), goodDigest, false,
       "not a PlayStation 2 disc (no SYSTEM.CNF BOOT2 entry)"},
      {"lower-case name", Disc("BOOT2 = cdrom0:\\slus_297.61;1", {executable}), goodDigest, true,
       ""},
      {"other executable", Disc("BOOT2 = cdrom0:\\SLES_123.45;1", {executable}), goodDigest, false,
       "boots SLES_123.45 instead of SLUS_297.61"},
      {"in a folder", Disc("BOOT2 = cdrom0:\\BIN\\SLUS_297.61;1", {executable}), goodDigest, false,
       "boots BIN\\SLUS_297.61 instead of SLUS_297.61"},
      {"missing file", Disc(cnf, {}), goodDigest, false,
       "missing boot executable SLUS_297.61 on disc"},
      {"missing file, no digest", Disc(cnf, {}), "", true, ""},
      // Past the EE's 32 MiB: refused for its size before any read; at the bound it is only
      // missing, the image being far shorter.
      {"claims 32 MiB", WithClaimedSize(Disc(cnf, {executable}), 32u << 20), goodDigest, false,
       "missing boot executable SLUS_297.61 on disc"},
      {"claims 32 MiB and a byte", WithClaimedSize(Disc(cnf, {executable}), (32u << 20) + 1),
       goodDigest, false,
       "SLUS_297.61 claims 33554433 bytes, more than the console's 32 MiB of memory"},
      {"claims 4 GiB", WithClaimedSize(Disc(cnf, {executable}), 0xFFFFFFFFu), goodDigest, false,
       "SLUS_297.61 claims 4294967295 bytes, more than the console's 32 MiB of memory"},
      {"one byte changed", Disc(cnf, {{"SLUS_297.61;1", changed, {}, false}}), goodDigest, false,
       "SLUS_297.61 checksum mismatch (bad dump or unsupported revision; got " +
           DigestOf(changed).substr(0, 12) + "...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ps2host::DiscImage disc;
    disc.OpenMemory(c.image);
    // A marker that an accepted disc must leave in place: success may not write to the reason, not
    // even to clear it.
    std::string reason = "untouched";
    std::string digest = c.digest;
    // This row's digest is made here, from the good one, to show that the comparison ignores the
    // case of the hex letters.
    if (std::string(c.what) == "digest in upper case") {
      digest = goodDigest;
      for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(ps2host::CheckBootExecutable(disc, "SLUS_297.61", digest, &reason), c.accepted);
    EXPECT_EQ(reason, c.accepted ? std::string("untouched") : c.reason);
    // The reason is optional: with a null pointer the verdict must stay the same, on refusals too.
    EXPECT_EQ(ps2host::CheckBootExecutable(disc, "SLUS_297.61", digest, nullptr), c.accepted);
  }
}

}  // namespace
