/*
 * Serves file reads from the disc image: a path becomes a record of first sector, size and
 * position, and a read turns that position into whole sectors and copies out the wanted part.
 */
#include "iop/cdrom_device.h"

#include <cstring>
#include <vector>

#include "disc/disc_image.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kSectorBytes = 2048;

}  // namespace

bool IsCdromPath(const std::string& path) {
  return path.size() >= 5 && path.find(':') != std::string::npos &&
         path.compare(0, 5, "cdrom") == 0;
}

bool OpenCdromFile(const std::string& path, IomanFile* file) {
  DiscImage& disc = DiscImage::Instance();
  if (!disc.IsOpen()) return false;
  uint32_t firstSector = 0;
  uint32_t size = 0;
  if (!disc.FindFile(path.substr(path.find(':') + 1), firstSector, size)) return false;
  *file = IomanFile{firstSector, size, 0};
  return true;
}

bool ReadCdromFile(const IomanFile& file, uint32_t n, uint8_t* out) {
  // Whole sectors are read, from first up to but not including last. Position 3000 with n = 2000
  // gives first = 1 and last = 3, and the copy starts 952 bytes into the buffer.
  const uint64_t first = file.position / kSectorBytes;
  const uint64_t last =
      (static_cast<uint64_t>(file.position) + n + kSectorBytes - 1) / kSectorBytes;
  // Summed in 64 bits so that a sector number past 32 bits is refused, not wrapped.
  const uint64_t sector = file.firstSector + first;
  if (sector > UINT32_MAX) return false;
  std::vector<uint8_t> sectors((last - first) * kSectorBytes);
  if (!DiscImage::Instance().ReadSectors(static_cast<uint32_t>(sector),
                                         static_cast<uint32_t>(last - first), sectors.data())) {
    return false;
  }
  std::memcpy(out, sectors.data() + (file.position - first * kSectorBytes), n);
  return true;
}

}  // namespace ps2host::iop
