/*
 * Finds the boot entry in the text of a disc's SYSTEM.CNF and shortens it to a name for display.
 * ParseBoot2 walks the lines and returns the first BOOT2 value; BootFileName takes such a value
 * and cuts it down further.
 */
#include "disc/system_cnf.h"

namespace ps2host {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string ParseBoot2(std::string_view text) {
  size_t start = 0;
  // The test includes text.size(), where substr still gives an empty line; start then becomes size
  // + 1 and the loop ends. A CR LF pair yields one empty line, skipped for want of '='.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only trailing blanks leave the key: an indented key is not BOOT2.
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
    std::string upper(key);
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (upper != "BOOT2") continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    const size_t colon = value.find(':');
    // "cdrom0:\GAME.ELF;1" becomes "\GAME.ELF;1" here, and BootFileName makes "GAME.ELF" of that.
    return std::string(colon == std::string_view::npos ? value : value.substr(colon + 1));
  }
  return {};
}

std::string BootFileName(std::string_view boot2) {
  std::string_view name = boot2.substr(0, boot2.find(';'));
  const size_t first = name.find_first_not_of("\\/");
  return std::string(first == std::string_view::npos ? std::string_view() : name.substr(first));
}

}  // namespace ps2host
