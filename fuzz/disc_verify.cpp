// The launcher's disc check over an image file made of the input. The file is extended sparsely
// to the size its primary volume descriptor claims (at most 40 MB: just past the largest boot
// executable the check hashes), so that directory records claiming tens of megabytes lie inside
// the image, as they would in a crafted sparse file; no claim may turn into an allocation
// (-malloc_limit_mb=256). The boot executable's 32 MiB bound keeps every hash short.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/disc_check.h"
#include "platform/process.h"

namespace {

constexpr uint64_t kLargestImage = uint64_t{40} << 20;

const std::string& ImagePath() {
  static const struct Scratch {
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("ks2_fuzz_disc_verify_" + std::to_string(ps2host::platform::CurrentProcessId()) + ".iso"))
            .string();
    ~Scratch() {
      std::error_code error;
      std::filesystem::remove(path, error);
    }
  } scratch;
  return scratch.path;
}

uint64_t ClaimedVolumeBytes(const uint8_t* data, size_t size) {
  constexpr size_t kVolumeSize = 16 * 2048 + 80;
  if (size < kVolumeSize + 4) return 0;
  const uint8_t* p = data + kVolumeSize;
  return (uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24) *
         2048;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ImagePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const uint64_t claimed = ClaimedVolumeBytes(data, size);
  if (claimed > size) {
    std::error_code error;
    std::filesystem::resize_file(path, claimed < kLargestImage ? claimed : kLargestImage, error);
  }
  ks2::VerifyDiscImage(path, "SLUS_297.61", std::string(64, '0'));
  return 0;
}
