#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ps2host::testing {

// Runs an outside tool with exactly these arguments; its exit code (-1 when it did not start),
// with its standard output in *output when given.
inline int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = platform::SpawnProcess(argv, options);
  if (!child) return -1;
  std::string text;
  child->ReadOutput(&text);
  int code = -1;
  child->Wait(-1, &code);
  if (output) *output = std::move(text);
  return code;
}

inline std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A DDS header for a FourCC (or DX10 with a DXGI format, or 32-bit RGB when fourCc is 0).
inline std::vector<uint8_t> DdsHeader(uint32_t width, uint32_t height, uint32_t levels,
                                      const char* fourCc, uint32_t dxgi = 0,
                                      uint32_t redMask = 0x000000FF) {
  std::vector<uint8_t> header(128, 0);
  auto put = [&header](size_t at, uint32_t value) { std::memcpy(header.data() + at, &value, 4); };
  std::memcpy(header.data(), "DDS ", 4);
  put(4, 124);
  put(8, 0x1007 | (levels ? 0x20000 : 0));
  put(12, height);
  put(16, width);
  put(28, levels);
  put(76, 32);
  if (fourCc) {
    put(80, 0x4);
    std::memcpy(header.data() + 84, fourCc, 4);
  } else {
    put(80, 0x41);
    put(88, 32);
    put(92, redMask);
  }
  if (fourCc && std::string(fourCc, 4) == "DX10") {
    header.resize(148, 0);
    put(128, dxgi);
    put(132, 3);
    put(140, 1);
  }
  return header;
}

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

}  // namespace ps2host::testing
