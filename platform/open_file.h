#pragma once

#include <cstdio>
#include <filesystem>

namespace ps2host::platform {

// std::fopen for a path of any name: the system's wide-character open where names are wide
// (Windows), so that names outside the local code page open too. Null on failure, as fopen.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// OpenFile(path, "rb") for a regular file only: the open does not block and what was opened is
// judged, so a FIFO or a device at the path gives null at once instead of a wait or an endless
// read.
std::FILE* OpenRegularFileForReading(const std::filesystem::path& path);

}  // namespace ps2host::platform
