// Scripted input from the command line and input recordings. Every number saturates instead of
// overflowing: the texts come from the user and from files.
#include "iop_services/input_script.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "platform/bounded_file.h"

namespace ps2host {
namespace {

constexpr uint64_t kMaxFrame = std::numeric_limits<uint64_t>::max();
// Hours of play at a line a frame; anything larger is no recording.
constexpr uint64_t kMaxRecordingBytes = uint64_t{256} << 20;

struct NamedCode {
  const char* name;
  uint32_t code;
};

constexpr NamedCode kPadButtons[] = {
    {"select", 0},    {"l3", 1},        {"r3", 2},        {"start", 3},    {"up", 4},
    {"right", 5},     {"down", 6},      {"left", 7},      {"l2", 8},       {"r2", 9},
    {"l1", 10},       {"r1", 11},       {"triangle", 12}, {"circle", 13},  {"cross", 14},
    {"square", 15},   {"rs_right", 16}, {"rs_left", 17},  {"rs_down", 18}, {"rs_up", 19},
    {"ls_right", 20}, {"ls_left", 21},  {"ls_down", 22},  {"ls_up", 23},
};

constexpr NamedCode kKeyNames[] = {
    {"backspace", 8}, {"tab", 9},     {"enter", 13},  {"escape", 27}, {"space", 32},
    {"left", 37},     {"up", 38},     {"right", 39},  {"down", 40},   {"lshift", 160},
    {"rshift", 161},  {"lctrl", 162}, {"rctrl", 163},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t SaturatingAppend(uint64_t value, uint64_t base, uint64_t digit) {
  if (value > (kMaxFrame - digit) / base) return kMaxFrame;
  return value * base + digit;
}

// Decimal digits from position; the position moves past them.
bool ReadDigits(std::string_view text, size_t* position, uint64_t* value) {
  const size_t start = *position;
  uint64_t number = 0;
  while (*position < text.size() && IsDigit(text[*position])) {
    number = SaturatingAppend(number, 10, static_cast<uint64_t>(text[(*position)++] - '0'));
  }
  *value = number;
  return *position > start;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A float as "%f" reads it, taken by strtof from a bounded copy of the text.
bool ReadFloat(std::string_view text, size_t* position, float* value) {
  size_t i = *position;
  while (i < text.size() && IsBlank(text[i])) ++i;
  const size_t length = std::min<size_t>(text.size() - i, 63);
  char copy[64];
  std::memcpy(copy, text.data() + i, length);
  copy[length] = '\0';
  char* end = nullptr;
  const float number = std::strtof(copy, &end);
  if (end == copy) return false;
  *value = number;
  *position = i + static_cast<size_t>(end - copy);
  return true;
}

// One hexadecimal field as strtoul reads it: blanks, an optional sign, an optional 0x prefix,
// digits as far as they go. Only the low 8 bits are kept, so the value wraps rather than clamps.
bool ReadHexField(std::string_view text, size_t* position, uint8_t* byte) {
  size_t i = *position;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  const size_t start = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
    if (value > (kMaxFrame >> 4)) overflow = true;
    value = value << 4 | static_cast<uint64_t>(HexDigit(text[i]));
  }
  if (i == start) return false;
  // strtoul gives ULONG_MAX on overflow, and negates what it read after a '-'.
  if (overflow) value = kMaxFrame;
  if (negative) value = ~value + 1;
  *byte = static_cast<uint8_t>(value);
  *position = i;
  return true;
}

// One recording line: a decimal frame (0 when absent) and 18 hexadecimal bytes.
bool ReadRecordingLine(std::string_view line, RecordedPadEntry* entry) {
  size_t position = 0;
  while (position < line.size() && IsBlank(line[position])) ++position;
  if (position < line.size() && line[position] == '+') ++position;
  uint64_t frame = 0;
  ReadDigits(line, &position, &frame);
  entry->frame = frame;
  for (uint8_t& byte : entry->report.bytes) {
    if (!ReadHexField(line, &position, &byte)) return false;
  }
  return true;
}

}  // namespace

std::FILE*& InputRecordingFile = ThePadInputScripts().recordingOutput;

bool ReadSaturatedDecimal(std::string_view text, uint64_t* value) {
  size_t position = 0;
  return ReadDigits(text, &position, value) && position == text.size();
}

std::vector<MouseScriptEntry>& TheMouseScript() {
  static std::vector<MouseScriptEntry> entries;
  return entries;
}

bool ParsePadButton(const std::string& button, uint64_t firstFrame, uint64_t lastFrame,
                    uint8_t value) {
  std::string name = button;
  uint32_t controller = 0;
  const size_t colon = button.find(':');
  if (button.size() >= 3 && button.compare(0, 3, "pad") == 0 && colon != std::string::npos) {
    size_t position = 3;
    uint64_t number = 0;
    ReadDigits(button, &position, &number);
    if (number < 1 || number > 65535) return false;
    controller = static_cast<uint32_t>(number);
    name = button.substr(colon + 1);
  }
  for (const NamedCode& entry : kPadButtons) {
    if (name != entry.name) continue;
    if (entry.code >= 16 && controller != 0) return false;
    ThePadInputScripts().presses.push_back(
        {entry.code, firstFrame, lastFrame, std::clamp<uint8_t>(value, 1, 255), controller});
    return true;
  }
  return false;
}

bool ParseKeyName(const std::string& key, uint64_t firstFrame, uint64_t lastFrame) {
  uint64_t code = 0;
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    code = static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(key[0])));
  } else if (key.size() >= 3 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
    for (size_t i = 2; i < key.size() && HexDigit(key[i]) >= 0; ++i) {
      code = SaturatingAppend(code, 16, static_cast<uint64_t>(HexDigit(key[i])));
    }
  } else {
    for (const NamedCode& entry : kKeyNames) {
      if (key == entry.name) code = entry.code;
    }
  }
  if (code < 1 || code > 254) return false;
  ThePadInputScripts().keys.push_back({static_cast<uint32_t>(code), firstFrame, lastFrame});
  return true;
}

// "%llu:%f,%f,%1[LRUD]": the frame, the place, and an optional comma with one event letter.
bool ParseMouseOption(const std::string& text) {
  const std::string_view view(text);
  size_t position = 0;
  while (position < view.size() && IsBlank(view[position])) ++position;
  if (position < view.size() && view[position] == '+') ++position;
  MouseScriptEntry entry;
  if (!ReadDigits(view, &position, &entry.frame)) return false;
  if (position >= view.size() || view[position++] != ':') return false;
  if (!ReadFloat(view, &position, &entry.x)) return false;
  if (position >= view.size() || view[position++] != ',') return false;
  if (!ReadFloat(view, &position, &entry.y)) return false;
  if (position + 1 < view.size() && view[position] == ',' &&
      std::strchr("LRUD", view[position + 1]) != nullptr) {
    entry.event = static_cast<uint8_t>(view[position + 1]);
  }
  std::vector<MouseScriptEntry>& entries = TheMouseScript();
  entries.push_back(entry);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const MouseScriptEntry& a, const MouseScriptEntry& b) { return a.frame < b.frame; });
  return true;
}

bool ScriptedMouse(ps2gpu::MouseState* out) {
  const std::vector<MouseScriptEntry>& entries = TheMouseScript();
  if (entries.empty()) return false;
  *out = ps2gpu::MouseState{};
  for (const MouseScriptEntry& entry : entries) {
    if (entry.frame > PadFrameCounter) break;
    out->valid = true;
    out->x = entry.x;
    out->y = entry.y;
    if (entry.frame != PadFrameCounter) continue;
    out->moved = true;
    if (entry.event == 'L') out->held |= 1, out->pressed |= 1;
    if (entry.event == 'R') out->held |= 4, out->pressed |= 4;
    if (entry.event == 'U') out->wheel += 1.0f;
    if (entry.event == 'D') out->wheel -= 1.0f;
  }
  return true;
}

bool ReadInputRecordingText(std::string_view text) {
  PadInputScripts& scripts = ThePadInputScripts();
  // Lines are read in pieces of at most 255 characters; a longer line's rest is a line of its own.
  // A NUL ends a piece's text, as it would a C string.
  constexpr size_t kPiece = 255;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t length = std::min(end == std::string_view::npos ? text.size() : end + 1, kPiece);
    std::string_view piece = text.substr(0, length);
    text.remove_prefix(length);
    piece = piece.substr(0, std::min(piece.size(), piece.find('\0')));
    RecordedPadEntry entry;
    if (ReadRecordingLine(piece, &entry)) scripts.recorded.push_back(entry);
  }
  scripts.recordingLoaded = true;
  return !scripts.recorded.empty();
}

bool ReadInputRecording(std::FILE* file) {
  std::string text;
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  return ReadInputRecordingText(text);
}

bool LoadInputRecording(const std::string& path) {
  // Read before the run starts, so only a regular file of a bounded size: a FIFO would block it
  // and a device would never end.
  std::vector<uint8_t> bytes;
  if (platform::ReadBoundedFile(path, kMaxRecordingBytes, &bytes) != platform::BoundedRead::kRead) {
    return false;
  }
  return ReadInputRecordingText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ps2host
