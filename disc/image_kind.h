#pragma once

#include <string>

namespace ps2host {

// Which kind of disc image the file at path is, by its first bytes (a CHD's magic, an ISO 9660
// volume descriptor in cooked or raw sectors) or, for a CUE sheet, its FILE and TRACK lines: "an
// ISO 9660 disc image", "a CUE sheet", "a CHD disc image". Empty when it is none of these or
// cannot be read. Reads at most the first 40 KB.
std::string DiscImageKind(const std::string& path);

}  // namespace ps2host
