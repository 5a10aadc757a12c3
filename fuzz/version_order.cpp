// Both version orders are orders: antisymmetric, reflexive and transitive over any three texts
// (the input split at NUL bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "updater/release_check.h"

namespace {

template <typename Compare>
void CheckOrder(const std::vector<std::string>& v, Compare compare) {
  for (const std::string& a : v) {
    if (compare(a, a) != 0) __builtin_trap();
    for (const std::string& b : v) {
      if (compare(a, b) != -compare(b, a)) __builtin_trap();
      for (const std::string& c : v) {
        if (compare(a, b) <= 0 && compare(b, c) <= 0 && compare(a, c) > 0) __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> versions(1);
  for (size_t i = 0; i < size && versions.size() <= 3; ++i) {
    if (data[i] == 0) {
      versions.emplace_back();
    } else {
      versions.back().push_back(static_cast<char>(data[i]));
    }
  }
  CheckOrder(versions, ks2::updater::CompareVersions);
  CheckOrder(versions, ps2host::updater_startup::CompareVersions);
  return 0;
}
