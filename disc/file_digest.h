#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ps2host {

class DiscImage;

// The SHA-256 of a file on the disc's ISO 9660 tree as 64 lower-case hexadecimal characters,
// read in 64 KB runs of sectors: the file's size comes from the image, so holding it whole would
// let a crafted directory record ask for gigabytes. False when the file is missing, lies outside
// the image or a read fails, and when stop (if given) is set between two runs.
bool Sha256OfDiscFile(DiscImage& disc, const std::string& path, std::string& hex,
                      const std::atomic<bool>* stop = nullptr);

// The EE has 32 MiB of memory: a boot executable claiming more is no executable of this console,
// refused before it is hashed or loaded.
inline constexpr uint32_t kMaxBootExecutableBytes = 32u << 20;

// The byte size the disc's directory gives the file, or false when it has none.
bool DiscFileSize(DiscImage& disc, const std::string& path, uint32_t* size);

}  // namespace ps2host
