// The memory card as a host folder. Sizes, dates and free space come from the folder each time
// they are asked for; host errors reach the game only as the card's own results, never as an
// exception (only the error-code forms of std::filesystem are used).
#include "iop_services/memory_card.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include "guest/ee_bus.h"
#include "guest/notes.h"
#include "iop_services/card_paths.h"
#include "iop_services/host_servers.h"
#include "iop_services/request_words.h"
#include "platform/durable_file.h"
#include "platform/local_time.h"

namespace ps2host::iop {
namespace {

namespace fs = std::filesystem;

// Not a failure: GetInfo returns it the first time it finds the card, and 0 after that.
constexpr int32_t kNewCard = -1;
constexpr int32_t kNoEntry = -4;
constexpr int32_t kHostFailure = -5;
constexpr int32_t kNoDescriptor = -7;
constexpr int32_t kNoCard = -10;
// Descriptors run from 0 to 31.
constexpr int32_t kDescriptors = 32;
// The path follows five words (0 to 4), so Word(5) and Path() start at the same byte; the
// procedure decides which of them is meant.
constexpr size_t kPathOffset = 20;
constexpr size_t kInlineDataOffset = 32;
constexpr uint32_t kFlagDirectory = 0x40;
constexpr uint32_t kFlagCreate = 0x200;
constexpr uint32_t kFlagTruncate = 0x400;
constexpr uint32_t kCardType = 2;
constexpr uint32_t kEntryBytes = 64;
constexpr uint16_t kDirectoryAttributes = 0x8427;
constexpr uint16_t kFileAttributes = 0x8417;
// The name field is the last 32 bytes of a 64-byte entry; stopping at 31 leaves a zero to end the
// name.
constexpr size_t kEntryNameLimit = 31;
// No card file can be larger than the card; a write that would make one fails before any buffer
// of the guest's size is made.
constexpr uint64_t kCardBytes = uint64_t{kCardKilobytes} * 1024;
// Bounds the buffer of a read, whatever length the guest asks for.
constexpr size_t kPieceBytes = 64 * 1024;

// Holds a reference to the request bytes, so it must not outlive them. Word counts in 4-byte
// units: Word(7) is at byte 28.
struct Request {
  const std::vector<uint8_t>& bytes;
  uint32_t Word(size_t n) const { return RequestWord(bytes, 4 * n); }
  std::string Path() const { return RequestString(bytes, kPathOffset, bytes.size()); }
};

bool HasCard(uint32_t port, uint32_t slot) {
  return !TheMemoryCard().folder.empty() && port == 0 && slot == 0;
}

bool Resolve(const std::string& path, ResolvedCardPath* resolved) {
  const MemoryCard& card = TheMemoryCard();
  return ResolveCardPath(card.folder, card.currentDirectory, path, resolved);
}

// Whether the host path reaches through a link anywhere below the card's folder (the folder
// itself may be one: the player chose where the card lives). The card is what lies in its folder;
// a link there would carry a save's write onto any file the link names.
bool ThroughLink(const fs::path& host) {
  fs::path folder = HostPathFromUtf8(TheMemoryCard().folder).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "memcard/" names "memcard"
  const fs::path below = host.lexically_normal().lexically_relative(folder);
  // A path that is not below the folder is treated like a link, so callers refuse it as well.
  if (below.empty() || *below.begin() == "..") return true;
  fs::path at = folder;
  // Checked from the top down, since a link in a middle folder would redirect everything beneath
  // it. symlink_status looks at the link itself, not at its target.
  for (const fs::path& part : below) {
    at /= part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    if (fs::is_symlink(status)) return true;
    // Nothing can exist below a missing part, so there are no more links to find and a new file
    // may be made there.
    if (!fs::exists(status)) return false;
  }
  return false;
}

bool RefusedLink(const std::string& path, const fs::path& host) {
  if (!ThroughLink(host)) return false;
  NoteOnce("mc link " + path,
           "MC: " + path + " is a link on the host, which the card does not follow (failed)");
  return true;
}

void WriteGuestWord(uint32_t address, uint32_t value) {
  EeBus::Instance().Write(address, value, 4);
}

// Guest bytes one at a time through the bus, as the card's module reads them.
void ReadGuestBytes(uint32_t address, uint32_t length, std::vector<uint8_t>& out) {
  EeBus& bus = EeBus::Instance();
  for (uint32_t i = 0; i < length; ++i) {
    out.push_back(static_cast<uint8_t>(bus.Read(address + i, 1)));
  }
}

// Sums the files in whole kilobytes, each rounded up: 1 byte counts as 1 and 1025 bytes as 2.
// Folders add nothing themselves, and a file whose size cannot be read is left out.
uint64_t UsedKilobytes(const fs::path& folder) {
  std::error_code error;
  uint64_t used = 0;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied,
                                        error);
  // A folder that cannot be walked any further counts what was seen up to there.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (IsReservedCardName(Utf8FromHostPath(walk->path().filename()))) continue;
    // Kept apart from the loop's error code, so one unreadable entry is skipped instead of ending
    // the walk.
    std::error_code entryError;
    if (!walk->is_regular_file(entryError)) continue;
    const uint64_t size = walk->file_size(entryError);
    if (!entryError) used += (size + 1023) / 1024;
  }
  return used;
}

platform::CalendarTime NowLocal() {
  platform::CalendarTime time;
  platform::LocalCalendarTime(platform::WallClockSeconds(), &time);
  return time;
}

// The card's date record of a host file: its last-write time in local time, else now.
void DateRecord(const fs::path& path, uint8_t* out) {
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(path, error);
  platform::CalendarTime time;
  bool ok = false;
  if (!error) {
    // The epoch of the file clock depends on the library, so the time is moved to the system clock
    // before seconds are taken from it.
    const auto system = std::chrono::file_clock::to_sys(written);
    const int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
    ok = platform::LocalCalendarTime(seconds, &time);
  }
  if (!ok) time = NowLocal();
  out[0] = 0;
  out[1] = static_cast<uint8_t>(time.second);
  out[2] = static_cast<uint8_t>(time.minute);
  out[3] = static_cast<uint8_t>(time.hour);
  out[4] = static_cast<uint8_t>(time.day);
  out[5] = static_cast<uint8_t>(time.month);
  // The year is stored low byte first: 2024 is 0x7E8, stored as E8 07.
  out[6] = static_cast<uint8_t>(time.year & 0xFF);
  out[7] = static_cast<uint8_t>((time.year >> 8) & 0xFF);
}

// Builds the 64 bytes the guest receives: two dates at 0 and 8, the size at 16, attributes at 20
// and the name from 32. Bytes not written stay zero.
std::vector<uint8_t> EntryRecord(const CardListingEntry& entry) {
  std::vector<uint8_t> record(kEntryBytes, 0);
  DateRecord(entry.hostPath, record.data());
  // Both date fields carry the host file's last-write time.
  std::copy_n(record.begin(), 8, record.begin() + 8);
  std::error_code error;
  const bool directory =
      entry.name == "." || entry.name == ".." || fs::is_directory(entry.hostPath, error);
  uint32_t size = 0;
  if (!directory) {
    const uint64_t bytes = fs::file_size(entry.hostPath, error);
    size = error ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  }
  // Low byte first: a size of 0x1234 is stored as 34 12 00 00.
  for (int i = 0; i < 4; ++i) record[16 + i] = static_cast<uint8_t>(size >> (8 * i));
  const uint16_t attributes = directory ? kDirectoryAttributes : kFileAttributes;
  record[20] = static_cast<uint8_t>(attributes);
  record[21] = static_cast<uint8_t>(attributes >> 8);
  const size_t nameBytes = std::min(entry.name.size(), kEntryNameLimit);
  std::copy_n(entry.name.begin(), nameBytes, record.begin() + 32);
  return record;
}

// Word 7 is the guest address for the results; with 0 there, the card's state is told by the
// return value alone.
int32_t GetInfo(const Request& request) {
  MemoryCard& card = TheMemoryCard();
  const uint32_t result = request.Word(7);
  if (!HasCard(request.Word(1), request.Word(2))) {
    if (result != 0) {
      WriteGuestWord(result, 0);
      WriteGuestWord(result + 4, 0);
      WriteGuestWord(result + 144, 0);
    }
    return kNoCard;
  }
  const fs::path folder = HostPathFromUtf8(card.folder);
  std::error_code error;
  // A configured folder that does not exist yet becomes an empty card.
  fs::create_directories(folder, error);
  if (result != 0) {
    const uint64_t used = UsedKilobytes(folder);
    WriteGuestWord(result, kCardType);
    // Clamped at 0, as a host folder can hold more than the card: the unsigned difference would
    // wrap to a huge free space. With 1500 used, 6500 is reported.
    WriteGuestWord(result + 4,
                   used >= kCardKilobytes ? 0 : static_cast<uint32_t>(kCardKilobytes - used));
    WriteGuestWord(result + 144, 1);
  }
  // Reached only with a card present, so calls made without one do not use up the single kNewCard
  // answer.
  const bool first = !card.infoGiven;
  card.infoGiven = true;
  return first ? kNewCard : 0;
}

// Creates or empties a file; the durable replace keeps a crash from leaving half of an old one.
bool MakeEmptyFile(const fs::path& path) {
  std::error_code error;
  // Missing parent folders are made first, so a file can be created in a folder that does not
  // exist yet.
  fs::create_directories(path.parent_path(), error);
  return platform::ReplaceFileDurably(Utf8FromHostPath(path), {}, std::string(kCardTemporarySuffix),
                                      nullptr);
}

int32_t Open(const Request& request) {
  if (!HasCard(request.Word(0), request.Word(1))) return kNoCard;
  const std::string path = request.Path();
  const uint32_t flags = request.Word(2);
  ResolvedCardPath resolved;
  if (!Resolve(path, &resolved) || RefusedLink(path, resolved.host)) return kHostFailure;
  std::error_code error;
  // With this flag the call makes a directory and returns 0 as a plain success, not as a
  // descriptor; nothing enters openFiles. A name already taken gives kNoEntry.
  if ((flags & kFlagDirectory) != 0) {
    if (fs::exists(resolved.host, error)) return kNoEntry;
    fs::create_directories(resolved.host, error);
    if (error) return kHostFailure;
    NoteOnce("mc mkdir " + path, "MC: made the directory " + path);
    return 0;
  }
  const bool isFile = fs::is_regular_file(resolved.host, error);
  if (!isFile && (flags & kFlagCreate) == 0) return kNoEntry;
  // A missing file is created and an existing one is emptied only on kFlagTruncate; otherwise its
  // content is left alone.
  if ((!isFile || (flags & kFlagTruncate) != 0) && !MakeEmptyFile(resolved.host)) {
    return kHostFailure;
  }
  MemoryCard& card = TheMemoryCard();
  // The lowest free number is taken: with 0 and 1 open, closing 0 makes the next open return 0
  // again.
  int32_t descriptor = 0;
  while (card.openFiles.count(descriptor) != 0) ++descriptor;
  if (descriptor >= kDescriptors) return kNoDescriptor;
  card.openFiles[descriptor] = OpenCardFile{resolved.host, 0};
  NoteOnce("mc open " + path, "MC: opened " + path);
  return descriptor;
}

// The pointer goes into the map and stays valid while other files are opened or closed, but not
// after its own descriptor is erased.
OpenCardFile* FindOpen(uint32_t descriptor) {
  auto& files = TheMemoryCard().openFiles;
  const auto found = files.find(static_cast<int32_t>(descriptor));
  return found == files.end() ? nullptr : &found->second;
}

int32_t Seek(const Request& request) {
  OpenCardFile* file = FindOpen(request.Word(0));
  if (file == nullptr) return kNoEntry;
  // Read as signed, so 0xFFFFFFF0 moves back 16 bytes.
  const int64_t offset = static_cast<int32_t>(request.Word(4));
  const uint32_t origin = request.Word(5);
  int64_t base = 0;
  // Origin 1 counts from the current position, 0 from the start, and any other value from the
  // file's present end.
  if (origin == 1) {
    base = file->position;
  } else if (origin != 0) {
    std::error_code error;
    const uint64_t size = fs::file_size(file->hostPath, error);
    base = error ? -1 : static_cast<int64_t>(size);
  }
  // A target before the start becomes 0: position 100 with offset -300 gives 0. A target past the
  // end is kept, and a later write fills the gap.
  file->position = static_cast<uint32_t>(std::max<int64_t>(0, base + offset));
  return static_cast<int32_t>(file->position);
}

int32_t Read(const Request& request) {
  OpenCardFile* file = FindOpen(request.Word(0));
  if (file == nullptr) return kNoEntry;
  const uint32_t length = request.Word(3);
  const uint32_t buffer = request.Word(6);
  const uint32_t tail = request.Word(7);
  uint32_t count = 0;
  std::ifstream in(file->hostPath, std::ios::binary);
  // A host file that cannot be opened gives a read of 0 bytes rather than an error code.
  if (in && in.seekg(file->position)) {
    std::vector<char> piece(std::min<size_t>(length, kPieceBytes));
    // Copies in pieces until the length or the file runs out: 150000 bytes go as 65536, 65536 and
    // 18928.
    while (count < length && in) {
      const size_t want = std::min<size_t>(length - count, piece.size());
      in.read(piece.data(), static_cast<std::streamsize>(want));
      // A read that meets the end of the file fails the stream but still delivers bytes; gcount
      // tells how many, and the loop then stops.
      const auto got = static_cast<uint32_t>(in.gcount());
      if (got == 0) break;
      EeBus::Instance().WriteBlock(buffer + count, piece.data(), got);
      count += got;
    }
  }
  // Clears 16 guest bytes at the address in word 7, even when nothing was read; address 0 skips
  // it.
  for (uint32_t i = 0; tail != 0 && i < 16; ++i) EeBus::Instance().Write(tail + i, 0, 1);
  // Moves by what was delivered, not by what was asked for.
  file->position += count;
  return static_cast<int32_t>(count);
}

// The data comes in two parts, joined in this order: bytes carried in the request from offset 32,
// then guestLength bytes from guest memory. The result counts both.
int32_t Write(const Request& request) {
  OpenCardFile* file = FindOpen(request.Word(0));
  if (file == nullptr) return kNoEntry;
  const uint32_t guestLength = request.Word(3);
  const uint32_t inlineLength = request.Word(5);
  const uint32_t buffer = request.Word(6);
  const size_t inlineAvailable =
      request.bytes.size() > kInlineDataOffset ? request.bytes.size() - kInlineDataOffset : 0;
  // Limited to what the request really holds: a 40-byte request supplies 8 inline bytes even if
  // word 5 says 16.
  const size_t inlineBytes = std::min<size_t>(inlineLength, inlineAvailable);
  const uint64_t length = uint64_t{inlineBytes} + guestLength;
  const std::string name = Utf8FromHostPath(file->hostPath.filename());
  // The file may have been swapped for a link since it was opened.
  if (RefusedLink(name, file->hostPath)) return kHostFailure;
  // Tested before guest memory is read, in 64 bits so that the sum cannot wrap. The limit is
  // 8192000 bytes: 20 bytes at position 8191990 are refused.
  if (uint64_t{file->position} + length > kCardBytes) {
    NoteOnce("mc write large " + name,
             "MC: a write to " + name + " would not fit on the card (failed)");
    return kHostFailure;
  }
  std::vector<uint8_t> data;
  if (inlineBytes != 0) {
    data.assign(request.bytes.begin() + kInlineDataOffset,
                request.bytes.begin() + kInlineDataOffset + inlineBytes);
  }
  ReadGuestBytes(buffer, guestLength, data);

  // The file's new content replaces the old in one step: a crash or a full disk keeps the old.
  std::error_code error;
  std::string content;
  const uint64_t oldSize = fs::file_size(file->hostPath, error);
  // If the size cannot be read, as when the file was removed while open, the content starts empty
  // and the replace below writes the file anew.
  if (!error) {
    // The file may have grown on the host, so its size is checked before a buffer of that size is
    // made.
    if (oldSize > kCardBytes) return kHostFailure;
    std::ifstream in(file->hostPath, std::ios::binary);
    content.resize(oldSize);
    if (!in.read(content.data(), static_cast<std::streamsize>(oldSize))) return kHostFailure;
  }
  const uint64_t end = uint64_t{file->position} + data.size();
  // Only ever grows the content, so bytes after a short write survive. Writing 4 bytes at position
  // 20 of a 10-byte file gives 24 bytes, with 10 to 19 zero.
  if (content.size() < end) content.resize(end, '\0');
  std::copy(data.begin(), data.end(), content.begin() + file->position);
  if (!platform::ReplaceFileDurably(Utf8FromHostPath(file->hostPath), content,
                                    std::string(kCardTemporarySuffix), nullptr)) {
    return kHostFailure;
  }
  // Set after the replace has succeeded, so a failed write leaves the position where it was.
  file->position = static_cast<uint32_t>(end);
  NoteOnce("mc write " + name, "MC: wrote " + name);
  return static_cast<int32_t>(data.size());
}

int32_t ChangeDirectory(const Request& request) {
  if (!HasCard(request.Word(0), request.Word(1))) return kNoCard;
  MemoryCard& card = TheMemoryCard();
  // The old directory is handed out, zero-terminated, before the new one is tried, so the guest
  // receives it even when the change fails. Address 0 means it is not wanted.
  if (const uint32_t old = request.Word(4); old != 0) {
    EeBus& bus = EeBus::Instance();
    for (size_t i = 0; i < card.currentDirectory.size(); ++i) {
      bus.Write(old + static_cast<uint32_t>(i), static_cast<uint8_t>(card.currentDirectory[i]), 1);
    }
    bus.Write(old + static_cast<uint32_t>(card.currentDirectory.size()), 0, 1);
  }
  ResolvedCardPath resolved;
  std::error_code error;
  if (!Resolve(request.Path(), &resolved) || !fs::is_directory(resolved.host, error)) {
    return kNoEntry;
  }
  // Stored from the resolved components rather than the text the game sent, which keeps it in
  // normal form.
  card.currentDirectory = CardDirectoryText(resolved.components);
  return 0;
}

int32_t StartListing(const std::string& pattern) {
  MemoryCard& card = TheMemoryCard();
  // The previous listing is dropped first, so a start that fails leaves nothing to continue with.
  card.listing.clear();
  card.listingCursor = 0;
  const size_t slash = pattern.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  ResolvedCardPath resolved;
  std::error_code error;
  if (!Resolve(directory.empty() ? "." : directory, &resolved) ||
      !fs::is_directory(resolved.host, error)) {
    return kNoEntry;
  }
  // The dot entries appear only when the pattern names a directory other than "/", and they too
  // must match the pattern.
  if (!directory.empty() && directory != "/") {
    for (const char* dots : {".", ".."}) {
      if (MatchCardPattern(namePattern, dots)) card.listing.push_back({resolved.host, dots});
    }
  }
  fs::directory_iterator walk(resolved.host, error);
  // Collects paths and names only; EntryRecord looks up size and date when an entry is handed out.
  // Files added later wait for the next listing.
  for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
    const std::string name = Utf8FromHostPath(walk->path().filename());
    if (IsReservedCardName(name) || !MatchCardPattern(namePattern, name)) continue;
    card.listing.push_back({walk->path(), name});
  }
  return 0;
}

int32_t ListDirectory(const Request& request) {
  if (!HasCard(request.Word(0), request.Word(1))) return kNoCard;
  // Word 2 of 0 starts a new listing; any other value continues the last one from its cursor. With
  // 5 matches and a maximum of 2, successive calls return 2, 2, 1 and 0.
  if (request.Word(2) == 0) {
    if (const int32_t failed = StartListing(request.Path()); failed != 0) return failed;
  }
  MemoryCard& card = TheMemoryCard();
  const uint32_t maximum = request.Word(3);
  const uint32_t table = request.Word(4);
  uint32_t written = 0;
  while (card.listingCursor < card.listing.size() && written < maximum) {
    const std::vector<uint8_t> record = EntryRecord(card.listing[card.listingCursor]);
    EeBus::Instance().WriteBlock(table + kEntryBytes * written, record.data(), record.size());
    ++card.listingCursor;
    ++written;
  }
  return static_cast<int32_t>(written);
}

int32_t Delete(const Request& request) {
  if (!HasCard(request.Word(0), request.Word(1))) return kNoCard;
  ResolvedCardPath resolved;
  std::error_code error;
  // symlink_status finds a link even when its target is gone, and the remove below then deletes
  // the link, not the file it names.
  if (!Resolve(request.Path(), &resolved) ||
      !fs::exists(fs::symlink_status(resolved.host, error))) {
    return kNoEntry;
  }
  // A card's top holds only folders: a plain host file at that name is none of the card's.
  if (resolved.components.size() == 1 &&
      !fs::is_directory(fs::symlink_status(resolved.host, error))) {
    return kNoEntry;
  }
  // Removes a file or an empty directory; a directory with content raises an error and gives
  // kHostFailure.
  fs::remove(resolved.host, error);
  return error ? kHostFailure : 0;
}

std::vector<uint8_t> Serve(uint32_t procedure, const Request& request) {
  switch (procedure) {
    case 1:
      return WordReply(static_cast<uint32_t>(GetInfo(request)));
    case 2:
      return WordReply(static_cast<uint32_t>(Open(request)));
    case 3:
      // There is nothing to flush, as each successful write has already replaced the host file.
      // Closing a descriptor that is not open also returns 0.
      TheMemoryCard().openFiles.erase(static_cast<int32_t>(request.Word(0)));
      return WordReply(0);
    case 4:
      return WordReply(static_cast<uint32_t>(Seek(request)));
    case 5:
      return WordReply(static_cast<uint32_t>(Read(request)));
    case 6:
      return WordReply(static_cast<uint32_t>(Write(request)));
    // These procedures report success without doing anything.
    case 10:
    case 14:
    case 16:
    case 20:
      return WordReply(0);
    case 12:
      return WordReply(static_cast<uint32_t>(ChangeDirectory(request)));
    case 13:
      return WordReply(static_cast<uint32_t>(ListDirectory(request)));
    case 15:
      return WordReply(static_cast<uint32_t>(Delete(request)));
    case 21:
      return WordReply(1);
    // The one reply of three words: the result 0, then two fixed values.
    case 254: {
      std::vector<uint8_t> reply = WordReply(0);
      AppendWord(reply, 0x20A);
      AppendWord(reply, 0x20E);
      return reply;
    }
    default: {
      char message[96];
      std::snprintf(message, sizeof message,
                    "MC: mcserv procedure 0x%X is not implemented (failed)", procedure);
      NoteOnce("mcserv " + std::to_string(procedure), message);
      return WordReply(static_cast<uint32_t>(kHostFailure));
    }
  }
}

}  // namespace

MemoryCard& TheMemoryCard() {
  static MemoryCard card;
  return card;
}

// Changes the folder alone: open files, the current directory, the listing and infoGiven carry
// over.
void SetMemoryCardFolder(const std::string& folder) { TheMemoryCard().folder = folder; }

std::vector<uint8_t> Mcserv(uint32_t procedure, const std::vector<uint8_t>& request) {
  const Request fields{request};
  std::vector<uint8_t> reply = Serve(procedure, fields);
  // Logged after serving, so that the line can show the result, which is the first word of the
  // reply. The variable is looked up on every call.
  if (std::getenv("PS2HOST_MC_LOG") != nullptr) {
    std::fprintf(stderr, "[mc] procedure 0x%X: %08X %08X %08X %08X \"%s\" -> %d\n", procedure,
                 fields.Word(0), fields.Word(1), fields.Word(2), fields.Word(3),
                 fields.Path().c_str(),
                 reply.size() >= 4 ? static_cast<int32_t>(RequestWord(reply, 0)) : 0);
  }
  return reply;
}

}  // namespace ps2host::iop
