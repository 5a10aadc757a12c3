/*
 * Builds DDS and PNG files, mostly in memory or with ImageMagick, and checks the images that
 * Decode and DecodeBytes make of them. DecodeBytes takes the bytes and a flag that is true for
 * DDS; Decode takes a path and chooses by its extension. The tests cover how many mip levels
 * survive a short file and how the chain is completed, channel order and accepted formats, pixels
 * against ImageMagick's own decode, and inputs that must give no image. The global
 * gpu_block_compression decides whether block data stays compressed or becomes RGBA, so a test
 * sets it before it decodes. Several tests run the convert tool and fail without it.
 */
#include "gpu_bridge/texture_pack_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gpu_bridge/block_compression.h"
#include "tests/gpu_bridge/pack_test_support.h"

namespace ps2host::texture_pack {
namespace {

using testing::DdsHeader;
using testing::FreshFolder;
using testing::RandomBytes;
using testing::RunTool;
using testing::WriteBytes;

class ImageTest : public ::testing::Test {
 protected:
  // The switch is global, so it is reset on both sides of a test; left on, it would change the
  // format and level counts in the next one.
  void SetUp() override { gpu_block_compression = false; }
  void TearDown() override { gpu_block_compression = false; }

  // A DDS with the given header and `levels` complete levels of random data.
  static std::vector<uint8_t> Dds(uint32_t w, uint32_t h, uint32_t declared, uint32_t present,
                                  const char* fourCc, int format, uint32_t dxgi = 0) {
    // The declared count goes into the header while the present count decides how much data
    // follows, so the two can be made to disagree.
    std::vector<uint8_t> file = DdsHeader(w, h, declared, fourCc, dxgi);
    for (uint32_t i = 0; i < present; ++i) {
      // Format 0 is plain 4 bytes a pixel; the others are block formats, whose levels are sized in
      // whole 4 x 4 blocks.
      const uint64_t size = format ? BlockLevelBytes(w, h, format) : uint64_t{w} * h * 4;
      const auto level = RandomBytes(size, i + 7);
      file.insert(file.end(), level.begin(), level.end());
      // Sides halve rounding down and stop at 1, so asking for more levels than the size has
      // repeats 1 x 1.
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
    return file;
  }

  // Copies the first level's RGBA bytes. The size is 4 bytes a pixel, so this holds for format 0
  // images and not for kept blocks.
  static std::vector<uint8_t> Level0(const Image& image) {
    return {image.bytes.begin(), image.bytes.begin() + image.width * image.height * 4};
  }
};

TEST_F(ImageTest, DdsLevelCounts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool blocks;
    uint32_t levels;
    int format;
  };
  auto cut = [](std::vector<uint8_t> file, size_t drop) {
    file.resize(file.size() - drop);
    return file;
  };
  auto noCountFlag = [](std::vector<uint8_t> file) {
    // The header flags are a little-endian word at offset 8, after the magic and the size field,
    // so bit 17 is bit 1 of byte 10.
    file[10] &= ~0x02;  // header flag bit 17
    return file;
  };
  // A 64 x 64 chain has 7 levels down to 1 x 1, and a shorter or damaged one is completed to that.
  // Completion stops at 8 levels, so BC1 of 256 x 256 gets 8 of its possible 9, and decoded data
  // is held to 8 as well. Blocks kept as blocks retain the file's own ten.
  const Case cases[] = {
      {"20 declared, 7 present", Dds(64, 64, 20, 7, nullptr, 0), false, 7, 0},
      {"fifth level cut", cut(Dds(64, 64, 7, 5, nullptr, 0), 1), false, 7, 0},
      {"no count flag", noCountFlag(Dds(64, 64, 10, 10, nullptr, 0)), false, 7, 0},
      {"BC1 one level extended", Dds(256, 256, 1, 1, "DXT1", 1), true, 8, 1},
      {"BC7 never extended", Dds(256, 256, 1, 1, "DX10", 4, 98), true, 1, 4},
      {"BC3 ten levels kept", Dds(512, 512, 10, 10, "DXT5", 3), true, 10, 3},
      {"BC3 ten levels decoded", Dds(512, 512, 10, 10, "DXT5", 3), false, 8, 0},
      {"RGBA8 nine levels", Dds(256, 256, 9, 9, "DX10", 0, 28), false, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpu_block_compression = c.blocks;
    const auto image = DecodeBytes(c.file, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->levels, c.levels);
    EXPECT_EQ(image->format, c.format);
    uint64_t expected = 0;
    for (uint32_t i = 0, w = image->width, h = image->height; i < image->levels; ++i) {
      // Levels lie back to back without padding, so the sum of their sizes must equal the whole
      // buffer.
      expected += c.format ? BlockLevelBytes(w, h, c.format) : uint64_t{w} * h * 4;
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
    EXPECT_EQ(image->bytes.size(), expected);
  }
}

TEST_F(ImageTest, FifthLevelCutKeepsFour) {
  auto file = Dds(64, 64, 7, 5, nullptr, 0);
  file.resize(file.size() - 1);
  // Four complete levels stay, and the chain is completed from the fourth.
  const auto image = DecodeBytes(file, true);
  ASSERT_TRUE(image);
  // 128 is the magic and the plain DDS header. The four levels are 4096 + 1024 + 256 + 64 = 5440
  // pixels, 21760 bytes, which must come through untouched.
  EXPECT_EQ(0, std::memcmp(image->bytes.data(), file.data() + 128,
                           (64 * 64 + 32 * 32 + 16 * 16 + 8 * 8) * 4));
}

TEST_F(ImageTest, CutsAtEveryLevelBoundaryKeepTheCompleteLevels) {
  // BC7 blocks kept as blocks are never extended, so the level count is what the file holds.
  gpu_block_compression = true;
  const auto whole = Dds(16, 16, 5, 5, "DX10", 4, 98);
  // BC7 takes 16 bytes for each 4 x 4 block: 16 blocks, then 4, then one each for 4 x 4, 2 x 2 and
  // 1 x 1. The data starts at 148, as the DX10 header adds 20 bytes to the 128.
  const size_t sizes[5] = {256, 64, 16, 16, 16};
  size_t boundary = 148;
  for (uint32_t complete = 1; complete <= 5; ++complete) {
    boundary += sizes[complete - 1];
    // One byte short loses the level, the exact end keeps it, and one byte of the next level adds
    // nothing. For two levels the boundary is 148 + 256 + 64 = 468: 467 bytes give one level, 468
    // and 469 give two.
    for (const int delta : {-1, 0, 1}) {
      // After the fifth level the file has no further byte, so the +1 cut does not exist there.
      if (boundary + delta > whole.size()) continue;
      SCOPED_TRACE(std::to_string(complete) + " levels, cut " + std::to_string(delta));
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + boundary + delta);
      const auto image = DecodeBytes(cut, true);
      const uint32_t expected = delta < 0 ? complete - 1 : complete;
      // With level 0 itself incomplete there is nothing to complete a chain from, so no image
      // comes back.
      if (expected == 0) {
        EXPECT_FALSE(image);
        continue;
      }
      ASSERT_TRUE(image);
      EXPECT_EQ(image->levels, expected);
      EXPECT_EQ(0, std::memcmp(image->bytes.data(), whole.data() + 148, image->bytes.size()));
    }
  }
}

TEST_F(ImageTest, ExtendedBc1LevelsComeFromTheFilteredLevelZero) {
  gpu_block_compression = true;
  const auto file = Dds(256, 256, 1, 1, "DXT1", 1);
  const auto image = DecodeBytes(file, true);
  ASSERT_TRUE(image);
  // Repeats the steps a completed level should go through: decode the stored level 0, halve it
  // once, encode the result. The bytes have to match exactly, so a change to the filter or the
  // encoder must reach both paths.
  const auto level0 = DecodeBlockLevel(file.data() + 128, 256, 256, 1);
  std::vector<uint32_t> half;
  uint32_t w = 0, h = 0;
  HalveLevel(level0, 256, 256, half, w, h);
  std::vector<uint8_t> encoded;
  EncodeBlockLevel(half, w, h, 1, encoded);
  const size_t first = BlockLevelBytes(256, 256, 1);
  // Stops here if the second level is absent; the comparison below would read past the buffer. BC1
  // takes 8 bytes a block, so level 0 is 64 * 64 * 8 = 32768 bytes.
  ASSERT_GE(image->bytes.size(), first + encoded.size());
  EXPECT_EQ(0, std::memcmp(image->bytes.data() + first, encoded.data(), encoded.size()));
}

TEST_F(ImageTest, UncompressedChannelOrder) {
  // A red mask of 0x00FF0000 puts red in the third byte, so the file holds B, G, R, A. The image
  // is R, G, B, A, so 0x10 and 0x30 change places while green and alpha stay.
  std::vector<uint8_t> bgr = DdsHeader(1, 1, 1, nullptr, 0, 0x00FF0000);
  bgr.insert(bgr.end(), {0x10, 0x20, 0x30, 0x40});
  auto image = DecodeBytes(bgr, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::vector<uint8_t>(image->bytes.begin(), image->bytes.begin() + 4),
            (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}));
  // DXGI format 87 is B8G8R8A8, which has to be swapped in the same way although no channel mask
  // says so.
  std::vector<uint8_t> dx10 = DdsHeader(1, 1, 1, "DX10", 87);
  dx10.insert(dx10.end(), {0x10, 0x20, 0x30, 0x40});
  image = DecodeBytes(dx10, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes[0], 0x30);
}

TEST_F(ImageTest, AcceptedDxgiFormats) {
  // The linear and sRGB variants of a format map to the same number, as with 71 and 72 for BC1.
  // The plain RGBA and BGRA formats map to 0.
  const std::pair<uint32_t, int> formats[] = {{28, 0}, {29, 0}, {71, 1}, {72, 1}, {74, 2}, {75, 2},
                                              {77, 3}, {78, 3}, {87, 0}, {91, 0}, {98, 4}, {99, 4}};
  // Without this the block formats would be decoded to RGBA and report 0, not their own number.
  gpu_block_compression = true;
  for (const auto& [dxgi, format] : formats) {
    SCOPED_TRACE(dxgi);
    const auto image = DecodeBytes(Dds(8, 8, 1, 1, "DX10", format, dxgi), true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, format);
  }
}

TEST_F(ImageTest, MipChainFromOneLevel) {
  const auto image = ImageFromLevels({std::vector<uint32_t>(15, 0x11223344)}, 3, 5);
  // Odd sides round down, so 3 x 5 goes to 1 x 2 and then 1 x 1, which makes 15 + 2 + 1 = 18
  // pixels.
  EXPECT_EQ(image->levels, 3u);  // 3x5, 1x2, 1x1
  EXPECT_EQ(image->bytes.size(), (15 + 2 + 1) * 4u);
  // HalveLevel rounds each byte of the four texels' sum.
  std::vector<uint32_t> out;
  uint32_t w = 0, h = 0;
  HalveLevel({0x00000001, 0x00000002, 0x00000002, 0x000000FF}, 2, 2, out, w, h);
  EXPECT_EQ(w, 1u);
  // The low bytes add up to 260, more than a byte holds. With 2 added for rounding, 262 >> 2 = 65,
  // and nothing may carry into the next channel, which stays 0.
  EXPECT_EQ(out, std::vector<uint32_t>{(1 + 2 + 2 + 255 + 2) >> 2});
}

TEST_F(ImageTest, DdsFromImageMagickMatchesItsOwnDecode) {
  const auto folder = FreshFolder("image_magick_dds");
  const auto source = folder / "source.png";
  // Random colour with an alpha ramp from left to right, so that both colour and alpha blocks have
  // something to encode.
  ASSERT_EQ(RunTool({"convert", "-size", "64x64", "plasma:fractal", "-seed", "3", "-alpha", "set",
                     "-channel", "A", "-fx", "i/w", "+channel", source.string()}),
            0);
  for (const char* compression : {"dxt1", "dxt5", "none"}) {
    SCOPED_TRACE(compression);
    const auto dds = folder / (std::string(compression) + ".dds");
    ASSERT_EQ(RunTool({"convert", source.string(), "-define",
                       std::string("dds:compression=") + compression, "-define", "dds:mipmaps=3",
                       dds.string()}),
              0);
    std::string reference;
    // The [0] picks the largest level; without it ImageMagick would also write the smaller levels
    // to the output.
    ASSERT_EQ(RunTool({"convert", dds.string() + "[0]", "-depth", "8", "rgba:-"}, &reference), 0);
    const auto image = Decode(dds);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64u);
    // The file is written with three mipmaps, and the loader completes the chain to the 7 levels
    // of a 64 x 64 image.
    EXPECT_EQ(image->levels, 7u);
    const auto ours = Level0(*image);
    ASSERT_EQ(ours.size(), reference.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(ours[i] - static_cast<uint8_t>(reference[i]));
      // Alpha differences count a hundredfold, so the limit of 1 lets a colour byte be off by one
      // through rounding but requires alpha to match exactly.
      worst = std::max(worst, (i % 4 == 3) ? d * 100 : d);
    }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(ImageTest, PngFromImageMagick) {
  const auto folder = FreshFolder("image_magick_png");
  const auto source = folder / "source.png";
  ASSERT_EQ(RunTool({"convert", "-size", "16x12", "gradient:red-blue", "-alpha", "set", "-channel",
                     "A", "-fx", "j/h", "+channel", source.string()}),
            0);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool hasAlpha;
  };
  const Case cases[] = {
      {"grey", {"-colorspace", "Gray", "-alpha", "off", "-define", "png:color-type=0"}, false},
      {"grey_alpha", {"-colorspace", "Gray", "-define", "png:color-type=4"}, true},
      {"rgb", {"-alpha", "off", "-define", "png:color-type=2"}, false},
      {"rgba", {"-define", "png:color-type=6"}, true},
      {"palette", {"-alpha", "off", "-colors", "16", "-type", "Palette", "PNG8:"}, false},
      {"deep", {"-depth", "16", "-define", "png:color-type=6"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = folder / (std::string(c.name) + ".png");
    // The case's options come after this depth, so the deep case's own 16 takes effect over the 8.
    std::vector<std::string> argv = {"convert", source.string(), "-depth", "8"};
    std::string prefix;
    for (const auto& option : c.options) {
      // PNG8: is a prefix of the output name and not an argument, so it is held back and joined to
      // the path at the end.
      if (option == "PNG8:") {
        prefix = option;
      } else {
        argv.push_back(option);
      }
    }
    argv.push_back(prefix + png.string());
    ASSERT_EQ(RunTool(argv), 0);
    std::string reference;
    ASSERT_EQ(RunTool({"convert", png.string(), "-depth", "8", "rgba:-"}, &reference), 0);
    const auto image = Decode(png);
    ASSERT_TRUE(image);
    const auto ours = Level0(*image);
    ASSERT_EQ(ours.size(), reference.size());
    // 16-bit samples: stb_image keeps the high byte where ImageMagick rounds.
    const int tolerance = std::string(c.name) == "deep" ? 1 : 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // A picture without alpha gets 0x80, the GS's value for fully opaque, where ImageMagick
      // reports 255. Pictures with alpha keep the file's own values.
      const uint8_t expected =
          (i % 4 == 3 && !c.hasAlpha) ? 0x80 : static_cast<uint8_t>(reference[i]);
      ASSERT_LE(std::abs(ours[i] - expected), tolerance) << "byte " << i;
    }
  }
}

TEST_F(ImageTest, DamagedInputsGiveNoImage) {
  const auto folder = FreshFolder("damaged");
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  const auto whole = Dds(16, 16, 5, 5, nullptr, 0);
  // Cut just short of level 0's end: nothing complete.
  files.push_back({"cut_level0.dds", {whole.begin(), whole.begin() + 128 + 16 * 16 * 4 - 1}});
  auto withSide = [&](uint32_t w, uint32_t h) {
    auto file = DdsHeader(w, h, 1, nullptr);
    file.resize(file.size() + 64, 0);
    return file;
  };
  files.push_back({"side0.dds", withSide(0, 4)});
  files.push_back({"side8193.dds", withSide(8193, 1)});
  files.push_back({"height8193.dds", withSide(1, 8193)});
  auto dx10 = DdsHeader(4, 4, 1, "DX10", 28);
  // The DX10 header needs 148 bytes, so this one ends a byte before it is complete.
  dx10.resize(147);
  files.push_back({"dx10_short.dds", dx10});
  // The 16 bytes added are enough for one 4 x 4 block, so it is the code that gets the file
  // refused and not missing data.
  for (const char* code : {"DXT2", "DXT4", "ATI2"}) {
    auto file = DdsHeader(4, 4, 1, code);
    file.resize(file.size() + 16, 0);
    files.push_back({std::string(code) + ".dds", file});
  }
  // These are next to the accepted 71 and 87, so a range check in place of a list would let them
  // in. The 64 bytes cover a 4 x 4 image at 4 bytes a pixel.
  for (uint32_t dxgi : {70u, 88u}) {
    auto file = DdsHeader(4, 4, 1, "DX10", dxgi);
    file.resize(file.size() + 64, 0);
    files.push_back({"dxgi" + std::to_string(dxgi) + ".dds", file});
  }
  auto noFormat = DdsHeader(4, 4, 1, nullptr);
  // Byte 80 is the low byte of the pixel format's flags. With it zero, the header claims neither a
  // FourCC nor RGB data.
  noFormat[80] = 0;
  noFormat.resize(noFormat.size() + 64, 0);
  files.push_back({"no_pixel_flags.dds", noFormat});
  auto bits24 = DdsHeader(4, 4, 1, nullptr);
  // Byte 88 is the low byte of the bit count, so this claims 24 bits a pixel with RGB data.
  bits24[88] = 24;
  bits24.resize(bits24.size() + 64, 0);
  files.push_back({"rgb24.dds", bits24});
  // A PNG signature and IHDR claiming 100000 x 100000.
  std::vector<uint8_t> huge = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0, 0,
                               13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xA0, 0, 1,
                               0x86, 0xA0, 8,   6,   0,    0,    0,    0,    0,    0, 0};
  files.push_back({"huge.png", huge});
  // A real 8 x 8 PNG whose IDAT length says 512 MB: refused before the decoder sizes a buffer.
  {
    const auto real = folder / "real8.png";
    ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:red", real.string()}), 0);
    std::ifstream in(real, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t idat = 0;
    // The search starts after the 8-byte signature and finds the chunk's type.
    for (size_t i = 8; i + 8 <= file.size(); ++i) {
      if (std::memcmp(&file[i], "IDAT", 4) == 0) {
        idat = i;
        break;
      }
    }
    ASSERT_GE(idat, 12u);
    // The length is the big-endian word just before the type, so 0x20 in its top byte makes it at
    // least 0x20000000, 512 MB.
    file[idat - 4] = 0x20;
    files.push_back({"long_idat.png", file});
  }
  files.push_back({"jpeg.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}});
  files.push_back({"empty.dds", {}});
  files.push_back({"short.dds", {'D', 'D', 'S', ' '}});
  // This runs before the entries below are added. They are put in the list by name with empty
  // bytes, and writing those would replace the renamed JPEG, clash with the directory or create
  // the file that has to be missing.
  for (const auto& [name, bytes] : files) WriteBytes(folder / name, bytes);

  const auto jpeg = folder / "real.jpg";
  ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:red", jpeg.string()}), 0);
  // The content is a sound JPEG under a PNG name, so the refusal has to come from what is in the
  // file.
  std::filesystem::rename(jpeg, folder / "real_jpeg.png");
  files.push_back({"real_jpeg.png", {}});
  std::filesystem::create_directory(folder / "x.dds");
  files.push_back({"x.dds", {}});
  // Running as root, a FIFO is what cannot be read like a file.
  ASSERT_EQ(RunTool({"mkfifo", (folder / "fifo.png").string()}), 0);
  files.push_back({"fifo.png", {}});
  files.push_back({"missing.png", {}});

  for (const auto& entry : files) {
    SCOPED_TRACE(entry.first);
    EXPECT_FALSE(Decode(folder / entry.first));
  }
}

TEST_F(ImageTest, LargestSidesAndExtensions) {
  const auto folder = FreshFolder("sides");
  // 8192 is the largest side accepted, one below the 8193 refused above. The upper-case extension
  // also has to be taken as DDS.
  WriteBytes(folder / "wide.DDS", Dds(8192, 4, 1, 1, "DXT1", 1));
  WriteBytes(folder / "tall.dds", Dds(4, 8192, 1, 1, "DXT1", 1));
  const auto wide = Decode(folder / "wide.DDS");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 8192u);
  EXPECT_TRUE(Decode(folder / "tall.dds"));

  // Only ".dds" picks DDS: a.dds.png and a name without extension are read as PNG.
  const auto png = folder / "a.dds.png";
  ASSERT_EQ(RunTool({"convert", "-size", "4x4", "xc:blue", png.string()}), 0);
  EXPECT_TRUE(Decode(png));
  std::filesystem::copy_file(png, folder / "plain");
  EXPECT_TRUE(Decode(folder / "plain"));
  // The same bytes decode as tall.dds, so it is the name that sends them to the PNG reader, where
  // they are refused.
  std::filesystem::copy_file(folder / "tall.dds", folder / "tall_dds.png");
  EXPECT_FALSE(Decode(folder / "tall_dds.png"));
}

// A valid picture at a file's start with sparse zeros after it: a file larger than the largest
// legitimate one is refused by its size, before a byte is read or allocated.
TEST_F(ImageTest, FilesPastTheLargestLegitimateSizeAreRefusedUnread) {
  const auto folder = FreshFolder("oversized");
  const auto small = Dds(4, 4, 1, 1, nullptr, 0);
  // 4096 bytes is the control: padding after the picture does no harm, so it is the size alone
  // that refuses the other two.
  for (const uint64_t size : {uint64_t{4096}, kMaxPackFileBytes + 1, uint64_t{1} << 31}) {
    SCOPED_TRACE(size);
    const auto path = folder / "padded.dds";
    // Written anew on each pass, since the resize below has grown the file from the pass before.
    WriteBytes(path, small);
    std::filesystem::resize_file(path, size);
    EXPECT_EQ(static_cast<bool>(Decode(path)), size <= kMaxPackFileBytes);
  }
}

// An empty IDAT chunk before the real one adds nothing: the picture decodes as without it.
TEST_F(ImageTest, EmptyDataChunksAreSkipped) {
  const auto folder = FreshFolder("empty_idat");
  const auto real = folder / "real.png";
  ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:red", real.string()}), 0);
  std::ifstream in(real, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  size_t idat = 0;
  for (size_t i = 8; i + 8 <= file.size() && !idat; ++i) {
    // Steps back over the 4-byte length to the start of the chunk, so that a whole chunk can be
    // inserted there without splitting the real one.
    if (std::memcmp(&file[i], "IDAT", 4) == 0) idat = i - 4;
  }
  ASSERT_GE(idat, 8u);
  // Length 0, "IDAT", and the CRC of the type alone.
  const std::vector<uint8_t> empty = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  std::vector<uint8_t> withEmpty = file;
  withEmpty.insert(withEmpty.begin() + static_cast<std::ptrdiff_t>(idat), empty.begin(),
                   empty.end());
  // Both go through the PNG path, and the unchanged file gives the reference, so any difference
  // comes from the added chunk.
  const auto expected = DecodeBytes(file, false);
  const auto decoded = DecodeBytes(withEmpty, false);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes, expected->bytes);
}

}  // namespace
}  // namespace ps2host::texture_pack
