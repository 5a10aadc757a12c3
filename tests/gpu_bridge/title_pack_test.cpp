// The test title's texture pack, made at build time with a key the Python models and xxhsum
// worked out: the pack key of the title's texture, as our GS model and key code make it after the
// title's transfers and CLUT load, names that file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_bridge/texture_pack_index.h"
#include "gpu_bridge/texture_pack_key.h"
#include "gs/gs_model.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

std::filesystem::path BinaryDir() {
  const char* binary = std::getenv("KS2_BINARY_DIR");
  return binary != nullptr ? binary : ks2test::BinaryDir();
}

void Transfer(gs::Gs& gs, uint64_t bitbltbuf, uint64_t trxpos, uint32_t w, uint32_t h,
              uint32_t direction, const std::vector<uint32_t>& words = {}) {
  gs.WriteRegister(0x50, bitbltbuf);
  gs.WriteRegister(0x51, trxpos);
  gs.WriteRegister(0x52, uint64_t{w} | uint64_t{h} << 32);
  gs.WriteRegister(0x53, direction);
  if (!words.empty()) gs.ImageData(words.data(), static_cast<uint32_t>(words.size() / 4));
}

TEST(TitlePackTest, TheTitlesTextureKeyNamesThePacksFile) {
  const std::filesystem::path folder = BinaryDir() / "testtitle" / "texture_pack";
  std::ifstream stemFile(BinaryDir() / "testtitle" / "title_pack_work" / "stem.txt");
  std::string stem;
  ASSERT_TRUE(std::getline(stemFile, stem)) << "the build makes the title's pack";
  ASSERT_TRUE(std::filesystem::exists(folder / (stem + ".png")));

  // The title's GS range: a 64 x 32 PSMCT32 upload and a 32 x 16 PSMCT16 one into the 640-wide
  // buffer at block 0, a local copy of the first, then the texture's CLUT load.
  gs::Gs gs;
  std::vector<uint32_t> words32(2048);
  for (uint32_t i = 0; i < 2048; ++i) words32[i] = ((i + 1) * 0x00030507u) | 0xFF000000u;
  Transfer(gs, uint64_t{10} << 48, 0, 64, 32, 0, words32);
  std::vector<uint32_t> words16(256);
  for (uint32_t i = 0; i < 256; ++i) words16[i] = (i + 1) * 0x12345679u;
  Transfer(gs, uint64_t{10} << 48 | uint64_t{2} << 56, uint64_t{64} << 32 | uint64_t{40} << 48, 32,
           16, 0, words16);
  Transfer(gs, uint64_t{10} << 16 | uint64_t{10} << 48, uint64_t{200} << 32 | uint64_t{100} << 48,
           64, 32, 2);
  const uint64_t tex0 = uint64_t{2} << 14 | uint64_t{0x13} << 20 | uint64_t{6} << 26 |
                        uint64_t{6} << 30 | uint64_t{1} << 35 | uint64_t{1} << 61;
  gs.WriteRegister(0x06, tex0);
  const texture_pack::Key key = texture_pack::MakeKey(gs, tex0, 0, 0, gs.clut->data());
  EXPECT_EQ(texture_pack::KeyText(key), stem);
  EXPECT_EQ(texture_pack::Scan(folder.string()), 1u);
}

}  // namespace
}  // namespace ps2host
