#include "platform/open_file.h"

namespace ps2host::platform {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace ps2host::platform
