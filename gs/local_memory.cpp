// Local-memory addressing: every PSM places its pixels in pages, blocks and columns of its own, so
// that data written in one format and read in another gives the console's bytes.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "gs/gs_model.h"
#include "gs/pixel_row.h"
#include "gs/pixel_values.h"

namespace ps2host::gs {
namespace {

// Turns a pixel position in a given format into a byte address in 4 MiB of local memory, and
// stores and loads pixels there. The block and column tables are combined once into a table of
// offsets per page layout, published through an atomic pointer on first need. PixelAddressFast,
// PixelRow and WritePixelRow add such an offset to the base of the page; PixelAddress works from
// the small tables directly and serves formats that have no page table. Both ways must agree,
// since callers mix them.
constexpr uint8_t kB32[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                                {2, 3, 6, 7, 18, 19, 22, 23},
                                {8, 9, 12, 13, 24, 25, 28, 29},
                                {10, 11, 14, 15, 26, 27, 30, 31}};
// Depth pages use blocks of the same shape in another order: an entry here is the kB32 entry XOR
// 24, so depth and colour pages with one base put the same pixel in different blocks.
constexpr uint8_t kBZ32[4][8] = {{24, 25, 28, 29, 8, 9, 12, 13},
                                 {26, 27, 30, 31, 10, 11, 14, 15},
                                 {16, 17, 20, 21, 0, 1, 4, 5},
                                 {18, 19, 22, 23, 2, 3, 6, 7}};
constexpr uint8_t kB16[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},
                                {5, 7, 13, 15},   {16, 18, 24, 26}, {17, 19, 25, 27},
                                {20, 22, 28, 30}, {21, 23, 29, 31}};
constexpr uint8_t kB16S[8][4] = {{0, 2, 16, 18},   {1, 3, 17, 19},  {8, 10, 24, 26},
                                 {9, 11, 25, 27},  {4, 6, 20, 22},  {5, 7, 21, 23},
                                 {12, 14, 28, 30}, {13, 15, 29, 31}};
constexpr uint8_t kBZ16[8][4] = {{24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22},
                                 {29, 31, 21, 23}, {8, 10, 0, 2},    {9, 11, 1, 3},
                                 {12, 14, 4, 6},   {13, 15, 5, 7}};
constexpr uint8_t kBZ16S[8][4] = {{24, 26, 8, 10}, {25, 27, 9, 11},  {16, 18, 0, 2},
                                  {17, 19, 1, 3},  {28, 30, 12, 14}, {29, 31, 13, 15},
                                  {20, 22, 4, 6},  {21, 23, 5, 7}};

// Byte offsets for the upper eight rows of a 16 by 16 block. The lower eight add 128: x 1, y 9 is
// 128 + 12 = 140.
constexpr uint8_t kC8[8][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
    {96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86},
    {104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94},
    {65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119},
    {73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127}};

constexpr uint8_t kC4[8][32] = {
    {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
     4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
    {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
     20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
    {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
     69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
    {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
     85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63},
    {192, 200, 224, 232, 128, 136, 160, 168, 194, 202, 226, 234, 130, 138, 162, 170,
     196, 204, 228, 236, 132, 140, 164, 172, 198, 206, 230, 238, 134, 142, 166, 174},
    {208, 216, 240, 248, 144, 152, 176, 184, 210, 218, 242, 250, 146, 154, 178, 186,
     212, 220, 244, 252, 148, 156, 180, 188, 214, 222, 246, 254, 150, 158, 182, 190},
    {129, 137, 161, 169, 193, 201, 225, 233, 131, 139, 163, 171, 195, 203, 227, 235,
     133, 141, 165, 173, 197, 205, 229, 237, 135, 143, 167, 175, 199, 207, 231, 239},
    {145, 153, 177, 185, 209, 217, 241, 249, 147, 155, 179, 187, 211, 219, 243, 251,
     149, 157, 181, 189, 213, 221, 245, 253, 151, 159, 183, 191, 215, 223, 247, 255}};

// Word index of a pixel in an 8 by 8 block. x 5, y 3 gives 16 + 2 + 1 + 8 = 27, which is byte 108.
constexpr uint32_t C32(uint32_t y, uint32_t x) {
  return (y >> 1) * 16 + (y & 1) * 2 + (x & 1) + (x >> 1) * 4;
}
constexpr uint32_t C16(uint32_t y, uint32_t x) {
  return (y >> 1) * 32 + (y & 1) * 4 + (x & 1) * 2 + ((x >> 1) & 3) * 8 + (x >> 3);
}

// The formats laid out as CT32. Z32 and Z24 go by kBZ32, so PixelAddress tests for them apart.
bool Is32BitFormat(uint32_t psm) {
  return psm == kPsmCt32 || psm == kPsmCt24 || psm == kPsmT8H || psm == kPsmT4HL || psm == kPsmT4HH;
}

const uint8_t (*Table16(uint32_t psm))[4] {
  switch (psm) {
    case kPsmCt16:
      return kB16;
    case kPsmCt16S:
      return kB16S;
    case kPsmZ16:
      return kBZ16;
    case kPsmZ16S:
      return kBZ16S;
    default:
      return nullptr;
  }
}

// One table per page layout. byPsm leads from a format to the layout it uses, which several
// formats may share, and is null for a format without one.
struct PageTables {
  PageTable ct32, z32, ct16, ct16s, z16, z16s, t8, t4;
  std::array<const PageTable*, 64> byPsm{};
};

PageTable MakeTable32(const uint8_t (*blocks)[8]) {
  PageTable table{64, 32, 0, std::vector<uint16_t>(64 * 32), false, false};
  for (uint32_t i = 0; i < 32; ++i) {
    for (uint32_t j = 0; j < 64; ++j) {
      table.offsets[i * 64 + j] =
          static_cast<uint16_t>(blocks[(i >> 3) & 3][(j >> 3) & 7] * 256 + C32(i & 7, j & 7) * 4);
    }
  }
  // Checks that eight pixels from a multiple of 8 lie at fixed distances, which lets WritePixelRow
  // store a whole group from one looked-up offset. A layout that broke the pattern would lose the
  // flag and be written pixel by pixel.
  bool runs = table.width % 8 == 0;
  for (uint32_t i = 0; i < table.height && runs; ++i) {
    for (uint32_t j = 0; j < table.width && runs; j += 8) {
      const uint32_t f = table.offsets[i * table.width + j];
      static constexpr uint32_t kPattern[8] = {0, 4, 0x10, 0x14, 0x20, 0x24, 0x30, 0x34};
      // With these bits clear, OR-ing a distance in equals adding it. Bit 3 may be set, because
      // odd rows start 8 bytes in.
      if ((f & 0x37) != 0) runs = false;
      for (int k = 0; k < 8 && runs; ++k) {
        runs = table.offsets[i * table.width + j + k] == (f | kPattern[k]);
      }
    }
  }
  table.runs32 = runs;
  return table;
}

PageTable MakeTable16(const uint8_t (*blocks)[4]) {
  PageTable table{64, 64, 0, std::vector<uint16_t>(64 * 64), false, false};
  for (uint32_t i = 0; i < 64; ++i) {
    for (uint32_t j = 0; j < 64; ++j) {
      table.offsets[i * 64 + j] =
          static_cast<uint16_t>(blocks[(i >> 3) & 7][(j >> 4) & 3] * 256 + C16(i & 7, j & 15) * 2);
    }
  }
  static constexpr uint32_t kPattern[16] = {0, 4, 16, 20, 32, 36, 48, 52,
                                            2, 6, 18, 22, 34, 38, 50, 54};
  bool runs = table.width % 16 == 0;
  for (uint32_t i = 0; i < table.height && runs; ++i) {
    for (uint32_t j = 0; j < table.width && runs; j += 16) {
      const uint32_t g = table.offsets[i * table.width + j];
      if ((g & 0x3F) > 8) runs = false;
      for (int k = 0; k < 16 && runs; ++k) {
        runs = table.offsets[i * table.width + j + k] == g + kPattern[k];
      }
    }
  }
  table.runs16 = runs;
  return table;
}

PageTables MakeTables() {
  PageTables t;
  t.ct32 = MakeTable32(kB32);
  t.z32 = MakeTable32(kBZ32);
  t.ct16 = MakeTable16(kB16);
  t.ct16s = MakeTable16(kB16S);
  t.z16 = MakeTable16(kBZ16);
  t.z16s = MakeTable16(kBZ16S);
  // An 8-bit page has 8 by 4 blocks of 16 by 16 pixels, ordered by kB32; (i & 8) * 16 steps 128
  // bytes to a block's lower half.
  t.t8 = PageTable{128, 64, 1, std::vector<uint16_t>(128 * 64), false, false};
  for (uint32_t i = 0; i < 64; ++i) {
    for (uint32_t j = 0; j < 128; ++j) {
      t.t8.offsets[i * 128 + j] = static_cast<uint16_t>(kB32[(i >> 4) & 3][(j >> 4) & 7] * 256 +
                                                        (i & 8) * 16 + kC8[i & 7][j & 15]);
    }
  }
  // These offsets count nibbles, so blocks are 512 apart, and users halve the value and take its
  // low bit as the nibble. The largest, 16383, fits uint16_t.
  t.t4 = PageTable{128, 128, 1, std::vector<uint16_t>(128 * 128), false, false};
  for (uint32_t i = 0; i < 128; ++i) {
    for (uint32_t j = 0; j < 128; ++j) {
      t.t4.offsets[i * 128 + j] = static_cast<uint16_t>(kB16[(i >> 4) & 7][(j >> 5) & 3] * 512 +
                                                        (i & 8) * 32 + kC4[i & 7][j & 31]);
    }
  }
  for (uint32_t psm : {kPsmCt32, kPsmCt24, kPsmT8H, kPsmT4HL, kPsmT4HH}) t.byPsm[psm] = &t.ct32;
  t.byPsm[kPsmZ32] = &t.z32;
  t.byPsm[kPsmZ24] = &t.z32;
  t.byPsm[kPsmCt16] = &t.ct16;
  t.byPsm[kPsmCt16S] = &t.ct16s;
  t.byPsm[kPsmZ16] = &t.z16;
  t.byPsm[kPsmZ16S] = &t.z16s;
  t.byPsm[kPsmT8] = &t.t8;
  t.byPsm[kPsmT4] = &t.t4;
  for (PageTable* table : {&t.ct32, &t.z32, &t.ct16, &t.ct16s, &t.z16, &t.z16s, &t.t8, &t.t4}) {
    table->widthBits = static_cast<uint32_t>(std::countr_zero(table->width));
    table->heightBits = static_cast<uint32_t>(std::countr_zero(table->height));
  }
  return t;
}

// Published once; readers on any thread see the finished tables.
std::atomic<const PageTables*> tables{nullptr};

// The acquire load pairs with the release store in BuildPageTables, so a pointer that is not null
// leads to finished tables.
inline const PageTables& Tables() {
  const PageTables* built = tables.load(std::memory_order_acquire);
  if (built == nullptr) [[unlikely]] {
    BuildPageTables();
    built = tables.load(std::memory_order_acquire);
  }
  return *built;
}

// Byte address of the page that holds (x, y) in a table's layout. Page sizes are powers of two.
inline uint32_t PageBase(const PageTable& t, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
  const uint32_t column = x >> t.widthBits;
  const uint32_t row = y >> t.heightBits;
  // bw counts units of 64 pixels, so 128-wide layouts halve it, and max keeps page rows apart when
  // that gives 0. With bw 10 in a 64 by 32 layout, (100, 40) is on page 11. The sum may pass 4
  // MiB: users mask it after adding the offset.
  return ((column + std::max(bw >> t.widthShift, 1u) * row) * 32 + (bp & 0xFFFF)) * 256;
}

inline uint32_t PageOffset(const PageTable& t, uint32_t x, uint32_t y) {
  return t.offsets[(y & (t.height - 1)) * t.width + (x & (t.width - 1))];
}

// The formats that can be stored. MakeTables gives each of them a page table, and PixelRow uses
// that table without a null check, so a format added here needs one there too.
bool Writable(uint32_t psm) {
  switch (psm) {
    case kPsmCt32:
    case kPsmZ32:
    case kPsmCt24:
    case kPsmZ24:
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
    case kPsmT8:
    case kPsmT4:
    case kPsmT8H:
    case kPsmT4HL:
    case kPsmT4HH:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Threads may race to this call: call_once builds a single set and holds the others until it is
// published. The set is never freed, and PixelRow keeps pointers into it.
void BuildPageTables() {
  static std::once_flag once;
  std::call_once(once,
                 [] { tables.store(new PageTables(MakeTables()), std::memory_order_release); });
}

const PageTable* PageTableOf(uint32_t psm) { return psm < 64 ? Tables().byPsm[psm] : nullptr; }

namespace {

inline const PageTable* TableOf(uint32_t psm) { return psm < 64 ? Tables().byPsm[psm] : nullptr; }

}  // namespace

// Works without the page tables. For CT32 with bp 0 and bw 10, (70, 35) is on page 1 + 10 = 11, in
// block 0, at word 30: 11 * 32 * 256 + 120 = 90232.
uint32_t PixelAddress(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                      uint32_t& nibble) {
  nibble = 0;
  const uint32_t b = bp & 0xFFFF;
  const uint32_t yy = y & 0xFFFF;
  const uint32_t bw1 = std::max(bw, 1u);
  const uint32_t bw2 = std::max(bw / 2, 1u);
  if (Is32BitFormat(psm) || psm == kPsmZ32 || psm == kPsmZ24) {
    const auto& blocks = (psm == kPsmZ32 || psm == kPsmZ24) ? kBZ32 : kB32;
    const uint32_t page = x / 64 + (yy / 32) * bw1;
    const uint32_t block = blocks[(yy >> 3) & 3][(x >> 3) & 7];
    return ((b + page * 32 + block) * 256 + C32(yy & 7, x & 7) * 4) & 0x3FFFFC;
  }
  if (const auto* blocks = Table16(psm)) {
    const uint32_t page = x / 64 + (yy / 64) * bw1;
    const uint32_t block = blocks[(yy >> 3) & 7][(x >> 4) & 3];
    return ((b + page * 32 + block) * 256 + C16(yy & 7, x & 15) * 2) & 0x3FFFFE;
  }
  if (psm == kPsmT8) {
    const uint32_t page = x / 128 + (yy >> 6) * bw2;
    const uint32_t block = kB32[(yy >> 4) & 3][(x >> 4) & 7];
    return ((b + page * 32 + block) * 256 + (yy & 8) * 16 + kC8[yy & 7][x & 15]) & 0x3FFFFF;
  }
  if (psm == kPsmT4) {
    const uint32_t page = x / 128 + (yy >> 7) * bw2;
    const uint32_t block = kB16[(yy >> 4) & 7][(x >> 5) & 3];
    const uint32_t n = kC4[yy & 7][x & 31];
    nibble = n & 1;
    return ((b + page * 32 + block) * 256 + (yy & 8) * 16 + n / 2) & 0x3FFFFF;
  }
  // A format with no layout above is addressed as plain rows of 32-bit pixels, bw * 256 bytes to a
  // row.
  return (x * 4 + (bw * yy + b) * 256) & 0x3FFFFC;
}

namespace {

// Off the hot path: the tables before they are built, and PSMs without one.
[[gnu::noinline, gnu::cold]] uint32_t AddressWithoutTable(uint32_t bp, uint32_t bw, uint32_t x,
                                                          uint32_t y, uint32_t psm,
                                                          uint32_t& nibble) {
  // The call back into PixelAddressFast cannot loop: the tables are published by then, so a psm
  // still without one goes on to PixelAddress.
  if (tables.load(std::memory_order_acquire) == nullptr) {
    BuildPageTables();
    return PixelAddressFast(bp, bw, x, y, psm, nibble);
  }
  return PixelAddress(bp, bw, x, y, psm, nibble);
}

}  // namespace

uint32_t PixelAddressFast(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                          uint32_t& nibble) {
  const PageTables* built = tables.load(std::memory_order_acquire);
  const PageTable* t = built != nullptr && psm < 64 ? built->byPsm[psm] : nullptr;
  if (t == nullptr) [[unlikely]]
    return AddressWithoutTable(bp, bw, x, y, psm, nibble);
  const uint32_t o = PageOffset(*t, x, y);
  const uint32_t base = PageBase(*t, bp, bw, x, y);
  if (psm == kPsmT4) {
    nibble = o & 1;
    return (base + (o >> 1)) & 0x3FFFFF;
  }
  nibble = 0;
  return (base + o) & 0x3FFFFF;
}

PixelPlace PlaceOfPixel(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm) {
  PixelPlace place;
  place.held = psm <= 0x3A && Writable(psm);
  if (place.held) place.address = PixelAddressFast(bp, bw, x, y, psm, place.nibble);
  return place;
}

// Looks up once what stays the same along a row: the table row and the base of the first pixel's
// page. For a format that is not held, the other members are not set here.
PixelRow::PixelRow(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y) {
  held_ = psm <= 0x3A && Writable(psm);
  if (!held_) return;
  // Every format that takes writes has a page table.
  const PageTable& t = *TableOf(psm);
  offsets_ = t.offsets.data() + (y & (t.height - 1)) * t.width;
  width_ = t.width;
  column_ = x & (t.width - 1);
  page_ = PageBase(t, bp, bw, x, y);
  nibbles_ = psm == kPsmT4;
}

uint32_t ReadPixel(const Gs& gs, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm) {
  return ReadPixelAt(gs, PlaceOfPixel(bp, bw, x, y, psm), psm);
}

void Gs::WritePixel(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                    uint32_t value) {
  // An unlisted psm would still get an address, the plain-row one, so it has to be dropped before
  // the store.
  if (!Writable(psm)) return;
  uint32_t nibble = 0;
  const uint32_t address = PixelAddressFast(bp, bw, x, y, psm, nibble);
  StoreValue(localMemory.get(), address, nibble, psm, value);
}

// Stores count values from (x, y) to the right, looking up the page base once per page. x is not
// wrapped at 2048 here; UploadValues splits its rows there.
void WritePixelRow(Gs& gs, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                   const uint32_t* values, uint32_t count) {
  const PageTable* t = PageTableOf(psm);
  if (t == nullptr) {
    for (uint32_t i = 0; i < count; ++i) gs.WritePixel(bp, bw, x + i, y, psm, values[i]);
    return;
  }
  uint8_t* memory = gs.localMemory.get();
  const bool whole32 = psm == kPsmCt32 || psm == kPsmZ32;
  const bool part24 = psm == kPsmCt24 || psm == kPsmZ24;
  // T8H, T4HL and T4HH share the CT32 table and so its runs32 flag, but fill only part of a word,
  // so they must go pixel by pixel.
  const bool groups32 = t->runs32 && (whole32 || part24);
  const bool groups16 = t->runs16;
  const uint32_t row = y & (t->height - 1);
  const uint16_t* rowOffsets = t->offsets.data() + row * t->width;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t px = x + i;
    const uint32_t column = px & (t->width - 1);
    // base holds for one page only, so the row is cut at page edges: 10 pixels from x 60 in a
    // 64-wide layout go as 4 and 6.
    const uint32_t stretch = std::min(count - i, t->width - column);
    const uint32_t base = PageBase(*t, bp, bw, px, y);
    uint32_t j = 0;
    auto one = [&](uint32_t k) {
      const uint32_t o = rowOffsets[column + k];
      if (psm == kPsmT4) {
        StoreValue(memory, (base + (o >> 1)) & 0x3FFFFF, o & 1, psm, values[i + k]);
      } else {
        StoreValue(memory, (base + o) & 0x3FFFFF, 0, psm, values[i + k]);
      }
    };
    const uint32_t group = groups32 ? 8 : groups16 ? 16 : 0;
    // The fixed distances hold only from a group boundary, so single pixels lead up to one and
    // finish what is left. With groups of 16, column 5 and 40 pixels: 11 single, one group, 13
    // single.
    if (group != 0 && stretch >= group) {
      while (j < stretch && (column + j) % group != 0) one(j++);
      while (stretch - j >= group) {
        const uint32_t f = (base + rowOffsets[column + j]) & 0x3FFFFF;
        const uint32_t* v = values + i + j;
        uint8_t* at = memory + f;
        if (group == 8 && whole32) {
          // Pixel pairs are adjacent words: four 8-byte stores per group.
          for (int k = 0; k < 4; ++k) {
            // The left pixel goes in the low half, which a little-endian host stores first.
            uint64_t pair = v[2 * k] | (uint64_t{v[2 * k + 1]} << 32);
            std::memcpy(at + 16 * k, &pair, 8);
          }
        } else if (group == 8) {
          static constexpr uint32_t kPattern[8] = {0, 4, 16, 20, 32, 36, 48, 52};
          // No pairing here: an 8-byte store would also overwrite the top byte of both words,
          // which is not part of a 24-bit pixel.
          for (int k = 0; k < 8; ++k) Store24(memory, f + kPattern[k], v[k]);
        } else {
          static constexpr uint32_t kPattern[16] = {0, 4, 16, 20, 32, 36, 48, 52,
                                                    2, 6, 18, 22, 34, 38, 50, 54};
          for (int k = 0; k < 16; ++k) {
            const uint16_t half = static_cast<uint16_t>(v[k]);
            std::memcpy(memory + f + kPattern[k], &half, 2);
          }
        }
        j += group;
      }
    }
    while (j < stretch) one(j++);
    i += stretch;
  }
}

}  // namespace ps2host::gs
