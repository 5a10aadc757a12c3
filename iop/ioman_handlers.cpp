/*
 * Serves guest file calls from the disc. IomanOpen puts an IomanFile under a free descriptor in
 * vm.openFiles, and the read, seek and ioctl calls look it up there through FindFile, so a number
 * that was not opened or is already closed answers kIomanBadDescriptor. Reads advance the record's
 * position and seeks replace it.
 */
#include "iop/ioman_handlers.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "guest/notes.h"
#include "iop/cdrom_device.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kPathLimit = 1024;
constexpr int32_t kFirstDescriptor = 2;
constexpr int32_t kLastDescriptor = 15;
constexpr uint32_t kIoctlClearWord = 1;

// Picks the lowest unused number, so closing 3 while 2 is open makes 3 the next one given. 0 can
// stand for a full table because numbering starts at 2.
int32_t FreeDescriptor(const Vm& vm) {
  for (int32_t fd = kFirstDescriptor; fd <= kLastDescriptor; ++fd) {
    if (vm.openFiles.count(fd) == 0) return fd;
  }
  return 0;
}

IomanFile* FindFile(Vm& vm, uint32_t descriptor) {
  const auto found = vm.openFiles.find(static_cast<int32_t>(descriptor));
  return found == vm.openFiles.end() ? nullptr : &found->second;
}

}  // namespace

Outcome IomanOpen(Vm& vm, Context& context) {
  const std::string path = vm.ReadString(context.gpr[kA0], kPathLimit);
  const int32_t fd = FreeDescriptor(vm);
  // Comes before the path tests, so with all descriptors taken even a bad path answers
  // kIomanNoDescriptor.
  if (fd == 0) return Answer(context, kIomanNoDescriptor);
  const std::string key = "ioman open " + path;
  const std::string message = "IOP ioman: open " + path;
  if (!IsCdromPath(path)) {
    NoteOnce(key, message + " (no such device: fails)");
    return Answer(context, kIomanNoDevice);
  }
  IomanFile file;
  if (!OpenCdromFile(path, &file)) {
    NoteOnce(key, message + " (not found)");
    return Answer(context, kIomanNotFound);
  }
  NoteOnce(key, message);
  vm.openFiles[fd] = file;
  return Answer(context, fd);
}

Outcome IomanClose(Vm& vm, Context& context) {
  const bool closed = vm.openFiles.erase(static_cast<int32_t>(context.gpr[kA0])) != 0;
  return Answer(context, closed ? 0 : kIomanBadDescriptor);
}

Outcome IomanRead(Vm& vm, Context& context) {
  IomanFile* const file = FindFile(vm, context.gpr[kA0]);
  if (file == nullptr) return Answer(context, kIomanBadDescriptor);
  const int32_t count = static_cast<int32_t>(context.gpr[kA2]);
  if (count < 0) return Answer(context, kIomanInvalid);
  // The min keeps the subtraction from wrapping should position ever exceed size.
  const uint32_t left = file->size - std::min(file->position, file->size);
  const uint32_t n = std::min(static_cast<uint32_t>(count), left);
  // Answers before the buffer is looked at, so a read at the end of the file gives 0 even with a
  // bad address.
  if (n == 0) return Answer(context, 0);
  uint8_t* const buffer = vm.RamRange(context.gpr[kA1], n);
  if (buffer == nullptr) return Answer(context, kIomanBadAddress);
  if (!ReadCdromFile(*file, n, buffer)) return Answer(context, kIomanIoError);
  // Moves only after a successful read, so a failed one can be repeated from the same place.
  file->position += n;
  return Answer(context, static_cast<int32_t>(n));
}

Outcome IomanLseek(Vm& vm, Context& context) {
  IomanFile* const file = FindFile(vm, context.gpr[kA0]);
  if (file == nullptr) return Answer(context, kIomanBadDescriptor);
  const uint32_t whence = context.gpr[kA2];
  if (whence > 2) return Answer(context, kIomanInvalid);
  // Sign-extended to 64 bits: 0xFFFFFFFC means 4 back, and adding it to the origin cannot
  // overflow.
  const int64_t offset = static_cast<int32_t>(context.gpr[kA1]);
  const int64_t origin = whence == 0 ? 0 : whence == 1 ? file->position : file->size;
  const int64_t target = origin + offset;
  if (target < 0) return Answer(context, kIomanInvalid);
  // A seek past the end stops at the end. With size 100 and whence 2, offset -4 gives 96 and
  // offset 10 gives 100.
  file->position = static_cast<uint32_t>(std::min<int64_t>(target, file->size));
  return Answer(context, static_cast<int32_t>(file->position));
}

Outcome IomanIoctl(Vm& vm, Context& context) {
  if (FindFile(vm, context.gpr[kA0]) == nullptr) return Answer(context, kIomanBadDescriptor);
  const uint32_t command = context.gpr[kA1];
  if (command == kIoctlClearWord) {
    if (context.gpr[kA2] != 0) vm.WriteWord(context.gpr[kA2], 0);
    return Answer(context, 0);
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", command);
  NoteOnce(std::string("ioman ioctl ") + hex,
           std::string("IOP ioman: ioctl ") + hex + " (not implemented: fails)");
  return Answer(context, kIomanIoError);
}

void AddIomanHandlers(HandlerTable& table) {
  AddLibraryHandlers(
      table, "ioman",
      {{4, IomanOpen}, {5, IomanClose}, {6, IomanRead}, {8, IomanLseek}, {9, IomanIoctl}});
}

}  // namespace ps2host::iop
