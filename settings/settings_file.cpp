/*
 * Converts between the settings file's text and a map. Non-empty keys and values that are trimmed
 * and pass the two storable checks come back unchanged when formatted text is parsed; formatting
 * itself checks nothing, so the checks belong before it.
 */
#include "settings/settings_file.h"

namespace ps2host {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kHeader = "# The PC port's settings (PC SETTINGS in the main menu).";

}  // namespace

std::string TrimSettingsText(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhiteSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::map<std::string, std::string> ParseSettingsText(std::string_view text) {
  std::map<std::string, std::string> values;
  bool firstLine = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Dropped before the key is cut out; otherwise a first key would begin with these three bytes
    // and a lookup would miss it.
    if (firstLine && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    firstLine = false;
    // Tested before trimming, so " #a=1" is no comment and gives the key "#a"; the indent in
    // FormatSettingsText relies on this.
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits, so "a=b=c" gives "a" the value "b=c"; a value may hold '=', a key may
    // not.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = TrimSettingsText(line.substr(0, equals));
    if (key.empty()) continue;
    values[std::move(key)] = TrimSettingsText(line.substr(equals + 1));
  }
  return values;
}

std::string FormatSettingsText(const std::map<std::string, std::string>& values) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [key, value] : values) {
    // A key that begins with '#' would read back as a comment; the indent keeps it a key.
    if (!key.empty() && key[0] == '#') text += ' ';
    text += key;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

bool IsStorableSettingValue(std::string_view value) {
  return value.find_first_of("\r\n") == std::string_view::npos;
}

bool IsStorableSettingKey(std::string_view key) {
  return key.find_first_of("\r\n=") == std::string_view::npos;
}

}  // namespace ps2host
