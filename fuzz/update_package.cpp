// The update package's check pass over any bytes: it ends, and whatever it accepts unpacks into
// its folder without writing anywhere else.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/process.h"
#include "updater/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path base =
      fs::temp_directory_path() /
      ("ks2-fuzz-package-" + std::to_string(ps2host::platform::CurrentProcessId()));
  std::error_code error;
  fs::remove_all(base, error);
  fs::create_directories(base / "stage", error);
  const fs::path package = base / "package.zip";
  std::ofstream(package, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::string reason;
  if (ks2::updater::CheckPackage(package, ks2::updater::PackageLimits{4096, 1u << 24}, &reason)) {
    ks2::updater::UnpackPackage(package, base / "stage" / "new", &reason);
  }
  // Nothing but the package and the stage folder may exist under the base.
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (name != "package.zip" && name != "stage") __builtin_trap();
  }
  return 0;
}
