#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

namespace ks2 {

// What the launcher knows of the chosen disc image. Checking is the launcher's own state while a
// check runs; VerifyDiscImage never returns it.
enum class DiscStatus : int {
  NoDisc = 0,
  Checking = 1,
  NotFound = 2,
  WrongDisc = 3,
  BadChecksum = 4,
  Unreadable = 5,
  Verified = 6,
};

inline constexpr char kChooseDiscMessage[] =
    "Choose your disc image (.iso, .chd, or a .cue with its .bin).";

inline constexpr char kUnreadableDiscMessage[] =
    "This file isn't a disc image the launcher can read.";

struct DiscCheckResult {
  DiscStatus status = DiscStatus::NoDisc;
  std::string path;  // UTF-8
  uint64_t sizeBytes = 0;
  bool hasSize = false;
  std::string bootExecutable;  // as SYSTEM.CNF names it, without device, slashes or version
  std::string region;          // "NTSC-U", "PAL", "NTSC-J" or empty
  std::string checksum;        // the boot executable's SHA-256, lower-case hex, when computed
  std::string message = kChooseDiscMessage;
};

// The region a boot executable's name stands for, by its first four letters.
std::string RegionOfBootName(const std::string& name);

// Whether the file at path (UTF-8) is a dump of the disc this port runs: an image the disc reader
// opens, whose SYSTEM.CNF boots expectedName (letter case ignored) and whose boot executable's
// SHA-256 is expectedDigest (letter case ignored). An empty expectation skips its test. Every
// outcome is a status with a sentence for the user; opens and closes an image of its own, so any
// thread may call it.
// A set stop ends the hashing between two blocks (the result is then a missing file).
DiscCheckResult VerifyDiscImage(const std::string& path, const std::string& expectedName,
                                const std::string& expectedDigest,
                                const std::atomic<bool>* stop = nullptr);

// Runs check(), a disc check of the file at path; a check that throws (a hostile file that
// exhausts memory) gives Unreadable for that file instead of ending the thread or the program.
template <typename Check>
DiscCheckResult CheckOrUnreadable(const std::string& path, Check&& check) {
  try {
    return check();
  } catch (const std::exception&) {
    DiscCheckResult result;
    result.path = path;
    result.status = DiscStatus::Unreadable;
    result.message = kUnreadableDiscMessage;
    return result;
  }
}

}  // namespace ks2
