#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ps2host {

// The name given by the first FILE line of a cue sheet, or empty when there is none.
std::string CueFileName(std::string_view cueText);

// The track file's path: the name joined to the cue sheet's folder, normalised lexically. It always
// stays inside that folder: "..\\x" that climbs out gives an empty path, and a name that begins
// with a separator or a drive is read from the folder too.
std::string CueTrackPath(const std::string& cuePath, const std::string& fileName);

// A cue sheet is a few lines; anything near this size is no cue sheet.
inline constexpr uint64_t kMaxCueSheetBytes = 256 * 1024;

// Reads the cue sheet at cuePath and returns its track file's path, or empty. A file that is not a
// regular file of at most kMaxCueSheetBytes is not read; *refusal (when given) then says why.
std::string ReadCueTrackPath(const std::string& cuePath, std::string* refusal = nullptr);

}  // namespace ps2host
