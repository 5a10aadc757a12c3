/*
 * Turns a module path, or an ELF image already in IOP memory, into a numbered record, and runs the
 * module's own code when the interpreter claims it. Loadfile picks a handler by procedure number;
 * both loading handlers take an id first, then either start the module through LoadModule or just
 * note it. The records sit in one function-local state shared by loading, searching and
 * LoadedModules, so a search finds earlier loads by their lower-cased names. Loads and searches
 * answer with two words: the id or a negative code, then the module's start result or 0.
 */
#include "iop_services/loadfile_service.h"

#include <span>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/notes.h"
#include "iop/hex_word.h"
#include "iop/interpreted_modules.h"
#include "iop/module_loader.h"
#include "iop_services/module_image.h"
#include "iop_services/request_words.h"

namespace ps2host::iop {
namespace {

constexpr size_t kPathRequestBytes = 260;
constexpr size_t kPathOffset = 8;
constexpr size_t kNameLimit = 252;
constexpr size_t kArgumentOffset = 260;
// Equals kIopRamBytes - 1, so a masked address lies inside IOP RAM and at least one byte is left
// after it: 0x80012340 becomes 0x12340.
constexpr uint32_t kIopAddressMask = 0x1FFFFF;
constexpr uint32_t kIopRamBytes = 0x200000;
constexpr uint32_t kSectorBytes = 2048;
constexpr int32_t kNotFound = -200;

struct LoadfileState {
  int32_t nextId = 1;
  std::vector<LoadfileRecord> modules;
};

LoadfileState& State() {
  static LoadfileState state;
  return state;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Ids count up and are not reused until the records are reset. Loading the same name twice appends
// a second record with its own id.
int32_t TakeId(const std::string& listName) {
  LoadfileState& state = State();
  const int32_t id = state.nextId++;
  state.modules.push_back({listName, id});
  return id;
}

// Also the answer to a request too short for its procedure. The game gets -1 as a result instead
// of an exception, and the note is keyed by procedure number.
std::vector<uint8_t> NotServed(uint32_t procedure) {
  NoteOnce("loadfile " + std::to_string(procedure),
           "IOP: loadfile procedure " + std::to_string(procedure) + " is not implemented (failed)");
  return WordsReply(static_cast<uint32_t>(-1), 0);
}

std::vector<uint8_t> Arguments(const std::vector<uint8_t>& request, int32_t length) {
  // The sign is tested first: a length of -5 would wrap the sum to 255 and pass the size test. A
  // length of 10 needs a request of 270 bytes; a shorter one yields no arguments rather than part
  // of them.
  if (length <= 0 || request.size() < kArgumentOffset + static_cast<uint64_t>(length)) return {};
  return {request.begin() + kArgumentOffset, request.begin() + kArgumentOffset + length};
}

int StartInterpreted(const std::string& name, const std::vector<uint8_t>& image,
                     const std::vector<uint8_t>& arguments) {
  int result = 0;
  if (!LoadModule(name, image, arguments, &result)) {
    throw Unimplemented("IOP: " + name + " is not a module the interpreter can load");
  }
  return result;
}

std::vector<uint8_t> ModuleFromDisc(const std::string& path) {
  DiscImage& disc = DiscImage::Instance();
  uint32_t sector = 0;
  uint32_t size = 0;
  if (!disc.IsOpen() || !disc.FindFile(AfterDevice(path), sector, size)) {
    throw Unimplemented("IOP: module " + path + " is to run, but is not on the disc");
  }
  // Rounded up because whole sectors are read: a 5000-byte file takes 3 sectors, 6144 bytes, and
  // the resize below trims the padding. The 64-bit sum keeps sizes near 4 GB from wrapping.
  const uint64_t sectors = (uint64_t{size} + kSectorBytes - 1) / kSectorBytes;
  std::vector<uint8_t> bytes(sectors * kSectorBytes, 0);
  // A failed read leaves zeros, which the loader refuses for want of an ELF signature.
  disc.ReadSectors(sector, static_cast<uint32_t>(sectors), bytes.data());
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> LoadByPath(const std::vector<uint8_t>& request) {
  if (request.size() < kPathRequestBytes) return NotServed(0);
  const std::string path = RequestString(request, kPathOffset, kNameLimit);
  // Recorded before the module is read or started, so its record already exists while its start
  // code runs.
  const int32_t id = TakeId(ListName(path));
  if (IsInterpreted(path)) {
    const std::vector<uint8_t> image = ModuleFromDisc(path);
    const auto arguments = Arguments(request, static_cast<int32_t>(RequestWord(request, 0)));
    const int result = StartInterpreted(path, image, arguments);
    return WordsReply(static_cast<uint32_t>(id), static_cast<uint32_t>(result));
  }
  NoteOnce("module " + path, "IOP: module " + path + " loaded as " + std::to_string(id) +
                                 " (its services are the host's)");
  return WordsReply(static_cast<uint32_t>(id), 0);
}

std::vector<uint8_t> LoadFromIopMemory(const std::vector<uint8_t>& request) {
  if (request.size() < 8) return NotServed(6);
  const uint32_t address = RequestWord(request, 0) & kIopAddressMask;
  const int32_t argumentLength = static_cast<int32_t>(RequestWord(request, 4));
  const uint8_t* memory = EeBus::Instance().IopRam();
  FoundModule found;
  // The span ends at the end of IOP RAM, so the offset checks in FindModuleImage are made against
  // real memory, wherever the image starts.
  if (!FindModuleImage(std::span<const uint8_t>(memory + address, kIopRamBytes - address),
                       &found)) {
    NoteOnce("module buffer " + std::to_string(address),
             "IOP: no module at IOP address " + HexWord(address) + " to load (failed)");
    return WordsReply(static_cast<uint32_t>(-1), 0);
  }
  // The name comes from the image, not from a path, so it is lower-cased without the cutting that
  // ListName does.
  const int32_t id = TakeId(LowerAscii(found.name));
  if (IsInterpreted(found.name)) {
    const int result =
        StartInterpreted(found.name, found.image, Arguments(request, argumentLength));
    return WordsReply(static_cast<uint32_t>(id), static_cast<uint32_t>(result));
  }
  NoteOnce("module " + found.name, "IOP: module " + found.name + " from IOP memory at " +
                                       HexWord(address) + " loaded as " + std::to_string(id) +
                                       " (its services are the host's)");
  return WordsReply(static_cast<uint32_t>(id), 0);
}

std::vector<uint8_t> SearchByName(const std::vector<uint8_t>& request) {
  if (request.size() <= 8) return NotServed(9);
  const std::string name = LowerAscii(RequestString(request, 8, kNameLimit));
  // Records are in load order, so the oldest of several with the same name answers.
  for (const LoadfileRecord& record : State().modules) {
    if (record.name == name) return WordsReply(static_cast<uint32_t>(record.id), 0);
  }
  NoteOnce("search " + name, "IOP: no module named " + name + " is loaded");
  return WordsReply(static_cast<uint32_t>(kNotFound), 0);
}

}  // namespace

LoadfileTag& TheLoadfileTag() {
  static LoadfileTag tag;
  return tag;
}

const std::vector<LoadfileRecord>& LoadedModules() { return State().modules; }

void ResetLoadfileRecords() { State() = LoadfileState{}; }

std::string ListName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  const size_t start = cut == std::string::npos ? 0 : cut + 1;
  // Searched from the start of the last component, so dots in folder names do not matter. With
  // neither mark the whole tail stays: "rom0:SIO2MAN" gives "sio2man".
  const size_t end = path.find_first_of(".;", start);
  return LowerAscii(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::vector<uint8_t> Loadfile(uint32_t procedure, const std::vector<uint8_t>& request) {
  switch (procedure) {
    case 0:
      return LoadByPath(request);
    case 6:
      return LoadFromIopMemory(request);
    case 9:
      return SearchByName(request);
    case 255: {
      // The reply is the four raw characters, not the two words of the other procedures.
      const auto& tag = TheLoadfileTag().bytes;
      return {tag.begin(), tag.end()};
    }
    default:
      return NotServed(procedure);
  }
}

}  // namespace ps2host::iop
