/*
 * Finds files in the image's ISO 9660 tree and reads them whole or in part. FindFile starts from
 * the root record in the primary volume descriptor and reads one directory per path component;
 * ReadFile and BootExecutable build on the sector and size it gives. Those numbers come from the
 * image, so each extent is checked against SectorCount before a buffer is sized from it.
 */
#include "disc/iso9660.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/disc_image.h"
#include "disc/system_cnf.h"

namespace ps2host {
namespace {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kVolumeDescriptorSector = 16;
constexpr size_t kRecordHeaderSize = 33;

uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Rounds up without adding to length first, which could overflow near 4 GiB: 2049 gives 2.
uint32_t SectorsFor(uint32_t length) { return length / kSectorSize + (length % kSectorSize != 0); }

// The entry named component in a directory's data, or false. A record that runs past the data
// ends the walk: the directory is damaged beyond that point.
bool FindInDirectory(const std::vector<uint8_t>& data, uint32_t length,
                     const std::string& component, uint32_t& extent, uint32_t& size) {
  const std::string wanted = StripIsoVersion(component);
  size_t position = 0;
  while (position < length) {
    const size_t recordLength = data[position];
    if (recordLength == 0) {
      // Records do not cross sectors, so a zero length means the rest of this one is padding. From
      // position 2010 the walk goes on at 2048.
      position = (position / kSectorSize + 1) * kSectorSize;
      continue;
    }
    // data is whole sectors and so at least length bytes long, which keeps the reads of the length
    // byte inside it.
    if (recordLength < kRecordHeaderSize || position + recordLength > data.size()) return false;
    const uint8_t* record = data.data() + position;
    const size_t nameLength = record[32];
    if (kRecordHeaderSize + nameLength > recordLength) return false;
    position += recordLength;
    // Empty names and the one-byte names 0 and 1 are the directory itself and its parent.
    if (nameLength == 0 || (nameLength == 1 && static_cast<int8_t>(record[33]) < 2)) continue;
    const std::string name(reinterpret_cast<const char*>(record + 33), nameLength);
    if (StripIsoVersion(name) == wanted) {
      // These fields are stored little-endian and then big-endian; the first copy is read.
      extent = Little32(record + 2);
      size = Little32(record + 10);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string StripIsoVersion(const std::string& name) {
  // The version goes first, so that a dot before it becomes the last character: "readme.;1" turns
  // into "README".
  std::string result = name.substr(0, name.find(';'));
  if (!result.empty() && result.back() == '.') result.pop_back();
  for (char& c : result) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return result;
}

bool DiscImage::FindFile(const std::string& path, uint32_t& firstSector, uint32_t& size) {
  uint8_t descriptor[kSectorSize];
  if (!ReadSectors(kVolumeDescriptorSector, 1, descriptor) || descriptor[0] != 1 ||
      std::memcmp(descriptor + 1, "CD001", 5) != 0) {
    return false;
  }
  // The root directory's own record is embedded at byte 156, with the same field offsets as in
  // FindInDirectory.
  uint32_t extent = Little32(descriptor + 156 + 2);
  uint32_t length = Little32(descriptor + 156 + 10);

  std::string rest = path;
  for (char& c : rest) c = c == '/' ? '\\' : c;
  std::vector<uint8_t> directory;
  // For "/DATA/X.BIN;1" the first pass looks up DATA in the root and the second X.BIN;1 in DATA;
  // the third finds nothing left and returns that entry. Repeated and trailing separators are
  // skipped. The outputs are written only on success.
  for (;;) {
    const size_t first = rest.find_first_not_of('\\');
    if (first == std::string::npos) {
      firstSector = extent;
      size = length;
      return true;
    }
    const size_t end = rest.find('\\', first);
    const std::string component = rest.substr(first, end == std::string::npos ? end : end - first);
    rest = end == std::string::npos ? std::string() : rest.substr(end);

    // The extent must lie inside the image before anything is allocated for it.
    const uint32_t sectors = SectorsFor(length);
    if (uint64_t{extent} + sectors > SectorCount()) return false;
    directory.assign(size_t{sectors} * kSectorSize, 0);
    if (!ReadSectors(extent, sectors, directory.data())) return false;
    // length goes in by value as the bound of this directory and comes back by reference as the
    // entry's size.
    if (!FindInDirectory(directory, length, component, extent, length)) return false;
  }
}

uint32_t DiscImage::VolumeSectors() {
  uint8_t descriptor[kSectorSize];
  if (!ReadSectors(kVolumeDescriptorSector, 1, descriptor) || descriptor[0] != 1 ||
      std::memcmp(descriptor + 1, "CD001", 5) != 0) {
    return 0;
  }
  return Little32(descriptor + 80);
}

bool DiscImage::ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  uint32_t extent = 0;
  uint32_t length = 0;
  if (!FindFile(path, extent, length)) return false;
  const uint32_t sectors = SectorsFor(length);
  if (uint64_t{extent} + sectors > SectorCount()) return false;
  // Reads fill whole sectors, so the buffer is rounded up and then cut to the file's length. An
  // empty file succeeds with empty output.
  out.assign(size_t{sectors} * kSectorSize, 0);
  if (!ReadSectors(extent, sectors, out.data())) return false;
  out.resize(length);
  return true;
}

std::string DiscImage::BootExecutable() {
  // A real SYSTEM.CNF is a few lines; its record's size is the image's word, so only the head is
  // read however much it claims.
  constexpr uint32_t kLargestRead = 64 * 1024;
  uint32_t extent = 0;
  uint32_t length = 0;
  if (!FindFile("SYSTEM.CNF", extent, length)) return {};
  // The whole claimed extent must fit the image, even though only the head is read.
  if (uint64_t{extent} + SectorsFor(length) > SectorCount()) return {};
  length = std::min(length, kLargestRead);
  std::vector<uint8_t> text(size_t{SectorsFor(length)} * kSectorSize);
  if (!ReadSectors(extent, SectorsFor(length), text.data())) return {};
  return ParseBoot2(std::string_view(reinterpret_cast<const char*>(text.data()), length));
}

}  // namespace ps2host
