#pragma once

#include <string>
#include <string_view>

namespace ps2host {

// The name given by the first FILE line of a cue sheet, or empty when there is none.
std::string CueFileName(std::string_view cueText);

// The track file's path: the name joined to the cue sheet's folder, normalised lexically. It always
// stays inside that folder: "..\\x" that climbs out gives an empty path, and a name that begins
// with a separator or a drive is read from the folder too.
std::string CueTrackPath(const std::string& cuePath, const std::string& fileName);

// Reads the cue sheet at cuePath and returns its track file's path, or empty.
std::string ReadCueTrackPath(const std::string& cuePath);

}  // namespace ps2host
