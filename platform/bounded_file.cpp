/*
 * Turns a read's outcome into words; the bound appears only in the too-large text.
 */
#include "platform/bounded_file.h"

namespace ps2host::platform {

std::string BoundedReadWords(BoundedRead result, uint64_t maxBytes) {
  switch (result) {
    case BoundedRead::kRead:
      return "read";
    case BoundedRead::kCannotOpen:
      return "cannot open";
    case BoundedRead::kNotRegular:
      return "not a regular file";
    case BoundedRead::kTooLarge:
      return "larger than " + std::to_string(maxBytes) + " bytes";
    // Leaves the switch, so a value outside the enum gets the same words.
    case BoundedRead::kFailed:
      break;
  }
  return "read error";
}

}  // namespace ps2host::platform
