// The CD/DVD servers. A read completes in guest memory inside the RPC call; the game sees loading
// take time only through the end packet, which the drive model makes due later.
#include "iop_services/cdvd_service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/guest_clock.h"
#include "guest/notes.h"
#include "iop/sif_link.h"
#include "iop_services/host_servers.h"
#include "iop_services/request_words.h"
#include "platform/local_time.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kReady = 2;
constexpr uint32_t kNotReady = 6;
constexpr size_t kEeReadRequestBytes = 20;
// Covers three words only; the pattern byte counts just when 16 bytes or more arrive.
constexpr size_t kIopReadRequestBytes = 12;
constexpr size_t kPatternOffset = 14;
constexpr uint32_t kIopRamBytes = 0x200000;
// No guest destination is larger than EE RAM: a longer transfer cannot land anywhere, so it fails
// before a buffer of its size is made.
constexpr uint64_t kLargestTransfer = EeBus::kRamBytes;
constexpr uint32_t kDvdSectorThreshold = 360000;
constexpr uint32_t kCdType = 18;
constexpr uint32_t kDvdType = 20;
constexpr int64_t kVirtualEpochSeconds = 1094558400;  // 2004-09-07 12:00:00 UTC
constexpr size_t kSearchNameLimit = 256;
constexpr size_t kSearchRecordName = 16;

// The environment is read once, on first use. SetDiscSpeed overwrites the same slot, so a later
// change of the variable has no effect.
double& SpeedSlot() {
  static double speed = ParseDiscSpeed(std::getenv("PS2HOST_DISC_SPEED"));
  return speed;
}

// Any pattern but 1 and 2, including 0, means 2048 bytes. The bounds check in ReadIntoIop and the
// buffer in ReadFromDisc both rely on this size, so it must agree with what ReadSectorsAs writes.
uint32_t SectorBytes(uint32_t pattern) {
  if (pattern == 1) return 2328;
  if (pattern == 2) return 2340;
  return 2048;
}

// The sectors of a read, or false when they are not all on the disc.
bool ReadFromDisc(uint32_t first, uint32_t count, uint32_t pattern, std::vector<uint8_t>& out) {
  DiscImage& disc = DiscImage::Instance();
  // The sum is made in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
  if (!disc.IsOpen() || uint64_t{first} + count > disc.SectorCount()) return false;
  const uint64_t bytes = uint64_t{count} * SectorBytes(pattern);
  if (bytes > kLargestTransfer) return false;
  out.assign(bytes, 0);
  return disc.ReadSectorsAs(first, count, static_cast<int>(pattern), out.data());
}

std::string Cut(const char* text, size_t limit) {
  std::string message(text);
  if (message.size() > limit) message.resize(limit);
  return message;
}

// Called only after a successful read, so a failed one leaves the pending delay as it was.
void SetDriveDelay(uint64_t bytes) {
  GetSifLink().pendingEndDelayNs = DriveDelayNs(bytes, FastDisc.load(), DiscSpeed());
}

std::vector<uint8_t> ReadIntoEe(const std::vector<uint8_t>& request) {
  if (request.size() < kEeReadRequestBytes) return WordReply(0);
  const uint32_t first = RequestWord(request, 0);
  const uint32_t count = RequestWord(request, 4);
  const uint32_t destination = RequestWord(request, 8);
  const uint32_t pattern = request[kPatternOffset];
  const uint32_t endFixup = RequestWord(request, 16);
  std::vector<uint8_t> data;
  // The sectors go to a host buffer first, so a failed read leaves guest memory untouched.
  const bool ok = ReadFromDisc(first, count, pattern, data);
  const std::string key = "cd read " + std::to_string(first) + " " + std::to_string(destination);
  if (ShouldNote(key)) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "CD: read %u sectors at %u to 0x%08X (pattern %u, ends 0x%08X)%s", count, first,
                  destination, pattern, endFixup, ok ? "" : " - past the disc's end");
    NoteOnce(key, Cut(message, 159));
  }
  if (!ok) return WordReply(0);
  EeBus& bus = EeBus::Instance();
  bus.WriteBlock(destination, data.data(), data.size());
  // A nonzero address gets 16 zero bytes; 0 skips the step.
  for (uint32_t i = 0; endFixup != 0 && i < 16; ++i) bus.Write(endFixup + i, 0, 1);
  SetDriveDelay(data.size());
  return WordReply(1);
}

std::vector<uint8_t> ReadIntoIop(const std::vector<uint8_t>& request) {
  if (request.size() < kIopReadRequestBytes) return WordReply(0);
  const uint32_t first = RequestWord(request, 0);
  const uint32_t count = RequestWord(request, 4);
  // The size is a power of two, so the mask keeps just the offset in RAM: 0x80123456 becomes
  // 0x123456.
  const uint32_t address = RequestWord(request, 8) & (kIopRamBytes - 1);
  const uint32_t pattern = request.size() < 16 ? 0 : request[kPatternOffset];
  std::vector<uint8_t> data;
  const uint64_t bytes = uint64_t{count} * SectorBytes(pattern);
  // Tested in 64 bits before the disc is touched. One 2048-byte sector at 0x1FF800 ends exactly at
  // 0x200000 and fits; two do not.
  const bool ok = address + bytes <= kIopRamBytes && ReadFromDisc(first, count, pattern, data);
  const std::string key = "cd read iop " + std::to_string(first);
  if (ShouldNote(key)) {
    char message[160];
    std::snprintf(message, sizeof message, "CD: read %u sectors at %u into IOP memory at 0x%06X%s",
                  count, first, address, ok ? "" : " - failed");
    NoteOnce(key, message);
  }
  if (!ok) return WordReply(0);
  EeBus::Instance().WriteBlock(EeBus::kIopRamStart + address, data.data(), data.size());
  SetDriveDelay(data.size());
  return WordReply(1);
}

// Two decimal digits in one byte: 59 becomes 0x59. Holds for 0 to 99 only, hence the year % 100 in
// CdvdClockReply.
uint8_t Bcd(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

platform::CalendarTime UtcCalendarTime(int64_t epochSeconds) {
  namespace chrono = std::chrono;
  const chrono::sys_seconds moment{chrono::seconds(epochSeconds)};
  // floor rounds toward the past, so the time of day is not negative even for a moment before
  // 1970.
  const chrono::sys_days day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss<chrono::seconds> time{moment - day};
  platform::CalendarTime out;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  out.hour = static_cast<int>(time.hours().count());
  out.minute = static_cast<int>(time.minutes().count());
  out.second = static_cast<int>(time.seconds().count());
  return out;
}

}  // namespace

double ParseDiscSpeed(const char* text) {
  if (text == nullptr) return 1.0;
  const double speed = std::strtod(text, nullptr);
  // Text that is no number parses as 0 and so gives 1.0; "0.5" also gives 1.0, and "4" gives 4.0.
  // A NaN fails the comparison and falls to 1.0 too.
  return speed > 1.0 ? speed : 1.0;
}

double DiscSpeed() { return SpeedSlot(); }

// Keeps the same floor of 1.0, so DriveDelayNs does not divide by zero or stretch the delay.
void SetDiscSpeed(double speed) { SpeedSlot() = speed > 1.0 ? speed : 1.0; }

// A transfer rate plus a fixed start cost. For 2048 bytes the slow path gives 555555 + 2000000 =
// 2555555 ns, cut to 1277777 at speed 2; the fast one gives 4882 + 50000 = 54882 ns and ignores
// speed. Multiplying first keeps precision, and the product fits 64 bits up to about 18 GB.
uint64_t DriveDelayNs(uint64_t bytes, bool fastDisc, double speed) {
  if (fastDisc) return bytes * 1000000000ull / 419430400ull + 50000;
  const uint64_t slow = bytes * 1000000000ull / 3686400ull + 2000000;
  return static_cast<uint64_t>(static_cast<double>(slow) / speed);
}

std::vector<uint8_t> CdvdClockReply() {
  platform::CalendarTime time;
  // With a virtual clock the date follows guest time alone from a fixed start, so runs that reach
  // the same guest time report the same date. Otherwise it is the host's local time, or UTC when
  // that cannot be had.
  if (GuestClockIsVirtual()) {
    time = UtcCalendarTime(GuestClockNs() / 1000000000 + kVirtualEpochSeconds);
  } else if (!platform::LocalCalendarTime(platform::WallClockSeconds(), &time)) {
    time = UtcCalendarTime(platform::WallClockSeconds());
  }
  std::vector<uint8_t> reply = WordReply(1);
  // At the virtual start these bytes are 00 00 00 12 00 07 09 04 in hex, behind the word 1.
  const uint8_t fields[8] = {0, Bcd(time.second), Bcd(time.minute), Bcd(time.hour),
                             0, Bcd(time.day),    Bcd(time.month),  Bcd(time.year % 100)};
  reply.insert(reply.end(), fields, fields + 8);
  return reply;
}

std::vector<uint8_t> CdvdReady(uint32_t, const std::vector<uint8_t>&) {
  return WordReply(DiscImage::Instance().IsOpen() ? kReady : kNotReady);
}

std::vector<uint8_t> CdvdInit(uint32_t, const std::vector<uint8_t>&) { return WordReply(1); }

std::vector<uint8_t> CdvdNCommand(uint32_t procedure, const std::vector<uint8_t>& request) {
  switch (procedure) {
    case 1:
      return ReadIntoEe(request);
    case 13:
      return ReadIntoIop(request);
    case 14:
      return WordReply(2);
    default:
      NoteOnce("cd ncmd " + std::to_string(procedure),
               "CD: N-command " + std::to_string(procedure) + " (answered with zeros)");
      return {};
  }
}

std::vector<uint8_t> CdvdSCommand(uint32_t procedure, const std::vector<uint8_t>&) {
  switch (procedure) {
    case 1:
      return CdvdClockReply();
    case 3: {
      const DiscImage& disc = DiscImage::Instance();
      if (!disc.IsOpen()) return WordReply(0);
      // Exactly 360000 sectors still counts as a CD, and so does an image of any size whose data
      // offset is not 0.
      const bool dvd = disc.RawDataOffset() == 0 && disc.SectorCount() > kDvdSectorThreshold;
      return WordReply(dvd ? kDvdType : kCdType);
    }
    case 4:
      return WordReply(0);
    case 5:
      return WordsReply(1, 0);
    case 34:
      return WordReply(1);
    default:
      NoteOnce("cd scmd " + std::to_string(procedure),
               "CD: S-command " + std::to_string(procedure) + " (answered with zeros)");
      return {};
  }
}

std::vector<uint8_t> CdvdSearchFile(uint32_t, const std::vector<uint8_t>& request) {
  if (request.size() <= 291) {
    NoteOnce("cd search size", "CD: search request of " + std::to_string(request.size()) +
                                   " bytes, a layout the host does not know: answered not found");
    return WordReply(0);
  }
  // 292 to 295 bytes are the short layout, with the result address at 288; from 296 on, name and
  // address sit 4 bytes further. Each lower limit is just enough to hold the address word.
  const bool shortLayout = request.size() < 296;
  const std::string name = RequestString(request, shortLayout ? 32 : 36, kSearchNameLimit);
  const uint32_t result = RequestWord(request, shortLayout ? 288 : 292);
  DiscImage& disc = DiscImage::Instance();
  uint32_t sector = 0;
  uint32_t size = 0;
  const bool found = disc.IsOpen() && disc.FindFile(name, sector, size);
  NoteOnce("cd search " + name, "CD: search " + name + (found ? "" : " (not found)"));
  if (!found) return WordReply(0);
  EeBus& bus = EeBus::Instance();
  // Fills a 32-byte record: sector at 0, size at 4, 16 name bytes at 8, 8 zero bytes at 24. A
  // search that finds nothing leaves it unwritten.
  bus.Write(result, sector, 4);
  bus.Write(result + 4, size, 4);
  // Only the part after the last separator is stored: "\DIR\A.BIN;1" leaves "A.BIN;1" and nine
  // zeros. Longer names are cut at 16 bytes.
  const size_t cut = name.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  for (uint32_t i = 0; i < kSearchRecordName; ++i) {
    bus.Write(result + 8 + i, i < last.size() ? static_cast<uint8_t>(last[i]) : 0, 1);
  }
  for (uint32_t i = 0; i < 8; ++i) bus.Write(result + 24 + i, 0, 1);
  return WordReply(1);
}

}  // namespace ps2host::iop
