#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/sha256.h"

namespace ks2::updater {

// The running SHA-256 the install hashes its download with (one copy, in disc/).
using Sha256 = ps2host::Sha256;

// Without leading and trailing space, tab, CR and LF.
std::string Trim(const std::string& text);
// ASCII letters lower-cased; other bytes unchanged.
std::string ToLower(const std::string& text);
// Trimmed, then one leading 'v' or 'V' dropped.
std::string NormalizeVersion(const std::string& text);
// Whether an archive entry may be unpacked into the install folder: not absolute, no drive, no
// ".." part, no control character.
bool IsSafeArchivePath(const std::string& name);
// Release notes as at most maxLines display lines: empty lines and heading marks dropped, "- "
// and "* " turned into bullets.
std::vector<std::string> SplitLines(const std::string& text, size_t maxLines);
// SplitLines, each line then cut to at most maxLineBytes without splitting a UTF-8 character:
// what a page shows of long notes, made once rather than at every drawing.
std::vector<std::string> NoteLinesToShow(const std::string& text, size_t maxLines,
                                         size_t maxLineBytes);

}  // namespace ks2::updater
