/*
 * Runs ps2host::DiscImage against fixture files, files written to the temp folder and in-memory
 * vectors, comparing what it reads with a plain ISO or with arithmetic on known sector sizes.
 * Tests open an image through Open or OpenMemory, then look at the layout it settled on
 * (RawDataOffset, SectorCount, Size) and read through ReadSectors, ReadSectorsAs or ReadBytes.
 * Refusals are judged by LastError, a read that fails on damage by LastReadError. Several tests
 * patch a copy of a CHD in the temp folder, so the fixtures stay as built for the others.
 */
#include "disc/disc_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/chd_reader.h"
#include "platform/process.h"
#include "tests/support/disc_test_support.h"

namespace {

using ks2test::DiscFixture;

// User data bytes in a sector, which is the unit ReadSectors delivers whatever the image stores.
constexpr uint32_t kSector = 2048;

struct ImageForm {
  const char* file;
  // Where user data starts inside a stored sector: 0 when only user data is stored, 16 after the
  // sync and header of Mode 1, 24 when the Mode 2 subheader follows them.
  uint32_t rawDataOffset;
};

// Every form of the same disc reads back the cooked ISO's sectors, in one read and in small reads
// that cross CHD hunks and frames.
TEST(DiscImage, EveryFormReadsTheSameSectors) {
  const auto iso = ks2test::ReadFileBytes(DiscFixture("genisoimage.iso"));
  ASSERT_FALSE(iso.empty()) << "disc fixtures not built";
  // The plain ISO holds nothing but user data, so its length gives the sector count the other
  // forms must report.
  const uint32_t sectors = static_cast<uint32_t>(iso.size() / kSector);
  const ImageForm forms[] = {
      {"genisoimage.iso", 0}, {"My Disc Mode1.cue", 16}, {"hand.cue", 16},
      {"mode2.cue", 24},      {"mode2.bin", 24},         {"cooked.cue", 0},
      {"cd_default.chd", 24}, {"cd_cdzl.chd", 24},       {"cd_cdlz.chd", 24},
      {"cd_cdfl.chd", 24},    {"cd_cdzs.chd", 24},       {"cd_mode1.chd", 16},
      {"cd_cooked.chd", 0},   {"cd_pregap.chd", 16},     {"raw_zlib.chd", 0},
      {"raw_lzma.chd", 0},    {"raw_huff.chd", 0},       {"raw_flac.chd", 0},
      {"raw_none.chd", 0},    {"raw_zstd.chd", 0},       {"hd_default.chd", 0},
  };
  for (const ImageForm& form : forms) {
    SCOPED_TRACE(form.file);
    const std::string path = DiscFixture(form.file);
    ASSERT_TRUE(ks2test::FileExists(path)) << "fixture not made: " << form.file;
    ps2host::DiscImage disc;
    ASSERT_TRUE(disc.Open(path)) << disc.LastError();
    EXPECT_TRUE(disc.IsOpen());
    EXPECT_EQ(disc.RawDataOffset(), form.rawDataOffset);
    ASSERT_EQ(disc.SectorCount(), sectors);
    std::vector<uint8_t> all(iso.size());
    ASSERT_TRUE(disc.ReadSectors(0, sectors, all.data()));
    EXPECT_TRUE(all == iso);
    std::vector<uint8_t> piece(7 * kSector);
    // Adding 7 on the left keeps the unsigned arithmetic from wrapping when the image has fewer
    // than 7 sectors. The step of 61 starts the reads at 0, 61, 122 and so on, which shifts them
    // against hunk borders.
    for (uint32_t lba = 0; lba + 7 <= sectors; lba += 61) {
      ASSERT_TRUE(disc.ReadSectors(lba, 7, piece.data()));
      ASSERT_EQ(std::memcmp(piece.data(), iso.data() + size_t{lba} * kSector, piece.size()), 0)
          << "lba " << lba;
    }
    // The range must lie wholly inside the disc: a read that starts on the last sector but runs
    // one past it fails. An empty read may start exactly at the end, but not beyond it.
    EXPECT_FALSE(disc.ReadSectors(sectors - 1, 2, piece.data()));
    EXPECT_TRUE(disc.ReadSectors(sectors, 0, piece.data()));
    EXPECT_FALSE(disc.ReadSectors(sectors + 1, 0, piece.data()));
  }
}

TEST(DiscImage, RefusedImagesSayWhy) {
  const struct {
    const char* file;
    // A fragment the error text must contain, so the wording around it can change freely.
    const char* reasonPart;
  } cases[] = {
      {"raw_child.chd", "parent"},  {"cd_audio.chd", "AUDIO"}, {"missing.iso", "cannot open"},
      {"missing.cue", "cue sheet"}, {"stage", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = DiscFixture(c.file);
    ps2host::DiscImage disc;
    EXPECT_FALSE(disc.Open(path));
    EXPECT_FALSE(disc.IsOpen());
    EXPECT_NE(disc.LastError().find(c.reasonPart), std::string::npos) << disc.LastError();
    // The path is wanted as well as the reason, so a message stands by itself when several images
    // are tried.
    EXPECT_NE(disc.LastError().find(path), std::string::npos) << disc.LastError();
  }
}

// A FIFO would block the open until a writer came: it is refused at once, as is a cue sheet that
// is one, and the reason names it.
TEST(DiscImage, WhatIsNotARegularFileIsRefusedBeforeItsOpen) {
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const std::string folder =
      ::testing::TempDir() + "fifo_" + std::to_string(ps2host::platform::CurrentProcessId());
  // mkfifo fails on a name that exists, so leftovers of an earlier run under the same id go first.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const char* name : {"disc.iso", "disc.cue"}) {
    SCOPED_TRACE(name);
    const std::string path = folder + "/" + name;
    auto child = ps2host::platform::SpawnProcess({"mkfifo", path});
    int code = -1;
    // The code starts at -1, so only a child that was started, ended in time and reported 0 lets
    // the test go on.
    ASSERT_TRUE(child && child->Wait(30'000'000'000, &code) && code == 0);
    ps2host::DiscImage disc;
    EXPECT_FALSE(disc.Open(path));  // returning at all is the point
    EXPECT_NE(disc.LastError().find(path + " is not a regular file"), std::string::npos)
        << disc.LastError();
  }
  std::filesystem::remove_all(folder);
}

// A hunk whose bytes fail their checksum makes the read fail, and the reader says which hunk of
// which file.
TEST(DiscImage, DamagedHunkSaysWhichHunkOfWhichFile) {
  auto bytes = ks2test::ReadFileBytes(DiscFixture("cd_default.chd"));
  ASSERT_FALSE(bytes.empty());
  // Only a stretch near the end is changed, since the open below must still succeed. XOR with a
  // nonzero value changes each byte it touches, whatever was there.
  for (size_t i = bytes.size() - 4096; i < bytes.size() - 2048; ++i) bytes[i] ^= 0x5A;
  const std::string path = ::testing::TempDir() + "damaged_hunk.chd";
  ks2test::WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(path)) << disc.LastError();
  EXPECT_EQ(disc.LastReadError(), "");
  std::vector<uint8_t> all(size_t{disc.SectorCount()} * kSector);
  // Reading the whole disc reaches the damaged hunk without the test having to know its number.
  EXPECT_FALSE(disc.ReadSectors(0, disc.SectorCount(), all.data()));
  const std::string why = disc.LastReadError();
  // rfind with position 0 matches only at the start of the text, so the message must begin with
  // the path.
  EXPECT_EQ(why.rfind(path + ": hunk ", 0), 0u) << why;
  EXPECT_NE(why.find(ps2host::ChdErrorText(ps2host::ChdError::kDecompressionError)),
            std::string::npos)
      << why;
}

// A failed Open must not leave the earlier disc readable, or a caller who missed the result would
// go on with the wrong image.
TEST(DiscImage, FailedOpenClosesThePreviousImage) {
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("genisoimage.iso")));
  EXPECT_FALSE(disc.Open(DiscFixture("missing.iso")));
  EXPECT_FALSE(disc.IsOpen());
  uint8_t sector[kSector];
  EXPECT_FALSE(disc.ReadSectors(0, 1, sector));
}

// The first image is 16 * 2352 + 2351 = 39983 bytes, one short of 17 raw sectors. It is taken as
// cooked, and 39983 / 2048 gives 19 whole sectors with the remainder dropped. With that byte added
// and a Mode 1 sector built at 16, the same data counts as 17 raw sectors.
TEST(DiscImage, ShortRawImagesReadAsCookedAndEmptyFilesOpen) {
  // 16 raw sectors: too short for sector 16's header to be looked at.
  std::vector<uint8_t> raw(16 * ps2host::kCdRawSectorSize + 2351);
  const std::vector<uint8_t> user(kSector, 0xAB);
  for (uint32_t i = 0; i < 16; ++i) ps2host::BuildMode1Sector(i, user.data(), &raw[i * 2352]);
  ps2host::DiscImage disc;
  disc.OpenMemory(raw);
  EXPECT_EQ(disc.RawDataOffset(), 0u);
  EXPECT_EQ(disc.SectorCount(), raw.size() / kSector);

  raw.resize(17 * ps2host::kCdRawSectorSize);
  ps2host::BuildMode1Sector(16, user.data(), &raw[16 * 2352]);
  disc.OpenMemory(raw);
  EXPECT_EQ(disc.RawDataOffset(), 16u);
  EXPECT_EQ(disc.SectorCount(), 17u);

  const std::string empty = ::testing::TempDir() + "empty.iso";
  ks2test::WriteWholeFile(empty, "");
  ASSERT_TRUE(disc.Open(empty));
  EXPECT_EQ(disc.SectorCount(), 0u);
  // A zero count writes nothing, so a null buffer is accepted, and sector 0 is the end of an empty
  // disc.
  EXPECT_TRUE(disc.ReadSectors(0, 0, nullptr));
}

// The third argument picks the form: 0 gives 2048 bytes of user data, 1 gives 2328 and 2 gives
// 2340, which is a raw sector without its 12 sync bytes. A cooked image lacks the rest, so it has
// to be made up.
TEST(DiscImage, ReadSectorsAsMakesHeadersForCookedImages) {
  std::vector<uint8_t> cooked(20 * kSector);
  // Sector n is filled with n + 1, so one byte of output tells which sector it came from, and zero
  // can only be padding.
  for (size_t i = 0; i < cooked.size(); ++i) cooked[i] = static_cast<uint8_t>(i / kSector + 1);
  ps2host::DiscImage disc;
  disc.OpenMemory(cooked);
  std::vector<uint8_t> out(2 * 2340);
  ASSERT_TRUE(disc.ReadSectorsAs(0, 2, 2, out.data()));
  // Minute, second, frame and mode, then the subheader twice. Sector 0 has the address 00:02:00
  // because disc time starts 150 frames earlier.
  const uint8_t header0[] = {0x00, 0x02, 0x00, 0x02, 0, 0, 8, 0, 0, 0, 8, 0};
  EXPECT_EQ(std::memcmp(out.data(), header0, sizeof(header0)), 0);
  EXPECT_EQ(out[12], 1);
  EXPECT_EQ(out[12 + 2047], 1);
  // The 2340 - 12 - 2048 = 280 bytes after the user data, where a raw sector keeps its check
  // codes, come back as zeros.
  for (size_t i = 12 + 2048; i < 2340; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[2340 + 2], 0x01);  // lba 1 is 00:02:01
  EXPECT_EQ(out[2340 + 12], 2);

  std::vector<uint8_t> mode1(2328);
  ASSERT_TRUE(disc.ReadSectorsAs(3, 1, 1, mode1.data()));
  EXPECT_EQ(mode1[0], 4);
  EXPECT_EQ(mode1[2047], 4);
  EXPECT_EQ(mode1[2048], 0);
  EXPECT_FALSE(disc.ReadSectorsAs(19, 2, 1, mode1.data()));
  EXPECT_TRUE(disc.ReadSectorsAs(20, 0, 2, mode1.data()));
  std::vector<uint8_t> plain(kSector);
  ASSERT_TRUE(disc.ReadSectorsAs(5, 1, 0, plain.data()));
  EXPECT_EQ(plain[0], 6);
}

TEST(DiscImage, ReadSectorsAsReturnsRawSectorsOfRawImages) {
  const auto bin = ks2test::ReadFileBytes(DiscFixture("My Disc Mode1.bin"));
  ASSERT_FALSE(bin.empty());
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("My Disc Mode1.cue")));
  std::vector<uint8_t> out(2 * 2340);
  ASSERT_TRUE(disc.ReadSectorsAs(16, 2, 2, out.data()));
  // Raw images give their stored bytes from 12 on, so header and check codes are the disc's own.
  EXPECT_EQ(std::memcmp(out.data(), &bin[16 * 2352 + 12], 2340), 0);
  EXPECT_EQ(std::memcmp(out.data() + 2340, &bin[17 * 2352 + 12], 2340), 0);
  std::vector<uint8_t> mode1(2328);
  ASSERT_TRUE(disc.ReadSectorsAs(16, 1, 1, mode1.data()));
  // This form starts at byte 24 even in a Mode 1 image, whose user data starts at 16.
  EXPECT_EQ(std::memcmp(mode1.data(), &bin[16 * 2352 + 24], 2328), 0);
}

TEST(DiscImage, ReadBytesIsBoundedBySize) {
  ps2host::DiscImage disc;
  disc.OpenMemory(std::vector<uint8_t>(4096, 7));
  uint8_t out[16];
  EXPECT_TRUE(disc.ReadBytes(4080, 16, out));
  EXPECT_FALSE(disc.ReadBytes(4081, 16, out));
  // Offset plus length would wrap round to 1 here and in the next line and seem to fit, so the
  // bound cannot rest on a plain sum.
  EXPECT_FALSE(disc.ReadBytes(UINT64_MAX, 2, out));
  EXPECT_FALSE(disc.ReadBytes(2, UINT64_MAX, out));
}

// Readers on several threads share one CHD's hunk cache under the read lock.
TEST(DiscImage, ConcurrentChdReadsStayCorrect) {
  const auto iso = ks2test::ReadFileBytes(DiscFixture("genisoimage.iso"));
  ASSERT_FALSE(iso.empty());
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("cd_default.chd")));
  const uint32_t sectors = disc.SectorCount();
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed; they are read only after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> sector(kSector);
      for (uint32_t i = 0; i < 300; ++i) {
        // The multipliers scatter the reads and start the threads at different places, so they
        // want different hunks at the same time.
        const uint32_t lba = (i * 97 + static_cast<uint32_t>(t) * 211) % sectors;
        if (!disc.ReadSectors(lba, 1, sector.data()) ||
            std::memcmp(sector.data(), iso.data() + size_t{lba} * kSector, kSector) != 0) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

namespace {

// The track description decides how a CD CHD opens: the older CHTR text form as CHT2, the old
// binary CHCD form refused, no description at all as a plain image of the logical size.
TEST(DiscImage, ChdTrackDescriptionTags) {
  const auto original = ks2test::ReadFileBytes(DiscFixture("cd_default.chd"));
  ASSERT_FALSE(original.empty());
  uint64_t metaOffset = 0;
  uint64_t logicalBytes = 0;
  for (int i = 0; i < 8; ++i) {
    // Both header fields are 64-bit big-endian: the metadata offset at 48 and the logical size at
    // 32.
    metaOffset = metaOffset << 8 | original[48 + i];
    logicalBytes = logicalBytes << 8 | original[32 + i];
  }
  ASSERT_EQ(std::string(original.begin() + metaOffset, original.begin() + metaOffset + 4), "CHT2");
  const struct {
    const char* tag;
    bool opens;
    uint64_t size;
    const char* reasonPart;
  } cases[] = {
      {"CHTR", true, 685 * 2352, ""},
      {"CHCD", false, 0, "binary"},
      {"XXXX", true, logicalBytes, ""},
  };
  const std::string path = ::testing::TempDir() + "retagged.chd";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string bytes(original.begin(), original.end());
    // The new tag is as long as the old one, so nothing after it moves and the offsets in the file
    // still hold.
    bytes.replace(metaOffset, 4, c.tag);
    ks2test::WriteWholeFile(path, bytes);
    ps2host::DiscImage disc;
    EXPECT_EQ(disc.Open(path), c.opens);
    EXPECT_EQ(disc.Size(), c.size);
    // An empty reasonPart is found in any text, so this line tests only the refused case.
    EXPECT_NE(disc.LastError().find(c.reasonPart), std::string::npos) << disc.LastError();
  }
}

}  // namespace

namespace {

// Only a pregap whose type begins with 'V' (its frames are in the CHD) is skipped.
TEST(DiscImage, ChdPregapIsSkippedOnlyWhenStored) {
  const auto original = ks2test::ReadFileBytes(DiscFixture("cd_pregap.chd"));
  ASSERT_FALSE(original.empty());
  std::string bytes(original.begin(), original.end());
  const size_t at = bytes.find("PGTYPE:V");
  ASSERT_NE(at, std::string::npos);
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("cd_pregap.chd")));
  EXPECT_EQ(disc.Size(), 685u * 2352);
  // "PGTYPE:" is 7 characters long, so this overwrites the V itself.
  bytes[at + 7] = 'M';
  const std::string path = ::testing::TempDir() + "pregap_not_stored.chd";
  ks2test::WriteWholeFile(path, bytes);
  ASSERT_TRUE(disc.Open(path)) << disc.LastError();
  // The 150 pregap frames now count as track data: 685 + 150 = 835.
  EXPECT_EQ(disc.Size(), 835u * 2352);
  EXPECT_EQ(disc.SectorCount(), 835u);
}

}  // namespace
