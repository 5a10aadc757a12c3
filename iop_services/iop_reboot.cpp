// An IOP reboot leaves the host's IOP as it is; only the reboot image's loadfile tag is taken.
#include "iop_services/iop_reboot.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "disc/disc_image.h"
#include "guest/notes.h"
#include "iop_services/loadfile_service.h"
#include "iop_services/request_words.h"

namespace ps2host::iop {
namespace {

constexpr char kMarker[] = "loadfile";
// Leaves out the terminating NUL of kMarker, which would never match in front of the digits.
constexpr size_t kMarkerBytes = 8;
constexpr size_t kTagBytes = 4;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The first "loadfile" directly followed by four digits.
bool FindTag(const std::vector<uint8_t>& file, LoadfileTag* tag) {
  // Counts the end of the candidate rather than its start, so a file shorter than 12 bytes skips
  // the loop instead of wrapping an unsigned subtraction. A file of exactly 12 bytes is tested
  // once, at offset 0.
  for (size_t end = kMarkerBytes + kTagBytes; end <= file.size(); ++end) {
    const size_t at = end - kMarkerBytes - kTagBytes;
    bool match = std::equal(kMarker, kMarker + kMarkerBytes, file.begin() + at);
    for (size_t i = 0; match && i < kTagBytes; ++i) match = IsDigit(file[at + kMarkerBytes + i]);
    if (!match) continue;
    std::copy_n(file.begin() + at + kMarkerBytes, kTagBytes, tag->bytes.begin());
    return true;
  }
  return false;
}

}  // namespace

void Reboot(const std::string& image) {
  const std::string key = "iop image " + image;
  DiscImage& disc = DiscImage::Instance();
  std::vector<uint8_t> file;
  if (!disc.IsOpen() || !disc.ReadFile(AfterDevice(image), file)) {
    NoteOnce(key, "IOP: reboot image " + image + " is not on the disc");
    return;
  }
  // This is the shared tag itself. FindTag writes to it only after a full match, so an image
  // without a tag leaves the previous one in force.
  LoadfileTag& tag = TheLoadfileTag();
  if (!FindTag(file, &tag)) {
    NoteOnce(key, "IOP: reboot image " + image + " has no loadfile tag");
    return;
  }
  NoteOnce(key, "IOP: rebooted with " + image + ": loadfile " +
                    std::string(tag.bytes.begin(), tag.bytes.end()));
}

}  // namespace ps2host::iop
