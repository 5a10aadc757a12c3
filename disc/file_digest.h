#pragma once

#include <string>

namespace ps2host {

class DiscImage;

// The SHA-256 of a file on the disc's ISO 9660 tree as 64 lower-case hexadecimal characters,
// read in 64 KB runs of sectors: the file's size comes from the image, so holding it whole would
// let a crafted directory record ask for gigabytes. False when the file is missing, lies outside
// the image or a read fails.
bool Sha256OfDiscFile(DiscImage& disc, const std::string& path, std::string& hex);

}  // namespace ps2host
