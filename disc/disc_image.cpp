/*
 * Turns a dump on disk or in memory into one logical byte range and serves sectors from it. An
 * open settles size_ and, for a CHD, the numbers that map a logical offset to a frame;
 * DetectRawLayout comes last because it reads through ReadBytes to learn where user data starts.
 * Sector reads go down to ReadBytes too, which picks memory, CHD or file. One lock covers the file
 * position, the hunk cache and the read error. An open that fails ends in Fail, which leaves
 * nothing open.
 */
#include "disc/disc_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "disc/cd_sector.h"
#include "disc/chd_reader.h"
#include "disc/cue_sheet.h"
#include "disc/file_seek.h"

namespace ps2host {
namespace {

constexpr uint32_t kCookedSectorSize = 2048;
constexpr uint32_t kRawSectorSize = 2352;
constexpr uint32_t kNoHunk = UINT32_MAX;

bool HasCueExtension(const std::string& path) {
  // A path that is nothing but ".cue" does not count.
  if (path.size() <= 4) return false;
  std::string ending = path.substr(path.size() - 4);
  for (char& c : ending) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return ending == ".CUE";
}

}  // namespace

DiscImage::DiscImage() = default;

DiscImage::~DiscImage() { Close(); }

DiscImage& DiscImage::Instance() {
  static DiscImage instance;
  return instance;
}

// Leaves lastError_ alone, so Fail can clear the rest and still report. Callers must hold off
// reads: readLock_ is not taken here.
void DiscImage::Reset() {
  // The reader works on file_, so it is closed while that file is still open.
  if (chd_) chd_->Close();
  chd_.reset();
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_.clear();
  memory_.shrink_to_fit();
  hunkBuffer_.clear();
  hunkBuffer_.shrink_to_fit();
  cachedHunk_ = kNoHunk;
  chdFrameSize_ = 0;
  chdSectorSize_ = 0;
  chdPregap_ = 0;
  size_ = 0;
  rawDataOffset_ = 0;
  sectorCount_ = 0;
  path_.clear();
  readError_.clear();
}

void DiscImage::Close() { Reset(); }

std::string DiscImage::LastReadError() {
  std::lock_guard<std::mutex> lock(readLock_);
  return readError_;
}

bool DiscImage::Fail(const std::string& reason) {
  Reset();
  lastError_ = reason;
  return false;
}

namespace {

// What is not a regular file (a FIFO, a device, a folder) could block an open or a read forever,
// or give a meaningless length: it is refused before it is opened.
std::string NotARegularFile(const std::string& path, const char* what = "") {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return std::string("cannot open ") + what + path + ": " + error.message();
  if (std::filesystem::is_regular_file(status)) return {};
  if (std::filesystem::is_directory(status)) return path + " is a folder, not a disc image";
  return path + " is not a regular file";
}

}  // namespace

bool DiscImage::Open(const std::string& path) {
  Reset();
  lastError_.clear();
  std::string imagePath = path;
  if (HasCueExtension(path)) {
    if (std::string refused = NotARegularFile(path, "the cue sheet "); !refused.empty()) {
      return Fail(refused);
    }
    std::string unread;
    imagePath = ReadCueTrackPath(path, &unread);
    // A refusal has its own reason; an empty path without one covers a sheet that gave no track.
    if (!unread.empty()) return Fail("the cue sheet " + path + " was not read: " + unread);
    if (imagePath.empty()) {
      return Fail("the cue sheet " + path + " cannot be read or names no usable track file");
    }
  }
  if (std::string refused = NotARegularFile(imagePath); !refused.empty()) return Fail(refused);
  file_ = std::fopen(imagePath.c_str(), "rb");
  if (file_ == nullptr) return Fail("cannot open " + imagePath);
  const int64_t length = FileLength(file_);
  if (length < 0) return Fail("cannot find the length of " + imagePath);
  // For a CHD this is only the container's length; OpenChd replaces it with the logical size.
  size_ = static_cast<uint64_t>(length);
  path_ = imagePath;
  char magic[8];
  // A file shorter than eight bytes or without the magic is taken as a plain image. When OpenChd
  // fails, Fail has already closed the file and cleared path_, so the name put before the reason
  // comes from the local imagePath.
  if (SeekFile(file_, 0) && std::fread(magic, 1, sizeof(magic), file_) == sizeof(magic) &&
      std::memcmp(magic, "MComprHD", 8) == 0 && !OpenChd()) {
    lastError_ = imagePath + ": " + lastError_;
    return false;
  }
  DetectRawLayout();
  return true;
}

void DiscImage::OpenMemory(std::vector<uint8_t> bytes) {
  lastError_.clear();
  memory_ = std::move(bytes);
  size_ = memory_.size();
  DetectRawLayout();
}

bool DiscImage::OpenChd() {
  auto chd = std::make_unique<ChdReader>();
  const ChdError error = chd->Open(file_);
  if (error != ChdError::kNone) return Fail(ChdErrorText(error));
  const uint32_t hunkBytes = chd->Header().hunkBytes;

  std::string track;
  const bool described = chd->GetMetadata(kChdMetaCdTrack2, 0, track) == ChdError::kNone ||
                         chd->GetMetadata(kChdMetaCdTrack, 0, track) == ChdError::kNone;
  if (!described) {
    std::string binary;
    if (chd->GetMetadata(kChdMetaCdBinary, 0, binary) == ChdError::kNone) {
      return Fail("the CHD's CD track list is in the old binary form, which is not read");
    }
    size_ = chd->Header().logicalBytes;  // a DVD or other plain image
  } else {
    int number = 0;
    int frames = 0;
    int pregap = 0;
    char type[32] = {};
    char subtype[32] = {};
    char pregapType[32] = {};
    // The widths of 31 leave room for the terminator in the 32-byte arrays. Four fields are
    // enough: a description that ends after FRAMES leaves pregap 0 and pregapType empty.
    const int fields = std::sscanf(track.c_str(),
                                   "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d PREGAP:%d "
                                   "PGTYPE:%31s",
                                   &number, type, subtype, &frames, &pregap, pregapType);
    if (fields < 4 || frames <= 0) return Fail("the CHD's first track description is invalid");
    const std::string typeText = type;
    if (typeText == "MODE1" || typeText == "MODE2_FORM1") {
      chdSectorSize_ = kCookedSectorSize;
    } else if (typeText == "MODE1_RAW" || typeText == "MODE2_RAW") {
      chdSectorSize_ = kRawSectorSize;
    } else {
      return Fail("the CHD's first track is of type " + typeText + ", not a data track");
    }
    // Pregap frames are skipped only when their type starts with 'V', which marks them as stored
    // in the CHD. With FRAMES:1000 PREGAP:150 and such a type, 850 sectors remain and logical
    // sector 0 is frame 150.
    chdPregap_ = (pregap > 0 && pregapType[0] == 'V') ? static_cast<uint32_t>(pregap) : 0;
    if (static_cast<uint32_t>(frames) <= chdPregap_) {
      return Fail("the CHD's first track has no frames after its pregap");
    }
    // Frames are spaced 2448 bytes apart whatever the sector size; the bytes after the sector's
    // own 2048 or 2352 are never copied out.
    chdFrameSize_ = 2448;
    if (uint64_t{static_cast<uint32_t>(frames)} * chdFrameSize_ > chd->Header().logicalBytes) {
      return Fail("the CHD's first track has more frames than the CHD holds");
    }
    size_ = uint64_t{chdSectorSize_} * (static_cast<uint32_t>(frames) - chdPregap_);
  }
  hunkBuffer_.assign(hunkBytes, 0);
  cachedHunk_ = kNoHunk;
  chd_ = std::move(chd);
  return true;
}

void DiscImage::DetectRawLayout() {
  rawDataOffset_ = 0;
  // Sector 16 is probed, so 17 raw sectors must exist. Its byte 15 is the mode: 1 puts user data
  // at byte 16, 2 puts it after the subheader at byte 24. Without a match the offset stays 0,
  // which means cooked sectors everywhere else.
  if (size_ >= 17ull * kRawSectorSize) {
    uint8_t probe[16];
    if (ReadBytes(16ull * kRawSectorSize, sizeof(probe), probe) &&
        std::memcmp(probe, kCdSyncPattern.data(), kCdSyncSize) == 0 &&
        (probe[15] == 1 || probe[15] == 2)) {
      rawDataOffset_ = probe[15] == 1 ? 16 : 24;
    }
  }
  // A partial sector at the end is not counted: 5000 cooked bytes make 2 sectors.
  const uint64_t sectors = size_ / (rawDataOffset_ != 0 ? kRawSectorSize : kCookedSectorSize);
  sectorCount_ = static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
}

bool DiscImage::ReadBytes(uint64_t offset, uint64_t length, uint8_t* out) {
  // Subtracting after the first test keeps offset + length from overflowing.
  if (offset > size_ || length > size_ - offset) return false;
  if (!memory_.empty()) {
    if (length != 0) std::memcpy(out, memory_.data() + offset, length);
    return true;
  }
  // Seek and read must be one step, and a hunk must stay in the buffer until it is copied. Memory
  // images change nothing here and skip the lock.
  std::lock_guard<std::mutex> lock(readLock_);
  if (chd_) return ReadChdBytes(offset, length, out);
  if (file_ == nullptr) return false;
  if (ReadFileAt(file_, offset, out, length)) return true;
  readError_ = "read error in " + path_ + " at byte " + std::to_string(offset);
  return false;
}

// Runs with readLock_ held and the range already checked. Each pass copies up to the nearest end
// of sector, hunk or request. With 2048-byte sectors, a pregap of 150 and hunks of 19584 bytes,
// offset 5000 is byte 904 of sector 2, so position is 152 * 2448 + 904 = 373000: hunk 19, byte
// 904. At most 1144 bytes are copied before the next sector.
bool DiscImage::ReadChdBytes(uint64_t offset, uint64_t length, uint8_t* out) {
  const uint64_t hunkBytes = hunkBuffer_.size();
  while (length > 0) {
    uint64_t position = offset;
    uint64_t step = length;
    if (chdFrameSize_ != 0) {
      const uint64_t inSector = offset % chdSectorSize_;
      position = (offset / chdSectorSize_ + chdPregap_) * chdFrameSize_ + inSector;
      step = std::min<uint64_t>(step, chdSectorSize_ - inSector);
    }
    const uint64_t hunk = position / hunkBytes;
    const uint64_t inHunk = position % hunkBytes;
    step = std::min<uint64_t>(step, hunkBytes - inHunk);
    if (hunk != cachedHunk_) {
      // Forgotten before the read, so a failed one cannot leave a half-written buffer passing for
      // the old hunk.
      cachedHunk_ = kNoHunk;
      const ChdError error = hunk >= UINT32_MAX
                                 ? ChdError::kHunkOutOfRange
                                 : chd_->ReadHunk(static_cast<uint32_t>(hunk), hunkBuffer_.data());
      if (error != ChdError::kNone) {
        readError_ = path_ + ": hunk " + std::to_string(hunk) + ": " + ChdErrorText(error);
        return false;
      }
      cachedHunk_ = static_cast<uint32_t>(hunk);
    }
    std::memcpy(out, hunkBuffer_.data() + inHunk, step);
    out += step;
    offset += step;
    length -= step;
  }
  return true;
}

bool DiscImage::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) {
  if (uint64_t{lba} + count > sectorCount_) return false;
  if (rawDataOffset_ == 0) {
    return ReadBytes(uint64_t{lba} * kCookedSectorSize, uint64_t{count} * kCookedSectorSize, out);
  }
  std::vector<uint8_t> raw(size_t{count} * kRawSectorSize);
  if (!ReadBytes(uint64_t{lba} * kRawSectorSize, raw.size(), raw.data())) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(out + size_t{i} * kCookedSectorSize,
                raw.data() + size_t{i} * kRawSectorSize + rawDataOffset_, kCookedSectorSize);
  }
  return true;
}

bool DiscImage::ReadSectorsAs(uint32_t lba, uint32_t count, int mode, uint8_t* out) {
  if (mode != 1 && mode != 2) return ReadSectors(lba, count, out);
  if (uint64_t{lba} + count > sectorCount_) return false;
  // Both ranges run to the end of the raw sector: 24 + 2328 and 12 + 2340 are 2352.
  const size_t from = mode == 1 ? 24 : 12;
  const size_t bytes = mode == 1 ? 2328 : 2340;
  uint8_t raw[kRawSectorSize];
  // lba + count cannot wrap, since it is at most sectorCount_, itself 32 bits.
  for (uint32_t d = lba; d < lba + count; ++d) {
    if (rawDataOffset_ != 0) {
      if (!ReadBytes(uint64_t{d} * kRawSectorSize, kRawSectorSize, raw)) return false;
    } else {
      // A cooked image has no headers: make a mode 2 form 1 sector without sync or ECC.
      std::memset(raw, 0, sizeof(raw));
      WriteCdAddress(d, raw + 12);
      raw[15] = 2;
      // The subheader at bytes 16 to 23 holds its four bytes twice, so the submode is set at 18
      // and again at 22. After the user data, the last 280 bytes stay zero.
      raw[18] = 0x08;
      raw[22] = 0x08;
      if (!ReadSectors(d, 1, raw + 24)) return false;
    }
    std::memcpy(out, raw + from, bytes);
    out += bytes;
  }
  return true;
}

}  // namespace ps2host
