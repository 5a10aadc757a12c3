/*
 * Turns PNG and DDS files of a texture pack into an Image whose mip levels lie back to back in one
 * byte array, largest first. Decode reads a file and chooses the decoder by extension; DecodeBytes
 * does the same work for bytes already in memory. Input that is refused gives a null image rather
 * than an exception. Block-compressed DDS data stays compressed when gpu_block_compression is set;
 * other pictures become 32-bit texels and pass through ImageFromLevels, which extends the mip
 * chain with HalveLevel.
 */
#include "gpu_bridge/texture_pack_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "gpu_bridge/block_compression.h"

// Only PNG: a pack file named .png that holds another format must not decode.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace ps2host::texture_pack {

// Read once per DDS decode, so a change affects later decodes only; images already made keep their
// format.
std::atomic<bool> gpu_block_compression{false};

// Constructed at the first call, and only once even if several threads arrive together.
State& BuiltinState() {
  static State state;
  return state;
}

namespace {

// A 256x256 picture therefore ends at 2x2, its eighth level.
constexpr uint32_t kMaxRgbaLevels = 8;
// Enough to take a side of 8192 down to 1.
constexpr uint32_t kMaxDdsLevels = 14;

// The copy allows any alignment. The value has the host's byte order, which matches the
// little-endian DDS fields on a little-endian host. Callers check that four bytes exist at the
// offset.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The first character lands in the lowest byte, as Read32 sees it: DXT1 is 0x31545844.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) |
         (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24);
}

// An empty result stands for every failure, and for an empty file.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  // A FIFO or a folder would block or read as garbage; only regular files are read.
  if (!std::filesystem::is_regular_file(path, error)) return {};
  // Sized before anything is allocated: a sparse file of gigabytes must cost nothing.
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size < 1 || size > kMaxPackFileBytes) return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that shrank after it was measured is refused, not padded with zeros.
  if (file.gcount() != static_cast<std::streamsize>(size)) return {};
  return bytes;
}

// The caller has already checked that width * height * 4 bytes are there.
std::vector<uint32_t> RgbaLevel(const uint8_t* data, uint32_t width, uint32_t height, bool bgra) {
  std::vector<uint32_t> level(static_cast<size_t>(width) * height);
  std::memcpy(level.data(), data, level.size() * 4);
  if (bgra) {
    for (uint32_t& texel : level) {
      // Swaps the lowest and third bytes and keeps the other two: 0xFF112233 becomes 0xFF332211.
      texel = (texel & 0xFF00FF00u) | ((texel >> 16) & 0xFF) | ((texel & 0xFF) << 16);
    }
  }
  return level;
}

// PNG lengths are big-endian: the bytes 00 00 01 00 mean 256.
uint32_t ChunkLength(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// Every chunk up to IEND lies inside the file. The decoder grows its data buffer by each
// chunk's stated length before reading it, so a short file naming a 512 MB chunk would make
// it allocate that much. *empty_data is set when an IDAT chunk holds nothing.
bool PngChunksFitTheFile(const std::vector<uint8_t>& bytes, bool* empty_data) {
  *empty_data = false;
  size_t at = 8;  // the signature
  // A chunk takes 12 bytes besides its data: length, type and checksum. The check below keeps at
  // from passing the end, so the subtraction cannot wrap: in a 100-byte file the first chunk may
  // hold at most 80 bytes. The caller guarantees the 8 signature bytes.
  while (bytes.size() - at >= 12) {
    const uint64_t length = ChunkLength(bytes, at);
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return true;
    if (length == 0 && std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) *empty_data = true;
    at += 12 + length;
  }
  return false;
}

// The same file, up to IEND, without its empty IDAT chunks: the decoder copies a chunk into its
// data buffer even when both are empty, a copy to a null pointer. Empty chunks add nothing to the
// picture.
std::vector<uint8_t> WithoutEmptyDataChunks(const std::vector<uint8_t>& bytes) {
  // Chunk lengths are not checked again here, so PngChunksFitTheFile must have accepted the bytes
  // first.
  std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + 8);
  size_t at = 8;
  while (bytes.size() - at >= 12) {
    const size_t end = at + 12 + ChunkLength(bytes, at);
    const bool emptyData = end == at + 12 && std::memcmp(&bytes[at + 4], "IDAT", 4) == 0;
    if (!emptyData) kept.insert(kept.end(), bytes.begin() + at, bytes.begin() + end);
    // Tested after the copy, so IEND itself is kept and bytes behind it are dropped.
    if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) break;
    at = end;
  }
  return kept;
}

std::shared_ptr<Image> DecodePng(const std::vector<uint8_t>& original) {
  // stb_image takes the length as an int.
  if (original.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  bool emptyData = false;
  if (original.size() < 8 || !PngChunksFitTheFile(original, &emptyData)) return {};
  std::vector<uint8_t> trimmed;
  if (emptyData) trimmed = WithoutEmptyDataChunks(original);
  const std::vector<uint8_t>& bytes = emptyData ? trimmed : original;
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // Sides first: a header may claim a picture far larger than the file could ever fill.
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) return {};
  if (width < 1 || height < 1 || width > static_cast<int>(kMaxImageSide) ||
      height > static_cast<int>(kMaxImageSide)) {
    return {};
  }
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
  if (!pixels) return {};
  std::vector<uint32_t> level(static_cast<size_t>(width) * height);
  std::memcpy(level.data(), pixels, level.size() * 4);
  stbi_image_free(pixels);
  // The call above asks for four channels, but channels still reports what the file had. With 1 or
  // 3 there was no alpha, and the filled-in 0xFF becomes 0x80, which the GS treats as 1.0.
  if (channels == 1 || channels == 3) {
    for (uint32_t& texel : level) texel = (texel & 0x00FFFFFF) | 0x80000000u;
  }
  std::vector<std::vector<uint32_t>> levels;
  levels.push_back(std::move(level));
  return ImageFromLevels(std::move(levels), static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height));
}

struct DdsLevel {
  uint64_t offset;
  uint64_t size;
};

std::shared_ptr<Image> DecodeDds(const std::vector<uint8_t>& bytes) {
  // The magic and header take 4 + 124 bytes, so this one size check covers every header field read
  // below.
  if (bytes.size() < 128 || Read32(bytes, 0) != 0x20534444u) return {};
  const uint32_t headerFlags = Read32(bytes, 8);
  const uint32_t height = Read32(bytes, 12);
  const uint32_t width = Read32(bytes, 16);
  uint32_t declared = 1;
  // Without the flag the count field is ignored, and a stored 0 counts as one level.
  if (headerFlags & 0x20000u) declared = std::max(1u, Read32(bytes, 28));
  const uint32_t pixelFlags = Read32(bytes, 80);
  const uint32_t fourCc = Read32(bytes, 84);

  int format = 0;  // 0 uncompressed
  bool bgra = false;
  uint64_t dataStart = 128;
  if (pixelFlags & 0x4u) {
    if (fourCc == FourCc('D', 'X', 'T', '1')) {
      format = 1;
    } else if (fourCc == FourCc('D', 'X', 'T', '3')) {
      format = 2;
    } else if (fourCc == FourCc('D', 'X', 'T', '5')) {
      format = 3;
    } else if (fourCc == FourCc('D', 'X', '1', '0')) {
      // The DX10 extension puts 20 more bytes before the data, 128 + 20 = 148.
      if (bytes.size() < 148) return {};
      dataStart = 148;
      switch (Read32(bytes, 128)) {
        case 71:
        case 72:
          format = 1;
          break;
        case 74:
        case 75:
          format = 2;
          break;
        case 77:
        case 78:
          format = 3;
          break;
        case 98:
        case 99:
          format = 4;
          break;
        case 28:
        case 29:
          format = 0;
          break;
        case 87:
        case 91:
          format = 0;
          bgra = true;
          break;
        default:
          return {};
      }
    } else {
      return {};
    }
  } else if (pixelFlags & 0x40u) {
    if (Read32(bytes, 88) != 32) return {};
    // Red in bits 16 to 23 means blue comes first in memory, so RgbaLevel has to swap them.
    bgra = Read32(bytes, 92) == 0x00FF0000u;
  } else {
    return {};
  }
  if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide) return {};

  const uint32_t wanted = std::min(declared, kMaxDdsLevels);
  std::vector<DdsLevel> levels;
  uint32_t w = width, h = height;
  uint64_t offset = dataStart;
  // Keeps the levels that fit whole and stops at the first that does not. An uncompressed 4x4
  // picture needs 64 + 16 + 4 bytes; with only 80 present it keeps two levels. A file too short
  // for even the first is refused below.
  while (levels.size() < wanted) {
    const uint64_t size = format ? BlockLevelBytes(w, h, format) : uint64_t{w} * h * 4;
    if (offset + size > bytes.size()) break;
    levels.push_back({offset, size});
    offset += size;
    if (w == 1 && h == 1) break;
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  if (levels.empty()) return {};

  if (format != 0 && gpu_block_compression.load(std::memory_order_relaxed)) {
    auto image = std::make_shared<Image>();
    image->format = format;
    image->width = width;
    image->height = height;
    image->levels = static_cast<uint32_t>(levels.size());
    // The levels follow one another in the file without gaps, so a single range holds them all.
    image->bytes.assign(
        bytes.begin() + static_cast<std::ptrdiff_t>(levels.front().offset),
        bytes.begin() + static_cast<std::ptrdiff_t>(levels.back().offset + levels.back().size));
    uint32_t lw = std::max(1u, width >> (image->levels - 1));
    uint32_t lh = std::max(1u, height >> (image->levels - 1));
    // Formats 1 to 3 get their missing small levels added: a 16x16 picture with one level ends
    // with five. Format 4 keeps just the levels it came with.
    if (format != 4 && image->levels <= 7 && (lw > 1 || lh > 1)) {
      std::vector<uint32_t> current =
          DecodeBlockLevel(bytes.data() + levels.back().offset, lw, lh, format);
      while (image->levels < kMaxRgbaLevels && (lw > 1 || lh > 1)) {
        std::vector<uint32_t> next;
        uint32_t nw = 0, nh = 0;
        // Each level is made from the unpacked texels of the one before, not from its re-encoded
        // blocks, so compression loss does not build up down the chain.
        HalveLevel(current, lw, lh, next, nw, nh);
        EncodeBlockLevel(next, nw, nh, format, image->bytes);
        ++image->levels;
        current = std::move(next);
        lw = nw;
        lh = nh;
      }
    }
    return image;
  }

  std::vector<std::vector<uint32_t>> rgba;
  w = width;
  h = height;
  for (const DdsLevel& level : levels) {
    const uint8_t* data = bytes.data() + level.offset;
    rgba.push_back(format ? DecodeBlockLevel(data, w, h, format) : RgbaLevel(data, w, h, bgra));
    // Must halve exactly as the loop that measured the levels did, or the sizes would not match
    // the offsets.
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  return ImageFromLevels(std::move(rgba), width, height);
}

bool HasDdsExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Only ASCII letters are folded, independent of the locale. Any extension other than .dds leads
  // to the PNG decoder.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return extension == ".dds";
}

}  // namespace

std::shared_ptr<Image> DecodeBytes(const std::vector<uint8_t>& bytes, bool dds) {
  // Checked here as well because callers may pass bytes that did not come from ReadWholeFile; its
  // empty result for a failed read also ends here.
  if (bytes.empty() || bytes.size() > kMaxPackFileBytes) return {};
  return dds ? DecodeDds(bytes) : DecodePng(bytes);
}

std::shared_ptr<Image> Decode(const std::filesystem::path& path) {
  return DecodeBytes(ReadWholeFile(path), HasDdsExtension(path));
}

// Averages 2x2 texels per channel. Both sides must be at least 1, and out must be a different
// vector from level, since it is overwritten before level is read. An odd side loses its last row
// or column: width 5 becomes 2 and uses columns 0 to 3.
void HalveLevel(const std::vector<uint32_t>& level, uint32_t width, uint32_t height,
                std::vector<uint32_t>& out, uint32_t& out_width, uint32_t& out_height) {
  out_width = std::max(1u, width / 2);
  out_height = std::max(1u, height / 2);
  out.assign(static_cast<size_t>(out_width) * out_height, 0);
  for (uint32_t y = 0; y < out_height; ++y) {
    // With a height of 1 both rows are row 0, so the texel is averaged with itself; x is clamped
    // likewise.
    const size_t row0 = static_cast<size_t>(std::min(2 * y, height - 1)) * width;
    const size_t row1 = static_cast<size_t>(std::min(2 * y + 1, height - 1)) * width;
    for (uint32_t x = 0; x < out_width; ++x) {
      const uint32_t x0 = std::min(2 * x, width - 1);
      const uint32_t x1 = std::min(2 * x + 1, width - 1);
      const uint32_t a = level[row0 + x0], b = level[row0 + x1];
      const uint32_t c = level[row1 + x0], d = level[row1 + x1];
      uint32_t texel = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        // The 2 rounds to nearest: 10, 11, 11, 11 give 45 >> 2 = 11. Four times 255 gives 1022 >>
        // 2 = 255, so no channel spills into the next.
        const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                             ((d >> shift) & 0xFF) + 2;
        texel |= (sum >> 2) << shift;
      }
      out[static_cast<size_t>(y) * out_width + x] = texel;
    }
  }
}

// Needs at least one level; width and height are those of the first, and each later one must be
// half the size before it, never below 1.
std::shared_ptr<Image> ImageFromLevels(std::vector<std::vector<uint32_t>> levels, uint32_t width,
                                       uint32_t height) {
  uint32_t lw = width, lh = height;
  // Finds the size of the last level supplied, where the halving has to continue.
  for (size_t i = 1; i < levels.size(); ++i) {
    lw = std::max(1u, lw / 2);
    lh = std::max(1u, lh / 2);
  }
  if (levels.size() <= 7) {
    while ((lw > 1 || lh > 1) && levels.size() < kMaxRgbaLevels) {
      std::vector<uint32_t> next;
      uint32_t nw = 0, nh = 0;
      HalveLevel(levels.back(), lw, lh, next, nw, nh);
      levels.push_back(std::move(next));
      lw = nw;
      lh = nh;
    }
  }
  // A DDS file can bring more levels than this: 1024x1024 with 11 levels is cut after 8x8.
  if (levels.size() > kMaxRgbaLevels) levels.resize(kMaxRgbaLevels);
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->levels = static_cast<uint32_t>(levels.size());
  size_t total = 0;
  for (const auto& level : levels) total += level.size() * 4;
  image->bytes.resize(total);
  size_t at = 0;
  for (const auto& level : levels) {
    std::memcpy(image->bytes.data() + at, level.data(), level.size() * 4);
    at += level.size() * 4;
  }
  return image;
}

}  // namespace ps2host::texture_pack
