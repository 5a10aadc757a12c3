#pragma once

#include <cstdio>
#include <filesystem>

namespace ps2host::platform {

// std::fopen for a path of any name: the system's wide-character open where names are wide
// (Windows), so that names outside the local code page open too. Null on failure, as fopen.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace ps2host::platform
