#include "iop/printf_formatter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kFormatLimit = 4096;
constexpr uint32_t kStringArgumentLimit = 400;
constexpr size_t kRenderBytes = 512;
// Nothing wider than the render buffer can show: a larger field only makes the host formatter
// pad (or fail, past INT_MAX) for output that is cut anyway.
constexpr uint64_t kLargestField = kRenderBytes - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsFlag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }
bool IsLengthModifier(char c) { return c != '\0' && std::strchr("hlLqjzt", c) != nullptr; }

// Decimal digits as a number held at kLargestField.
uint64_t FieldValue(const std::string& digits) {
  uint64_t value = 0;
  for (const char c : digits) value = std::min<uint64_t>(value * 10 + (c - '0'), kLargestField);
  return value;
}

// The width as the guest wrote it ('*' value and digits run together): a leading '-' is the
// left-justify flag, leading zeros the zero-pad flag, and the rest is held to the buffer.
std::string HostWidth(const std::string& width) {
  if (width.empty()) return "";
  size_t at = 0;
  std::string text;
  if (width[at] == '-') {
    text += '-';
    ++at;
  }
  if (at < width.size() && width[at] == '0') text += '0';
  while (at < width.size() && width[at] == '0') ++at;
  if (at < width.size()) text += std::to_string(FieldValue(width.substr(at)));
  return text;
}

// A negative '*' precision means no precision at all, as in C.
std::string HostPrecision(bool present, const std::string& precision) {
  if (!present) return "";
  if (!precision.empty() && precision[0] == '-') return "";
  return "." + std::to_string(FieldValue(precision));
}

template <typename Value>
void Render(std::string& out, const std::string& format, Value value) {
  char buffer[kRenderBytes];
  buffer[0] = '\0';
  const int length = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  if (length < 0) return;
  out.append(buffer, strnlen(buffer, sizeof buffer - 1));
}

}  // namespace

std::string Format(Vm& vm, unsigned formatAddress, const ArgumentSource& next) {
  const std::string format = vm.ReadString(formatAddress, kFormatLimit);
  const size_t end = format.size();
  std::string out;
  size_t i = 0;
  while (i < end) {
    const char c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    std::string flags;
    std::string width;
    std::string precision;
    bool hasPrecision = false;
    for (; i < end; ++i) {
      if (IsFlag(format[i])) {
        flags.push_back(format[i]);
        continue;
      }
      if (format[i] == '*') {
        width = std::to_string(static_cast<int32_t>(next()));
        ++i;
      }
      break;
    }
    while (i < end && IsDigit(format[i])) width.push_back(format[i++]);
    if (i < end && format[i] == '.') {
      hasPrecision = true;
      ++i;
      if (i < end && format[i] == '*') {
        precision = std::to_string(static_cast<int32_t>(next()));
        ++i;
      }
      while (i < end && IsDigit(format[i])) precision.push_back(format[i++]);
    }
    while (i < end && IsLengthModifier(format[i])) ++i;
    if (i >= end) return out;
    const char conversion = format[i++];
    const std::string field =
        "%" + flags + HostWidth(width) + HostPrecision(hasPrecision, precision);
    const std::string hostFormat = field + conversion;
    switch (conversion) {
      case '%':
        out.push_back('%');
        break;
      case 'd':
      case 'i':
        Render(out, field + "d", static_cast<int>(static_cast<int32_t>(next())));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        Render(out, hostFormat, static_cast<unsigned>(next()));
        break;
      case 'c':
        Render(out, hostFormat, static_cast<int>(next() & 0xFF));
        break;
      case 'p':
        Render(out, "0x%08X", static_cast<unsigned>(next()));
        break;
      case 's': {
        const std::string text = vm.ReadString(next(), kStringArgumentLimit);
        Render(out, hostFormat, text.c_str());
        break;
      }
      default:
        // Not rendered and no argument taken, so the conversions after it keep theirs.
        out.push_back('%');
        out.push_back(conversion);
        break;
    }
  }
  return out;
}

}  // namespace ps2host::iop
