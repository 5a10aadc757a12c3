#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ps2host::platform {

enum class BoundedRead {
  kRead,
  kCannotOpen,  // missing, or no permission
  kNotRegular,  // a folder, a FIFO, a device: nothing a tool should read to its end
  kTooLarge,    // larger than the caller's bound; nothing was read
  kFailed,      // a read error, or the file changed size while being read
};

// Reads a whole regular file of at most maxBytes into *bytes. The file is opened without
// blocking and judged by what was opened, so a FIFO neither blocks nor is read, and a sparse
// file of gigabytes costs nothing before it is refused.
BoundedRead ReadBoundedFile(const std::string& path, uint64_t maxBytes,
                            std::vector<uint8_t>* bytes);

// The words for a result other than kRead ("not a regular file", "larger than N bytes", ...).
std::string BoundedReadWords(BoundedRead result, uint64_t maxBytes);

}  // namespace ps2host::platform
