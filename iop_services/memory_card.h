#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ps2host::iop {

// A file of the card the game has open. No host file stays open: each read, write and seek opens
// it by path, so the user may copy saves while the game runs.
struct OpenCardFile {
  std::filesystem::path hostPath;
  uint32_t position = 0;
};

// One entry a directory listing hands out: "." and ".." describe the listed directory itself.
struct CardListingEntry {
  std::filesystem::path hostPath;
  std::string name;
};

// The one card, in port 0 slot 0: a host folder whose files are the card's files.
struct MemoryCard {
  std::string folder;  // UTF-8; empty: no card
  std::map<int32_t, OpenCardFile> openFiles;
  std::string currentDirectory = "/";  // normal form, inside the folder
  bool infoGiven = false;
  std::vector<CardListingEntry> listing;
  size_t listingCursor = 0;
};
MemoryCard& TheMemoryCard();

// The card's capacity in 1024-byte units, as the card reports free space.
inline constexpr uint32_t kCardKilobytes = 8000;

// The server of id 0x80000400 (mcserv).
std::vector<uint8_t> Mcserv(uint32_t procedure, const std::vector<uint8_t>& request);

}  // namespace ps2host::iop
