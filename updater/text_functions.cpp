/*
 * Text helpers for versions, archive paths and release notes, all free of shared state. Most build
 * on Trim, and NoteLinesToShow shortens what SplitLines returns.
 */
#include "updater/text_functions.h"

#include <cstring>

namespace ks2::updater {
namespace {

// Compares bytes directly, so the locale has no say and no byte of a longer UTF-8 character counts
// as space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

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
  // Drops one letter only: "v1.2" gives "1.2", "vv1" gives "v1".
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
  // An empty name passes; CheckPackage refuses it itself.
  if (trimmed.empty()) return true;
  if (trimmed[0] == '/' || trimmed[0] == '\\') return false;
  if (trimmed.size() >= 2 && trimmed[1] == ':') return false;
  size_t start = 0;
  // Runs one step past the end so that the last part is tested too. "a/../b" is refused at its
  // second slash, where the part is ".."; "a/..b" passes.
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
      // Marks go first, so "## - Fix" becomes "- Fix" and then a bullet line. Only lines kept
      // count towards maxLines.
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

std::vector<std::string> NoteLinesToShow(const std::string& text, size_t maxLines,
                                         size_t maxLineBytes) {
  std::vector<std::string> lines = SplitLines(text, maxLines);
  for (std::string& line : lines) {
    if (line.size() <= maxLineBytes) continue;
    // Steps back from a continuation byte: "caféx" with a limit of 4 would split the é, so "caf"
    // remains.
    size_t cut = maxLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return lines;
}

}  // namespace ks2::updater
