#include "updater/text_functions.h"

#include <cstring>

namespace ks2::updater {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void Sha256::Transform(const uint8_t* block) { ps2host::Sha256Block(words_, block); }

void Sha256::Update(const void* bytes, size_t count) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  bitLength_ += static_cast<uint64_t>(count) * 8;
  if (buffered_ > 0) {
    const size_t take = std::min<size_t>(count, 64 - buffered_);
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    count -= take;
    if (buffered_ < 64) return;
    Transform(buffer_);
    buffered_ = 0;
  }
  // Whole blocks straight from the input, without copying.
  for (; count >= 64; data += 64, count -= 64) Transform(data);
  std::memcpy(buffer_, data, count);
  buffered_ = count;
}

std::string Sha256::FinishHex() {
  const uint64_t bits = bitLength_;
  static const uint8_t kPad[64] = {0x80};
  const size_t padding = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  Update(kPad, padding);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(length, 8);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint32_t word : words_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xF]);
  }
  return hex;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string ToLower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string NormalizeVersion(const std::string& text) {
  std::string version = Trim(text);
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
  return version;
}

bool IsSafeArchivePath(const std::string& name) {
  // A control character has no place in a file name, and a line feed or carriage return would
  // split a line of the replacement's journal in two.
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) return true;
  if (trimmed[0] == '/' || trimmed[0] == '\\') return false;
  if (trimmed.size() >= 2 && trimmed[1] == ':') return false;
  size_t start = 0;
  for (size_t i = 0; i <= trimmed.size(); ++i) {
    if (i < trimmed.size() && trimmed[i] != '/' && trimmed[i] != '\\') continue;
    if (trimmed.compare(start, i - start, "..") == 0 && i - start == 2) return false;
    start = i + 1;
  }
  return true;
}

std::vector<std::string> SplitLines(const std::string& text, size_t maxLines) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < maxLines) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty()) {
      size_t marks = 0;
      while (marks < line.size() && line[marks] == '#') ++marks;
      line = Trim(line.substr(marks));
      if (!line.empty()) {
        if (line.size() >= 2 && (line[0] == '-' || line[0] == '*') && line[1] == ' ') {
          line = "\xE2\x80\xA2 " + Trim(line.substr(2));
        }
        lines.push_back(line);
      }
    }
    if (end == text.size()) break;
  }
  return lines;
}

}  // namespace ks2::updater
