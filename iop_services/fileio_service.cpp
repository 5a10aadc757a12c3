/*
 * Serves the game's open, close, read and seek calls from the disc image. Fileio takes each
 * request, settles on the first long enough open which layout the game uses, and widens compact
 * requests so that the procedures handle the full layout alone. Serve picks the procedure, which
 * works on the handle table in TheFileioState. The result then travels back in the reply for a
 * compact request, or through guest memory and a semaphore for a full one.
 */
#include "iop_services/fileio_service.h"

#include <algorithm>
#include <string>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/kernel_services.h"
#include "guest/notes.h"
#include "iop_services/loadfile_service.h"
#include "iop_services/request_words.h"

namespace ps2host::iop {
namespace {

constexpr int32_t kFailed = -1;
constexpr int32_t kNoFile = -2;
constexpr int32_t kReadFailed = -5;
constexpr int32_t kBadHandle = -9;
constexpr size_t kPathOffset = 20;
constexpr size_t kPathLimit = 1024;
constexpr size_t kCompactPrefix = 12;
constexpr uint32_t kSectorBytes = 2048;
// Reads go to the disc and into guest memory in pieces of this many sectors, so a guest count
// never sizes a host buffer.
constexpr uint32_t kPieceSectors = 256;

// Puts 12 zero bytes in front, so a compact read's handle, address and count at bytes 0, 4 and 8
// land at 12, 16 and 20, where FileioRead looks. An open's path moves from byte 4 to 16, and the
// extra word brings it to kPathOffset.
std::vector<uint8_t> ToFull(uint32_t procedure, const std::vector<uint8_t>& compact) {
  std::vector<uint8_t> full(kCompactPrefix, 0);
  full.insert(full.end(), compact.begin(), compact.end());
  // With under 4 bytes the widened request ends before byte 16, and inserting there would be out
  // of range. Left short, it fails the size check in FileioOpen.
  if (procedure == 0) {
    // The compact open has one word before its path, the full one two.
    if (compact.size() < 4) return full;
    full.insert(full.begin() + 16, 4, 0);
  }
  return full;
}

// Closing a handle twice gives kBadHandle the second time, because erase then finds nothing to
// remove.
int32_t Close(const std::vector<uint8_t>& request) {
  const auto handle = static_cast<int32_t>(RequestWord(request, 12));
  return TheFileioState().handles.erase(handle) != 0 ? 0 : kBadHandle;
}

int32_t Serve(uint32_t procedure, const std::vector<uint8_t>& request) {
  switch (procedure) {
    case 0:
      return FileioOpen(request);
    case 1:
      return Close(request);
    case 2:
      return FileioRead(request);
    case 4:
      return FileioSeek(request);
    default:
      NoteOnce("fileio " + std::to_string(procedure),
               "file I/O: procedure " + std::to_string(procedure) + " (not implemented: fails)");
      return kFailed;
  }
}

// Looks for the colon that ends a device name. A compact path starts at byte 4, so "cdrom0:" has
// its colon at byte 10; a full path starts at byte 20, beyond the range searched.
FileioLayout DecideLayout(const std::vector<uint8_t>& request) {
  const size_t end = std::min<size_t>(request.size(), 20);
  for (size_t i = 4; i < end; ++i) {
    if (request[i] == ':') return FileioLayout::kCompact;
  }
  return FileioLayout::kFull;
}

}  // namespace

FileioState& TheFileioState() {
  static FileioState state;
  return state;
}

// Every failure answers kNoFile: a request too short for a path, another device, no open disc, or
// a name the disc lacks. A path without a colon gets an empty device and so fails as well.
int32_t FileioOpen(const std::vector<uint8_t>& request) {
  if (request.size() < kPathOffset) return kNoFile;
  const std::string path = RequestString(request, kPathOffset, kPathLimit);
  const size_t colon = path.find(':');
  const std::string device = colon == std::string::npos ? "" : path.substr(0, colon);
  FileioState& state = TheFileioState();
  DiscImage& disc = DiscImage::Instance();
  FileHandle handle;
  // Just the first five letters are compared, so "cdrom" and "cdrom0" both pass. FindFile fills in
  // the handle's start and size, while its position stays 0.
  if (device.size() >= 5 && device.compare(0, 5, "cdrom") == 0 && disc.IsOpen() &&
      disc.FindFile(AfterDevice(path), handle.firstSector, handle.size)) {
    const int32_t id = state.nextHandle++;
    state.handles[id] = handle;
    NoteOnce("open " + path, "file I/O: open " + path);
    return id;
  }
  NoteOnce("open " + path, "file I/O: open " + path + " (not found)");
  return kNoFile;
}

int32_t FileioRead(const std::vector<uint8_t>& request) {
  auto& handles = TheFileioState().handles;
  const auto found = handles.find(static_cast<int32_t>(RequestWord(request, 12)));
  if (found == handles.end()) return kBadHandle;
  FileHandle& file = found->second;
  const uint32_t destination = RequestWord(request, 16);
  const uint32_t count = RequestWord(request, 20);
  // A seek may have left the position past the end, where the unsigned subtraction would wrap to a
  // huge count; such a read answers 0 instead.
  const uint32_t available = file.position < file.size ? file.size - file.position : 0;
  const uint32_t total = std::min(available, count);
  if (total == 0) return 0;
  // Piece by piece, so what is held at once is bounded by the piece and not by the guest's count.
  // A read up to a piece long writes nothing when it fails; a later piece that fails ends the read
  // short, with what was copied.
  DiscImage& disc = DiscImage::Instance();
  // For position 3000 and total 2000 this gives sectors 1 up to but not including 3, since (3000 +
  // 2000 + 2047) / 2048 is 3. The 64-bit sum keeps a position near 4 GiB from wrapping.
  const uint64_t firstSector = file.position / kSectorBytes;
  const uint64_t endSector = (uint64_t{file.position} + total + kSectorBytes - 1) / kSectorBytes;
  std::vector<uint8_t> piece;
  uint32_t copied = 0;
  for (uint64_t sector = firstSector; sector < endSector; sector += kPieceSectors) {
    const uint32_t sectors =
        static_cast<uint32_t>(std::min<uint64_t>(kPieceSectors, endSector - sector));
    piece.assign(size_t{sectors} * kSectorBytes, 0);
    if (!disc.ReadSectors(static_cast<uint32_t>(file.firstSector + sector), sectors,
                          piece.data())) {
      if (copied == 0) return kReadFailed;
      break;
    }
    // The first piece alone can start inside a sector: position 3000 skips 952 bytes, and later
    // pieces begin on a sector boundary.
    const size_t skip = sector == firstSector ? file.position % kSectorBytes : 0;
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(piece.size() - skip, total - copied));
    EeBus::Instance().WriteBlock(destination + copied, piece.data() + skip, length);
    copied += length;
  }
  // Advances by what was really copied, so after a short read the next one starts at the piece
  // that failed.
  file.position += copied;
  return static_cast<int32_t>(copied);
}

int32_t FileioSeek(const std::vector<uint8_t>& request) {
  auto& handles = TheFileioState().handles;
  const auto found = handles.find(static_cast<int32_t>(RequestWord(request, 12)));
  if (found == handles.end()) return kBadHandle;
  FileHandle& file = found->second;
  // Signed 64-bit arithmetic lets a negative offset work from any base: size 100, whence 2 and
  // offset -30 give 70. A result below 0 becomes 0, and nothing holds it to the file's size.
  const int64_t offset = static_cast<int32_t>(RequestWord(request, 16));
  const uint32_t whence = RequestWord(request, 20);
  const int64_t base = whence == 0 ? 0 : whence == 1 ? file.position : file.size;
  const int64_t position = std::max<int64_t>(0, offset + base);
  file.position = static_cast<uint32_t>(position);
  return static_cast<int32_t>(file.position);
}

std::vector<uint8_t> Fileio(uint32_t procedure, const std::vector<uint8_t>& request) {
  if (procedure == 255) {
    const auto& tag = TheLoadfileTag().bytes;
    std::vector<uint8_t> reply(tag.begin(), tag.end());
    AppendWord(reply, 0);
    return reply;
  }
  FileioState& state = TheFileioState();
  FileioLayout layout = state.layout;
  // Until an open longer than 8 bytes arrives, requests are served as full. Once decided, the
  // layout is not looked at again.
  if (procedure == 0 && layout == FileioLayout::kUndecided && request.size() > 8) {
    layout = state.layout = DecideLayout(request);
  }
  if (layout == FileioLayout::kCompact) {
    return WordReply(static_cast<uint32_t>(Serve(procedure, ToFull(procedure, request))));
  }
  const int32_t result = Serve(procedure, request);
  // The result must be in guest memory before the semaphore is signalled, because the thread that
  // wakes may read it at once. An address of 0, or a semaphore id of 0 or less, skips that step.
  if (request.size() >= 8 && RequestWord(request, 4) != 0) {
    EeBus::Instance().Write(RequestWord(request, 4), static_cast<uint32_t>(result), 4);
  }
  if (request.size() >= 4 && static_cast<int32_t>(RequestWord(request, 0)) > 0) {
    SignalSemaFromHost(RequestWord(request, 0));
  }
  // A full-layout reply is 1 even when the procedure failed; the result itself went to the address
  // in the request.
  return WordReply(1);
}

}  // namespace ps2host::iop
