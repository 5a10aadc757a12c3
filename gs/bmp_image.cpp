/*
 * Lays out a BMP header byte by byte and writes it ahead of the pixels, folding each stage's
 * failure into one result. A false result can leave a partial file behind.
 */
#include "gs/bmp_image.h"

#include <cstdio>

namespace ps2host {
namespace {

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first, as BMP requires, whatever the host's byte order.
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool WriteBmp32(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height) {
  const uint64_t imageBytes = uint64_t{width} * height * 4;
  // The size field has 32 bits. Refusing before the open leaves an existing file untouched.
  if (imageBytes + 54 > UINT32_MAX) return false;
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, static_cast<uint32_t>(54 + imageBytes));
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, width);
  // A height of 448 is stored as -448, or 0xFFFFFE40.
  Put32(header + 22, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // top-down
  Put16(header + 26, 1);
  Put16(header + 28, 32);
  Put32(header + 34, static_cast<uint32_t>(imageBytes));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // A full disk may show only at the flush or the close, so both count.
  bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                 (imageBytes == 0 || std::fwrite(pixels, 1, imageBytes, file) == imageBytes) &&
                 std::fflush(file) == 0;
  if (std::fclose(file) != 0) written = false;
  return written;
}

}  // namespace ps2host
