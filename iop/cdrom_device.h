#pragma once

#include <cstdint>
#include <string>

#include "iop/kernel_objects.h"

namespace ps2host::iop {

// The one ioman device the host serves: "cdrom" (cdrom0:, cdrom:), whose files are those of the
// run's disc image.

// At least five characters, a ':' somewhere, and "cdrom" first (letter case counts).
bool IsCdromPath(const std::string& path);

// Looks up the part after the first ':' in the disc's ISO 9660 directory; false when no image is
// open or the file is not there. The record's position is 0.
bool OpenCdromFile(const std::string& path, IomanFile* file);

// Copies n bytes of the file from its position on into out (the position is not moved); false
// when the image cannot deliver the sectors.
bool ReadCdromFile(const IomanFile& file, uint32_t n, uint8_t* out);

}  // namespace ps2host::iop
