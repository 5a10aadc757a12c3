#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ps2host {

// The text of "pc_settings.ini": "key=value" lines; '#' in the first column starts a comment;
// a UTF-8 byte-order mark on the first line is ignored; later lines win over earlier ones.
std::map<std::string, std::string> ParseSettingsText(std::string_view text);

// The file's text for these values, header line first, keys in byte order, '\n' line ends. A
// key that begins with '#' is written after one space so that it is read back as a key.
std::string FormatSettingsText(const std::map<std::string, std::string>& values);

// Text without spaces, tabs, CR and LF at both ends.
std::string TrimSettingsText(std::string_view text);

// True when a key or value can be written without adding lines or keys to the file: no CR or LF,
// and for a key no '='.
bool IsStorableSettingKey(std::string_view key);
bool IsStorableSettingValue(std::string_view value);

}  // namespace ps2host
