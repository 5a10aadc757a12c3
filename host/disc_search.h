#pragma once

#include <string>

namespace ps2host {

// True when the file opens as a disc image (on a private image, not the run's) and its boot
// executable passes the digest check; *reason (may be null) then says why not.
bool CheckDisc(const std::string& path, std::string* reason);

// The first usable disc image among the folder's .iso, .chd, .bin and .cue files (extension case
// ignored), in the order the file system lists them; empty when none.
std::string ScanForDiscImage(const std::string& folder);

// ScanForDiscImage in the folder, then in the second folder when that is non-empty and differs.
std::string FindDiscImage(const std::string& folder, const std::string& secondFolder);

}  // namespace ps2host
