#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ps2host {

class ChdReader;

// The user's disc dump as a read-only array of sectors: a plain image (cooked 2048-byte sectors or
// raw 2352-byte sectors), a cue sheet with its track file, a CHD, or bytes held in memory. Reads
// may come from several threads; Open, OpenMemory and Close must not overlap reads.
class DiscImage {
 public:
  DiscImage();
  ~DiscImage();
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  // The disc of the run.
  static DiscImage& Instance();

  // Closes whatever was open and opens the image at path. Prints nothing; LastError says why an
  // open failed.
  bool Open(const std::string& path);
  void OpenMemory(std::vector<uint8_t> bytes);
  void Close();

  bool IsOpen() const { return file_ != nullptr || !memory_.empty(); }
  uint32_t SectorCount() const { return sectorCount_; }
  uint32_t RawDataOffset() const { return rawDataOffset_; }
  uint64_t Size() const { return size_; }

  // Why the last Open failed, in words for the user naming the file; empty after a successful
  // open.
  const std::string& LastError() const { return lastError_; }

  // Why the last read that failed on the image's file failed (a CHD hunk that cannot be read or
  // decoded, a read error), naming the file; empty when none has since the open.
  std::string LastReadError();

  // Bytes of the logical image.
  bool ReadBytes(uint64_t offset, uint64_t length, uint8_t* out);
  // 2048-byte user data of count sectors from lba on.
  bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out);
  // Mode 1: 2328 bytes a sector from the subheader on; mode 2: 2340 bytes from the header on;
  // other modes as ReadSectors.
  bool ReadSectorsAs(uint32_t lba, uint32_t count, int mode, uint8_t* out);

  // ISO 9660: first sector and byte size of a file or directory ('/' or '\\' separated, case and
  // version suffix ignored); an empty path is the root directory.
  bool FindFile(const std::string& path, uint32_t& firstSector, uint32_t& size);
  // The primary volume descriptor's volume space size in sectors, or 0 without one.
  uint32_t VolumeSectors();
  bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
  // The BOOT2 path of SYSTEM.CNF after its device prefix, or empty.
  std::string BootExecutable();

 private:
  void Reset();
  bool OpenChd();
  void DetectRawLayout();
  bool ReadChdBytes(uint64_t offset, uint64_t length, uint8_t* out);
  bool Fail(const std::string& reason);

  std::FILE* file_ = nullptr;
  std::vector<uint8_t> memory_;
  std::mutex readLock_;
  std::unique_ptr<ChdReader> chd_;
  std::vector<uint8_t> hunkBuffer_;
  uint32_t cachedHunk_ = UINT32_MAX;
  uint32_t chdFrameSize_ = 0;
  uint32_t chdSectorSize_ = 0;
  uint32_t chdPregap_ = 0;
  uint64_t size_ = 0;
  uint32_t rawDataOffset_ = 0;
  uint32_t sectorCount_ = 0;
  std::string lastError_;
  std::string path_;
  std::string readError_;
};

}  // namespace ps2host
