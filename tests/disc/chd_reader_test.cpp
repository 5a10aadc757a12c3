#include "disc/chd_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "disc/cd_sector.h"
#include "disc/chd_codec.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/disc_test_support.h"
#include "tests/support/test_dirs.h"

namespace {

using ks2test::DiscFixture;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

// Every frame of a CD CHD made by chdman equals the raw track it was made from, including frames
// whose sync and ECC the reader rebuilt; that chdman flagged frames at all means its ECC check
// accepted the fixture tool's ECC.
TEST(ChdReader, CdCodecsRebuildTheRawTrackExactly) {
  const struct {
    const char* chd;
    const char* bin;
    bool audio;  // CHDs hold audio samples big-endian, track files little-endian
  } cases[] = {
      {"cd_default.chd", "mode2.bin", false}, {"cd_cdzl.chd", "mode2.bin", false},
      {"cd_cdlz.chd", "mode2.bin", false},    {"cd_cdfl.chd", "mode2.bin", false},
      {"cd_cdzs.chd", "mode2.bin", false},    {"cd_mode1.chd", "My Disc Mode1.bin", false},
      {"cd_audio.chd", "audio.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chd);
    File file = OpenFile(DiscFixture(c.chd));
    ASSERT_TRUE(file) << "fixture not made: " << c.chd;
    auto bin = ks2test::ReadFileBytes(DiscFixture(c.bin));
    ASSERT_FALSE(bin.empty());
    if (c.audio) {
      for (size_t i = 0; i + 1 < bin.size(); i += 2) std::swap(bin[i], bin[i + 1]);
    }
    ps2host::ChdReader reader;
    ASSERT_EQ(reader.Open(file.get()), ps2host::ChdError::kNone);
    const ps2host::ChdHeader& header = reader.Header();
    ASSERT_EQ(header.hunkBytes % ps2host::kChdCdFrameSize, 0u);
    const size_t framesPerHunk = header.hunkBytes / ps2host::kChdCdFrameSize;
    const size_t frames = bin.size() / ps2host::kCdRawSectorSize;
    std::vector<uint8_t> hunk(header.hunkBytes);
    size_t compared = 0;
    for (uint32_t h = 0; h < header.hunkCount && compared < frames; ++h) {
      ASSERT_EQ(reader.ReadHunk(h, hunk.data()), ps2host::ChdError::kNone) << "hunk " << h;
      for (size_t f = 0; f < framesPerHunk && compared < frames; ++f, ++compared) {
        ASSERT_EQ(std::memcmp(hunk.data() + f * ps2host::kChdCdFrameSize,
                              bin.data() + compared * ps2host::kCdRawSectorSize,
                              ps2host::kCdRawSectorSize),
                  0)
            << "frame " << compared;
      }
    }
    EXPECT_EQ(compared, frames);
    // chdman clears the sync and parity only of frames whose parity its own ECC check accepts,
    // so every frame of the track coming back rebuilt means chdman's ECC and ours agree on each
    // sector. (cd_cdzs is written by our fixture writer, with our own ECC: no oracle there.)
    if (std::string(c.chd) != "cd_cdfl.chd" && !c.audio) {
      EXPECT_EQ(reader.RegeneratedFrames(), frames);
    }
  }
}

TEST(ChdReader, MetadataOfACdImage) {
  File file = OpenFile(DiscFixture("cd_pregap.chd"));
  ASSERT_TRUE(file);
  ps2host::ChdReader reader;
  ASSERT_EQ(reader.Open(file.get()), ps2host::ChdError::kNone);
  std::string text;
  ASSERT_EQ(reader.GetMetadata(ps2host::kChdMetaCdTrack2, 0, text), ps2host::ChdError::kNone);
  EXPECT_NE(text.find("TYPE:MODE1_RAW"), std::string::npos) << text;
  EXPECT_NE(text.find("PREGAP:150"), std::string::npos) << text;
  EXPECT_EQ(reader.GetMetadata(ps2host::kChdMetaCdTrack2, 1, text),
            ps2host::ChdError::kMetadataNotFound);
  EXPECT_EQ(reader.GetMetadata(ps2host::kChdMetaCdBinary, 0, text),
            ps2host::ChdError::kMetadataNotFound);
}

TEST(ChdReader, RefusesAChdThatNeedsAParent) {
  File file = OpenFile(DiscFixture("raw_child.chd"));
  ASSERT_TRUE(file) << "fixture not made: raw_child.chd";
  ps2host::ChdReader reader;
  EXPECT_EQ(reader.Open(file.get()), ps2host::ChdError::kRequiresParent);
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_NE(std::string(ps2host::ChdErrorText(ps2host::ChdError::kRequiresParent)).find("parent"),
            std::string::npos);
}

// Damaged files are refused with a specific error, never read past their end.
TEST(ChdReader, DamagedHeadersAndMapsAreRefused) {
  const auto original = ks2test::ReadFileBytes(DiscFixture("raw_zlib.chd"));
  ASSERT_FALSE(original.empty());
  const uint64_t mapOffset = [&] {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | original[40 + i];
    return v;
  }();
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
    ps2host::ChdError expected;
  };
  const Damage cases[] = {
      {"magic", [](std::string& b) { b[0] = 'X'; }, ps2host::ChdError::kNotChd},
      {"version 4", [](std::string& b) { b[15] = 4; }, ps2host::ChdError::kUnsupportedVersion},
      {"header length", [](std::string& b) { b[11] = 100; }, ps2host::ChdError::kInvalidHeader},
      {"codec tag", [](std::string& b) { b[16] = 'q'; }, ps2host::ChdError::kUnsupportedCodec},
      {"hunk size 0", [](std::string& b) { std::memset(&b[56], 0, 4); },
       ps2host::ChdError::kInvalidHeader},
      {"parent digest", [](std::string& b) { b[110] = 0x5A; }, ps2host::ChdError::kRequiresParent},
      {"map checksum", [&](std::string& b) { b[mapOffset + 10] ^= 0x5A; },
       ps2host::ChdError::kInvalidMap},
      {"map length", [&](std::string& b) { b[mapOffset] = 0x7F; }, ps2host::ChdError::kInvalidMap},
  };
  const std::string path = ::testing::TempDir() + "chd_damage.chd";
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::string bytes(original.begin(), original.end());
    d.apply(bytes);
    ks2test::WriteWholeFile(path, bytes);
    File file = OpenFile(path);
    ps2host::ChdReader reader;
    EXPECT_EQ(reader.Open(file.get()), d.expected);
  }

  // A file cut short: the map or the hunks lie past its end.
  for (size_t keep : {size_t{20}, size_t{124}, original.size() / 2}) {
    ks2test::WriteWholeFile(path, std::string(original.begin(), original.begin() + keep));
    File file = OpenFile(path);
    ps2host::ChdReader reader;
    EXPECT_NE(reader.Open(file.get()), ps2host::ChdError::kNone) << keep;
  }
}

// A header asking for 2^24 hunks over a map of eight bytes (whose decoding tree has no codes at
// all, so it could name any number of hunks without consuming a bit): refused before anything is
// allocated for the hunks. The same file seeds the CHD fuzz harness.
TEST(ChdReader, HunkCountBeyondWhatTheMapCanHoldIsRefusedBeforeAllocating) {
  const auto crafted = ks2test::ReadFileBytes(std::string(ks2test::SourceDir()) +
                                              "/fuzz/corpus/chd_file/huge_map_empty_tree_seed");
  ASSERT_EQ(crafted.size(), 148u);
  const std::string path = ::testing::TempDir() + "chd_huge_map.chd";
  ks2test::WriteWholeFile(path, std::string(crafted.begin(), crafted.end()));
  File file = OpenFile(path);
  ASSERT_TRUE(file);
  ps2host::ChdReader reader;
  const ks2test::AllocationProbe probe;
  EXPECT_EQ(reader.Open(file.get()), ps2host::ChdError::kInvalidMap);
  EXPECT_LT(probe.Largest(), size_t{1} << 20);
}

// The zstd codec on a stream made here, with damage the CHD files do not show.
TEST(ChdCodec, ZstdHunkDecodesAndRejectsDamage) {
  std::vector<uint8_t> hunk(8192);
  for (size_t i = 0; i < hunk.size(); ++i) hunk[i] = static_cast<uint8_t>((i / 7) ^ (i % 13));
  std::vector<uint8_t> packed(ZSTD_compressBound(hunk.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), hunk.data(), hunk.size(), 19));
  auto codec = ps2host::MakeChdCodec(ps2host::kChdCodecZstd, 8192);
  ASSERT_TRUE(codec);
  std::vector<uint8_t> out(hunk.size());
  ASSERT_TRUE(codec->Decompress(packed.data(), packed.size(), out.data(), out.size()));
  EXPECT_EQ(out, hunk);
  EXPECT_FALSE(codec->Decompress(packed.data(), packed.size() - 3, out.data(), out.size()));
  EXPECT_FALSE(codec->Decompress(packed.data(), packed.size(), out.data(), out.size() + 1));
}

std::vector<uint8_t> Zstd(const uint8_t* data, size_t length) {
  std::vector<uint8_t> packed(ZSTD_compressBound(length));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), data, length, 3));
  return packed;
}

// A cdzs hunk as the CHD format lays it out: the bitmap of frames whose sync and ECC were cleared,
// the sector stream's length, the zstd sector stream, the zstd subcode stream.
TEST(ChdCodec, CdZstdHunkRebuildsFlaggedFrames) {
  constexpr uint32_t kFrames = 8;
  constexpr uint32_t kHunkBytes = kFrames * ps2host::kChdCdFrameSize;
  std::vector<uint8_t> expected(kHunkBytes, 0);
  std::vector<uint8_t> sectors(kFrames * ps2host::kCdRawSectorSize);
  std::vector<uint8_t> subcode(kFrames * ps2host::kCdSubcodeSize);
  uint8_t flags = 0;
  for (uint32_t f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> user(2048, static_cast<uint8_t>(f * 17));
    uint8_t* raw = &expected[f * ps2host::kChdCdFrameSize];
    ps2host::BuildMode1Sector(f, user.data(), raw);
    for (size_t i = 0; i < ps2host::kCdSubcodeSize; ++i) {
      raw[ps2host::kCdRawSectorSize + i] = static_cast<uint8_t>(f + i);
    }
    std::memcpy(&sectors[f * ps2host::kCdRawSectorSize], raw, ps2host::kCdRawSectorSize);
    std::memcpy(&subcode[f * ps2host::kCdSubcodeSize], raw + ps2host::kCdRawSectorSize,
                ps2host::kCdSubcodeSize);
    if (f % 3 != 1) {  // flag: clear sync and parity as the compressor does
      flags |= static_cast<uint8_t>(1u << f);
      uint8_t* stored = &sectors[f * ps2host::kCdRawSectorSize];
      std::memset(stored, 0, ps2host::kCdSyncSize);
      std::memset(stored + ps2host::kCdEccPOffset, 0, ps2host::kCdEccPSize + ps2host::kCdEccQSize);
    }
  }
  const auto sectorStream = Zstd(sectors.data(), sectors.size());
  const auto subcodeStream = Zstd(subcode.data(), subcode.size());
  std::vector<uint8_t> hunk = {flags, static_cast<uint8_t>(sectorStream.size() >> 8),
                               static_cast<uint8_t>(sectorStream.size())};
  hunk.insert(hunk.end(), sectorStream.begin(), sectorStream.end());
  hunk.insert(hunk.end(), subcodeStream.begin(), subcodeStream.end());

  auto codec = ps2host::MakeChdCodec(ps2host::kChdCodecCdZstd, kHunkBytes);
  ASSERT_TRUE(codec);
  std::vector<uint8_t> out(kHunkBytes);
  ASSERT_TRUE(codec->Decompress(hunk.data(), hunk.size(), out.data(), out.size()));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(codec->RegeneratedFrames(), 5u);

  // A sector stream length past the hunk's end is refused.
  hunk[1] = 0xFF;
  EXPECT_FALSE(codec->Decompress(hunk.data(), hunk.size(), out.data(), out.size()));
}

TEST(ChdCodec, TruncatedStreamsFailForEveryCodec) {
  const uint32_t tags[] = {
      ps2host::kChdCodecZlib,    ps2host::kChdCodecLzma,   ps2host::kChdCodecZstd,
      ps2host::kChdCodecHuffman, ps2host::kChdCodecFlac,   ps2host::kChdCodecCdZlib,
      ps2host::kChdCodecCdLzma,  ps2host::kChdCodecCdZstd, ps2host::kChdCodecCdFlac};
  const uint32_t hunkBytes = 8 * ps2host::kChdCdFrameSize;
  const std::vector<uint8_t> garbage = {0x4C, 0x00, 0x12, 0xFF, 0x00, 0x01};
  std::vector<uint8_t> out(hunkBytes);
  for (uint32_t tag : tags) {
    auto codec = ps2host::MakeChdCodec(tag, hunkBytes);
    ASSERT_TRUE(codec) << tag;
    EXPECT_FALSE(codec->Decompress(garbage.data(), garbage.size(), out.data(), out.size())) << tag;
    EXPECT_FALSE(codec->Decompress(garbage.data(), 0, out.data(), out.size())) << tag;
  }
  EXPECT_FALSE(ps2host::MakeChdCodec(ps2host::ChdCodecTag("avhu"), hunkBytes));
}

}  // namespace
