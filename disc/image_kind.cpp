/*
 * Names a file's disc image format from one read of its head. The tests go from the CHD magic to
 * the volume descriptor at its three possible places and end with the cue sheet text scan, the
 * loosest of them.
 */
#include "disc/image_kind.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace ps2host {
namespace {

constexpr size_t kCookedSector = 2048;
constexpr size_t kRawSector = 2352;
// Sync and header before a mode 1 sector's user data; a mode 2 form 1 sector adds a subheader.
constexpr size_t kMode1UserOffset = 16;
constexpr size_t kMode2UserOffset = 24;
constexpr size_t kDescriptorSector = 16;
// Enough for the furthest descriptor: 16 * 2352 + 24 + 8 = 37664 bytes.
constexpr size_t kHeadBytes = kDescriptorSector * kRawSector + kMode2UserOffset + 8;

// The identifier follows the descriptor's type byte, hence the 1. A head too short to hold it is
// simply no match.
bool HasVolumeDescriptor(const std::vector<unsigned char>& head, size_t offset) {
  return head.size() >= offset + 6 && std::memcmp(head.data() + offset + 1, "CD001", 5) == 0;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A CUE sheet is short text whose lines start with its keywords; an ELF or any binary is not.
bool LooksLikeCueSheet(const std::vector<unsigned char>& head) {
  for (const unsigned char c : head) {
    if (c == 0) return false;
  }
  const std::string text =
      Lower(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  bool file = false;
  bool track = false;
  size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline ends at the text's end. Leading blanks and a carriage return
    // are skipped, and a blank line leaves first at end, so it is not tested.
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t first = text.find_first_not_of(" \t\r", start);
    if (first != std::string::npos && first < end) {
      const std::string_view line(text.data() + first, end - first);
      file = file || line.starts_with("file ");
      track = track || line.starts_with("track ");
    }
    start = end + 1;
  }
  return file && track;
}

}  // namespace

std::string DiscImageKind(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::vector<unsigned char> head(kHeadBytes);
  // A short file shrinks head to what was read, and the size tests below rely on that.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  if (head.size() >= 8 && std::memcmp(head.data(), "MComprHD", 8) == 0) return "a CHD disc image";
  if (HasVolumeDescriptor(head, kDescriptorSector * kCookedSector) ||
      HasVolumeDescriptor(head, kDescriptorSector * kRawSector + kMode1UserOffset) ||
      HasVolumeDescriptor(head, kDescriptorSector * kRawSector + kMode2UserOffset)) {
    return "an ISO 9660 disc image";
  }
  if (LooksLikeCueSheet(head)) return "a CUE sheet";
  return {};
}

}  // namespace ps2host
