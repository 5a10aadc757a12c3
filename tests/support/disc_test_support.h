/*
 * Gives disc tests their fixture paths, whole-file reads and writes, and a builder that turns a
 * tree of nodes into ISO 9660 image bytes. The builder lays down the descriptors, then walks the
 * tree depth first, appending sectors to one growing buffer, and fills in each directory's records
 * once its children have their places.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"

namespace ks2test {

// Where the build put the disc fixtures (tests/fixtures/disc).
inline std::string DiscFixture(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/fixtures/disc/" + name;
}

inline std::string TestTitleFile(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/testtitle/" + name;
}

inline bool FileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

using ps2host::testing::ReadFileBytes;

// A file that cannot be opened reads as an empty string; use FileExists to tell the two apart.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A minimal ISO 9660 image in memory: a primary volume descriptor at sector 16, a terminator at
// 17, then one sector per directory and the files' data. Enough to craft cases real tools will not
// make (damaged records, odd names).
struct IsoNode {
  std::string name;  // as stored, e.g. "SYSTEM.CNF;1"
  std::vector<uint8_t> data;
  std::vector<IsoNode> children;
  // Chooses which member counts: a directory uses only children, a file only data.
  bool directory = false;
};

class IsoBuilder {
 public:
  static constexpr uint32_t kSector = 2048;
  static constexpr uint32_t kRootSector = 18;

  // Starts the image afresh, so one builder can build several images in turn.
  std::vector<uint8_t> Build(const std::vector<IsoNode>& root) {
    image_.assign(kSector * kRootSector, 0);
    uint8_t* pvd = &image_[16 * kSector];
    pvd[0] = 1;
    std::copy_n("CD001", 5, pvd + 1);
    pvd[6] = 1;
    uint8_t* terminator = &image_[17 * kSector];
    terminator[0] = 255;
    std::copy_n("CD001", 5, terminator + 1);
    terminator[6] = 1;
    WriteDirectory(root, kRootSector, kRootSector);
    // The address is taken again because WriteDirectory grows image_, which can move the buffer
    // and leave pvd dangling.
    WriteRecord(&image_[16 * kSector + 156], kRootSector, kSector, true, std::string(1, '\0'));
    return image_;
  }

  // Numbers are stored twice, low byte first and then high byte first. The length is padded to an
  // even count: the 12 characters of "SYSTEM.CNF;1" give 33 + 12 + 1 = 46, and a one-byte name
  // gives 34 with no padding.
  static void WriteRecord(uint8_t* at, uint32_t extent, uint32_t size, bool directory,
                          const std::string& name) {
    const size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    at[0] = static_cast<uint8_t>(length);
    for (int i = 0; i < 4; ++i) {
      at[2 + i] = static_cast<uint8_t>(extent >> (8 * i));
      at[9 - i] = static_cast<uint8_t>(extent >> (8 * i));
      at[10 + i] = static_cast<uint8_t>(size >> (8 * i));
      at[17 - i] = static_cast<uint8_t>(size >> (8 * i));
    }
    at[25] = directory ? 2 : 0;
    at[32] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), at + 33);
  }

 private:
  // Appends whole zeroed sectors and returns the index of the first. The image stays a multiple of
  // kSector, so its size gives the next free sector; 2049 bytes take two.
  uint32_t Allocate(size_t bytes) {
    const uint32_t sector = static_cast<uint32_t>(image_.size() / kSector);
    const size_t sectors = (bytes + kSector - 1) / kSector;
    image_.resize(image_.size() + sectors * kSector, 0);
    return sector;
  }

  // Works in two passes, since a record needs its child's sector and size: the first places the
  // children, the second writes the records in the same order.
  void WriteDirectory(const std::vector<IsoNode>& nodes, uint32_t self, uint32_t parent) {
    // Only the root needs this growth; a subdirectory's sector was allocated by the caller.
    if (image_.size() < size_t{self + 1} * kSector) image_.resize(size_t{self + 1} * kSector, 0);
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    for (const IsoNode& node : nodes) {
      if (node.directory) {
        const uint32_t sector = Allocate(kSector);
        WriteDirectory(node.children, sector, self);
        placed.emplace_back(sector, kSector);
      } else {
        // An empty file takes no space and is recorded with sector 0 and size 0.
        const uint32_t sector = node.data.empty() ? 0 : Allocate(node.data.size());
        std::copy(node.data.begin(), node.data.end(), image_.begin() + size_t{sector} * kSector);
        placed.emplace_back(sector, static_cast<uint32_t>(node.data.size()));
      }
    }
    size_t position = size_t{self} * kSector;
    WriteRecord(&image_[position], self, kSector, true, std::string(1, '\0'));
    // The first byte of a record is its length, so it leads to where the next one starts.
    position += image_[position];
    WriteRecord(&image_[position], parent, kSector, true, std::string(1, '\1'));
    position += image_[position];
    for (size_t i = 0; i < nodes.size(); ++i) {
      WriteRecord(&image_[position], placed[i].first, placed[i].second, nodes[i].directory,
                  nodes[i].name);
      position += image_[position];
    }
  }

  std::vector<uint8_t> image_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace ks2test
