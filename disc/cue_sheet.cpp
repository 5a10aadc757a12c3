/*
 * Finds the track file that a cue sheet names. ReadCueTrackPath loads the sheet within a size
 * limit, CueFileName picks the name from the first FILE line, and CueTrackPath joins it to the
 * cue's folder. An empty string means at each stage that there is no usable name.
 */
#include "disc/cue_sheet.h"

#include <cstdint>
#include <vector>

#include "platform/bounded_file.h"

namespace ps2host {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Changes ASCII letters only, whatever the locale, so other bytes of a name or line stay as they
// are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

}  // namespace

std::string CueFileName(std::string_view cueText) {
  size_t start = 0;
  // The test includes start == size, which yields one last empty line. A CRLF pair also yields an
  // empty line, and both are skipped as too short.
  while (start <= cueText.size()) {
    size_t end = cueText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = cueText.size();
    std::string_view line = SkipBlanks(cueText.substr(start, end - start));
    start = end + 1;
    static constexpr std::string_view kKeyword = "FILE ";
    if (line.size() < kKeyword.size()) continue;
    bool isFile = true;
    for (size_t i = 0; i < kKeyword.size(); ++i) isFile = isFile && Upper(line[i]) == kKeyword[i];
    if (!isFile) continue;
    const std::string_view rest = SkipBlanks(line.substr(kKeyword.size()));
    if (!rest.empty() && rest[0] == '"') {
      const size_t close = rest.find('"', 1);
      // The name starts at index 1, so close - 1 is its length: in "a.bin" the closing quote is at
      // 6 and the name has 5 characters. Without a closing quote the rest of the line is taken.
      return std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
    }
    // An unquoted name ends at the first blank, which cuts off the file type after it.
    size_t nameEnd = 0;
    while (nameEnd < rest.size() && !IsBlank(rest[nameEnd])) ++nameEnd;
    return std::string(rest.substr(0, nameEnd));
  }
  return {};
}

std::string CueTrackPath(const std::string& cuePath, const std::string& fileName) {
  if (fileName.empty()) return {};
  // Whatever its form, the name is read from the cue's folder: a leading separator is dropped and
  // a drive prefix is only a folder name, so no name reaches outside that folder.
  // Lexical normalisation: "." parts vanish, ".." may only undo a part of the name itself.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= fileName.size()) {
    // Both separators split on every platform, so a name written with either one resolves alike.
    size_t end = fileName.find_first_of("/\\", start);
    if (end == std::string::npos) end = fileName.size();
    const std::string part = fileName.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // For a cue in games/, "sub/../b.bin" becomes games/b.bin, while "../b.bin" is refused.
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return {};
  const size_t slash = cuePath.find_last_of("/\\");
  std::string path = slash == std::string::npos ? std::string() : cuePath.substr(0, slash + 1);
  // The cue path's own separator joins the parts: D:\cd\a.cue with sub/t.bin gives
  // D:\cd\sub\t.bin.
  const char separator = slash == std::string::npos ? '/' : cuePath[slash];
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) path += separator;
    path += parts[i];
  }
  return path;
}

// refusal is written only when the read fails. A sheet that was read but gives no usable name also
// returns an empty string and leaves refusal untouched.
std::string ReadCueTrackPath(const std::string& cuePath, std::string* refusal) {
  std::vector<uint8_t> bytes;
  const platform::BoundedRead read = platform::ReadBoundedFile(cuePath, kMaxCueSheetBytes, &bytes);
  if (read != platform::BoundedRead::kRead) {
    if (refusal != nullptr) *refusal = platform::BoundedReadWords(read, kMaxCueSheetBytes);
    return {};
  }
  return CueTrackPath(cuePath, CueFileName(std::string_view(
                                   reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace ps2host
