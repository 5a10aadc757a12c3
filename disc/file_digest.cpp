/*
 * Looks files up through DiscImage::FindFile and hashes their content a run of sectors at a time,
 * so memory use does not grow with the file. The hash is written to hex only once the whole file
 * has been read.
 */
#include "disc/file_digest.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "disc/disc_image.h"
#include "disc/sha256.h"

namespace ps2host {
namespace {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kSectorsPerRun = 32;  // 64 KB

}  // namespace

bool DiscFileSize(DiscImage& disc, const std::string& path, uint32_t* size) {
  uint32_t extent = 0;
  return disc.FindFile(path, extent, *size);
}

bool Sha256OfDiscFile(DiscImage& disc, const std::string& path, std::string& hex,
                      const std::atomic<bool>* stop) {
  uint32_t extent = 0;
  uint32_t length = 0;
  if (!disc.FindFile(path, extent, length)) return false;
  const uint32_t sectors = length / kSectorSize + (length % kSectorSize != 0);
  if (uint64_t{extent} + sectors > disc.SectorCount()) return false;
  std::vector<uint8_t> run(size_t{kSectorsPerRun} * kSectorSize);
  Sha256 hash;
  uint32_t left = length;
  for (uint32_t sector = extent; left > 0;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    // The last run may be short, and only the file's own bytes are hashed. A length of 70000 takes
    // 32 sectors with 65536 bytes, then 3 sectors with 4464.
    const uint32_t count = std::min(kSectorsPerRun, left / kSectorSize + (left % kSectorSize != 0));
    if (!disc.ReadSectors(sector, count, run.data())) return false;
    const uint32_t bytes = std::min(left, count * kSectorSize);
    hash.Update(run.data(), bytes);
    left -= bytes;
    sector += count;
  }
  hex = hash.FinishHex();
  return true;
}

}  // namespace ps2host
