// A cue sheet read from a file, as the disc reader opens one: the bounded read, then the FILE
// line and the track path. Every input within the bound is read, and what it names stays in the
// cue's folder; the input with a byte past the bound is refused unread.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "disc/cue_sheet.h"
#include "platform/process.h"

namespace {

const std::filesystem::path& Folder() {
  static const struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("ks2_fuzz_cue_" + std::to_string(ps2host::platform::CurrentProcessId()));
    Scratch() {
      std::error_code error;
      std::filesystem::create_directories(path, error);
    }
    ~Scratch() {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  } scratch;
  return scratch.path;
}

std::string ReadAs(const std::string& path, const uint8_t* data, size_t size, size_t padding,
                   std::string* refusal) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (padding != 0) out << std::string(padding, '\n');
  }
  return ps2host::ReadCueTrackPath(path, refusal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > ps2host::kMaxCueSheetBytes) return 0;
  const std::string path = (Folder() / "disc.cue").string();
  std::string refusal;
  const std::string track = ReadAs(path, data, size, 0, &refusal);
  if (!refusal.empty()) __builtin_trap();
  if (!track.empty() && track.rfind(Folder().string() + "/", 0) != 0) __builtin_trap();
  // The same text as a file one byte past the bound: refused whatever it names.
  if (ReadAs(path, data, size, ps2host::kMaxCueSheetBytes + 1 - size, &refusal) != "" ||
      refusal.empty()) {
    __builtin_trap();
  }
  return 0;
}
