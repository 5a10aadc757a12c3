// The parts of the crash handling that do not depend on the system; the handler itself is in
// the system's own folder.
#include "platform/crash_signals.h"

namespace ps2host::platform {

FixedText& FixedText::Add(const char* text) {
  while (*text != '\0' && length_ + 1 < sizeof buffer_) buffer_[length_++] = *text++;
  buffer_[length_] = '\0';
  return *this;
}

FixedText& FixedText::AddDecimal(uint64_t value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  return Add(text);
}

FixedText& FixedText::AddSigned(int64_t value) {
  if (value < 0) {
    Add("-");
    return AddDecimal(static_cast<uint64_t>(-(value + 1)) + 1);
  }
  return AddDecimal(static_cast<uint64_t>(value));
}

FixedText& FixedText::AddHex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[19] = "0x";
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = 0; i < count; ++i) text[2 + i] = digits[count - 1 - i];
  text[2 + count] = '\0';
  return Add(text);
}

}  // namespace ps2host::platform
