/*
 * Names and writes numbered picture files of the panel as uncompressed 32-bit BMPs. The header and
 * pixels are laid out through Put16 and Put32, so the bytes are little-endian whatever the host's
 * order.
 */
#include "settings_ui/panel_dump.h"

#include <cstdio>
#include <memory>

namespace ks2::settings {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Stores the low byte first, 0x1234 as 34 12, and ignores the upper half of the value.
void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

}  // namespace

std::string PanelDumpPath(const std::string& folder, int32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return folder + "/panel_" + digits + ".bmp";
}

bool WritePanelDump(const std::string& path, const std::vector<uint32_t>& pixels, int width,
                    int height) {
  // The count must match exactly, because the output buffer is sized from width and height but
  // filled from the vector. A mismatch returns before an existing file is replaced.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
    return false;
  }
  const uint32_t pixelBytes = 4u * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, 54 + pixelBytes);
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(width));
  Put32(header + 22, static_cast<uint32_t>(-height));  // negative: rows top to bottom
  Put16(header + 26, 1);
  Put16(header + 28, 32);
  Put32(header + 34, pixelBytes);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  std::vector<uint8_t> bytes(pixelBytes);
  for (size_t i = 0; i < pixels.size(); ++i) Put32(bytes.data() + 4 * i, pixels[i]);
  bool written = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header &&
                 std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // Closing can still fail when buffered data is flushed, so its result counts too. release()
  // keeps the deleter from closing the file twice.
  written = std::fclose(file.release()) == 0 && written;
  return written;
}

}  // namespace ks2::settings
