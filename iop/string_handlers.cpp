/*
 * Runs the sysclib character, memory and string calls directly on IOP RAM. The memory calls turn
 * guest addresses into checked host pointers, while the string calls work on host copies and turn
 * a position found there back into an address by adding it to a0. Results travel in v0. The only
 * state kept between calls is ctypeTable.
 */
#include "iop/string_handlers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iop/library_handlers.h"
#include "iop/stdio_handlers.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

// Bounds the read of a string that has no NUL.
constexpr uint32_t kStringLimit = 1048576;
constexpr uint32_t kNumberLimit = 256;
constexpr uint32_t kCtypeBytes = 256;

Outcome Result(Context& context, uint32_t value) {
  context.gpr[kV0] = value;
  return Outcome::kDone;
}

// The fault ends the run, so callers use the pointer without a null check. They deal with a length
// of 0 first, so an empty operation never faults on its address.
const uint8_t* SourceRange(Vm& vm, uint32_t address, uint32_t bytes) {
  const uint8_t* const at = vm.RamRange(address, bytes);
  if (at == nullptr) vm.ReadFault(address);
  return at;
}

uint8_t* DestinationRange(Vm& vm, uint32_t address, uint32_t bytes) {
  uint8_t* const at = vm.RamRange(address, bytes);
  if (at == nullptr) vm.WriteFault(address, 0);
  return at;
}

// The text and its NUL as one range in RAM.
void StoreString(Vm& vm, uint32_t address, const std::string& text) {
  const uint32_t bytes = static_cast<uint32_t>(text.size()) + 1;
  std::memcpy(DestinationRange(vm, address, bytes), text.c_str(), bytes);
}

std::string Read(const Vm& vm, uint32_t address) { return vm.ReadString(address, kStringLimit); }

// Sets one bit per class, and a character may be in several: 'A' gives 0x01 + 0x40 = 0x41, '7'
// gives 0x44, a space 0x88 and a tab 0x28. Codes from 128 up have no class.
uint8_t CtypeBits(int c) {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  uint8_t bits = 0;
  if (upper) bits |= 0x01;
  if (lower) bits |= 0x02;
  if (digit) bits |= 0x04;
  if ((c >= 9 && c <= 13) || c == ' ') bits |= 0x08;
  if (c >= 33 && c <= 126 && !upper && !lower && !digit) bits |= 0x10;
  if (c <= 31 || c == 127) bits |= 0x20;
  if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= 0x40;
  if (c == ' ') bits |= 0x80;
  return c < 128 ? bits : 0;
}

// The table is made once; a Vm other than the one it was made in (only tests have several)
// gets its own.
struct CtypeTable {
  const Vm* vm = nullptr;
  uint32_t address = 0;
};
CtypeTable ctypeTable;

// The result of a conversion and the number of characters it used. The default, 0 and 0, stands
// for "nothing converted" and puts the end pointer at the start of the text.
struct Converted {
  uint32_t value = 0;
  uint32_t consumed = 0;
};

// Base 0 lets the text choose: "0x1F" is 31 and "017" is 15. Other bases outside 2 to 36 never
// reach the host's conversion.
bool ValidBase(uint32_t base) { return base == 0 || (base >= 2 && base <= 36); }

// The host converts in 64 bits; the results are those of a 32-bit strtol.
Converted ToSigned(const std::string& text, uint32_t base) {
  if (!ValidBase(base)) return {};
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, static_cast<int>(base));
  // 3000000000 becomes 2147483647. A number too large even for 64 bits comes back as the 64-bit
  // limit and is clamped to the same end, so errno need not be checked.
  const long long held = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
  return {static_cast<uint32_t>(static_cast<int32_t>(held)),
          static_cast<uint32_t>(end - text.c_str())};
}

// A 32-bit strtoul negates the magnitude it read when there is a minus sign, and saturates
// only when the magnitude does not fit.
Converted ToUnsigned(const std::string& text, uint32_t base) {
  if (!ValidBase(base)) return {};
  char* end = nullptr;
  // A successful strtoull leaves errno alone, so without this an old ERANGE would pass for an
  // overflow here.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, static_cast<int>(base));
  const uint32_t consumed = static_cast<uint32_t>(end - text.c_str());
  if (errno == ERANGE) return {0xFFFFFFFFu, consumed};
  // These are the blanks strtoull itself skips, so the character found is the sign, if there is
  // one.
  const size_t sign = text.find_first_not_of(" \t\n\v\f\r");
  const bool negative = sign != std::string::npos && text[sign] == '-' && consumed != 0;
  // strtoull has already negated in 64 bits, which would make any small negative number look too
  // large. Undoing that gives the true magnitude: "-5" yields 5, which fits, and is then negated
  // in 32 bits to 0xFFFFFFFB.
  const unsigned long long magnitude = negative ? 0ull - value : value;
  if (magnitude > 0xFFFFFFFFull) return {0xFFFFFFFFu, consumed};
  const uint32_t narrow = static_cast<uint32_t>(magnitude);
  return {negative ? 0u - narrow : narrow, consumed};
}

Outcome StoreConversion(Vm& vm, Context& context, const Converted& result) {
  // A zero a1 means the caller wants no end pointer. Otherwise, for "42abc" at 0x1000, it receives
  // 0x1002.
  if (context.gpr[kA1] != 0) {
    vm.WriteWord(context.gpr[kA1], context.gpr[kA0] + result.consumed);
  }
  return Result(context, result.value);
}

}  // namespace

Outcome ToUpper(Vm&, Context& context) {
  // Only the low byte counts, and the answer is that byte, converted or not: 0x161 gives 0x41.
  const uint32_t c = context.gpr[kA0] & 0xFF;
  return Result(context, c >= 'a' && c <= 'z' ? c - 32 : c);
}

Outcome ToLower(Vm&, Context& context) {
  const uint32_t c = context.gpr[kA0] & 0xFF;
  return Result(context, c >= 'A' && c <= 'Z' ? c + 32 : c);
}

Outcome LookCtypeTable(Vm& vm, Context& context) {
  // The table is built on the first request. If the allocation fails the cache stays unset, so the
  // next call tries again.
  if (ctypeTable.vm != &vm || ctypeTable.address == 0) {
    const uint32_t address = vm.Allocate(kCtypeBytes);
    if (address == 0) return Result(context, 0);
    uint8_t* const table = DestinationRange(vm, address, kCtypeBytes);
    for (uint32_t c = 0; c < kCtypeBytes; ++c) table[c] = CtypeBits(static_cast<int>(c));
    ctypeTable = {&vm, address};
  }
  return Result(context, ctypeTable.address);
}

Outcome MemCmp(Vm& vm, Context& context) {
  const uint32_t n = context.gpr[kA2];
  if (n == 0) return Result(context, 0);
  const uint8_t* const a = SourceRange(vm, context.gpr[kA0], n);
  const uint8_t* const b = SourceRange(vm, context.gpr[kA1], n);
  // Only the sign of the answer has a meaning; a negative one travels as a word with bit 31 set.
  return Result(context, static_cast<uint32_t>(std::memcmp(a, b, n)));
}

Outcome MemCpy(Vm& vm, Context& context) {
  const uint32_t n = context.gpr[kA2];
  if (n != 0) {
    const uint8_t* const source = SourceRange(vm, context.gpr[kA1], n);
    // memmove keeps overlapping ranges correct, and imports 12 and 13 both rely on it. The source
    // was checked first, so nothing is written if either range is bad.
    std::memmove(DestinationRange(vm, context.gpr[kA0], n), source, n);
  }
  return Result(context, context.gpr[kA0]);
}

Outcome MemSet(Vm& vm, Context& context) {
  const uint32_t n = context.gpr[kA2];
  if (n != 0) std::memset(DestinationRange(vm, context.gpr[kA0], n), context.gpr[kA1] & 0xFF, n);
  return Result(context, context.gpr[kA0]);
}

// The source is a0 and the destination a1, the reverse of MemCpy.
Outcome BCopy(Vm& vm, Context& context) {
  const uint32_t n = context.gpr[kA2];
  if (n != 0) {
    const uint8_t* const source = SourceRange(vm, context.gpr[kA0], n);
    std::memmove(DestinationRange(vm, context.gpr[kA1], n), source, n);
  }
  return Result(context, 0);
}

Outcome BZero(Vm& vm, Context& context) {
  // The length is in a1 here, not in a2 as for MemSet.
  const uint32_t n = context.gpr[kA1];
  if (n != 0) std::memset(DestinationRange(vm, context.gpr[kA0], n), 0, n);
  return Result(context, 0);
}

Outcome StrCat(Vm& vm, Context& context) {
  // The joined text is built on the host and stored from the start of a0, so appending a string to
  // itself also ends properly.
  StoreString(vm, context.gpr[kA0], Read(vm, context.gpr[kA0]) + Read(vm, context.gpr[kA1]));
  return Result(context, context.gpr[kA0]);
}

Outcome StrChr(Vm& vm, Context& context) {
  const std::string s = Read(vm, context.gpr[kA0]);
  const char c = static_cast<char>(context.gpr[kA1] & 0xFF);
  // The host copy does not hold the NUL, so find would miss it. The terminator's address is
  // computed instead: for "abc" at 0x2000 it is 0x2003.
  if (c == '\0') return Result(context, context.gpr[kA0] + static_cast<uint32_t>(s.size()));
  const size_t at = s.find(c);
  return Result(context,
                at == std::string::npos ? 0 : context.gpr[kA0] + static_cast<uint32_t>(at));
}

Outcome StrCmp(Vm& vm, Context& context) {
  const std::string a = Read(vm, context.gpr[kA0]);
  const std::string b = Read(vm, context.gpr[kA1]);
  return Result(context, static_cast<uint32_t>(std::strcmp(a.c_str(), b.c_str())));
}

Outcome StrCpy(Vm& vm, Context& context) {
  StoreString(vm, context.gpr[kA0], Read(vm, context.gpr[kA1]));
  return Result(context, context.gpr[kA0]);
}

Outcome StrLen(Vm& vm, Context& context) {
  return Result(context, static_cast<uint32_t>(Read(vm, context.gpr[kA0]).size()));
}

Outcome StrNCmp(Vm& vm, Context& context) {
  const uint32_t n = context.gpr[kA2];
  if (n == 0) return Result(context, 0);
  // Reading stops after n characters, so fixed-size fields without a NUL compare correctly.
  const std::string a = vm.ReadString(context.gpr[kA0], n);
  const std::string b = vm.ReadString(context.gpr[kA1], n);
  return Result(context, static_cast<uint32_t>(std::strncmp(a.c_str(), b.c_str(), n)));
}

Outcome StrNCpy(Vm& vm, Context& context) {
  const uint32_t n = context.gpr[kA2];
  const std::string source = vm.ReadString(context.gpr[kA1], n);
  for (uint32_t i = 0; i < n; ++i) {
    // Exactly n bytes are written: "abc" with n = 8 is followed by five zeros, while "abcdef" with
    // n = 3 gets no NUL at all.
    const uint8_t byte = i < source.size() ? static_cast<uint8_t>(source[i]) : 0;
    vm.WriteByte(context.gpr[kA0] + i, byte);
  }
  return Result(context, context.gpr[kA0]);
}

Outcome StrRChr(Vm& vm, Context& context) {
  const std::string s = Read(vm, context.gpr[kA0]);
  const char c = static_cast<char>(context.gpr[kA1] & 0xFF);
  if (c == '\0') return Result(context, context.gpr[kA0] + static_cast<uint32_t>(s.size()));
  const size_t at = s.rfind(c);
  return Result(context,
                at == std::string::npos ? 0 : context.gpr[kA0] + static_cast<uint32_t>(at));
}

Outcome StrStr(Vm& vm, Context& context) {
  const std::string s = Read(vm, context.gpr[kA0]);
  const std::string sub = Read(vm, context.gpr[kA1]);
  // An empty search string is found at position 0, so the answer is a0 itself.
  const size_t at = s.find(sub);
  return Result(context,
                at == std::string::npos ? 0 : context.gpr[kA0] + static_cast<uint32_t>(at));
}

Outcome StrToL(Vm& vm, Context& context) {
  // Leading blanks count towards the 256 characters that are read.
  const std::string text = vm.ReadString(context.gpr[kA0], kNumberLimit);
  return StoreConversion(vm, context, ToSigned(text, context.gpr[kA2]));
}

Outcome StrToUL(Vm& vm, Context& context) {
  const std::string text = vm.ReadString(context.gpr[kA0], kNumberLimit);
  return StoreConversion(vm, context, ToUnsigned(text, context.gpr[kA2]));
}

// Compare numbers 11 and 15 share one handler, and 19 and 42 come from the stdio handlers, which
// leave these two for this table.
void AddSysclibHandlers(HandlerTable& table) {
  AddLibraryHandlers(
      table, "sysclib",
      {{6, ToUpper},  {7, ToLower},  {8, LookCtypeTable}, {11, MemCmp},  {12, MemCpy},
       {13, MemCpy},  {14, MemSet},  {15, MemCmp},        {16, BCopy},   {17, BZero},
       {19, Sprintf}, {20, StrCat},  {21, StrChr},        {22, StrCmp},  {23, StrCpy},
       {27, StrLen},  {29, StrNCmp}, {30, StrNCpy},       {32, StrRChr}, {34, StrStr},
       {36, StrToL},  {38, StrToUL}, {42, Vsprintf}});
}

}  // namespace ps2host::iop
