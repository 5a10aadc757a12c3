/*
 * Turns guest card paths into host paths below the card's folder, and matches names against
 * wildcard patterns. ResolveCardPath works on text alone: it splits and normalises the components
 * first, then checks each again as a host path while joining, and does not ask the disk whether
 * anything exists.
 */
#include "iop_services/card_paths.h"

namespace ps2host::iop {

bool IsReservedCardName(std::string_view name) {
  return name.size() >= kCardTemporarySuffix.size() &&
         name.substr(name.size() - kCardTemporarySuffix.size()) == kCardTemporarySuffix;
}

std::filesystem::path HostPathFromUtf8(const std::string& text) {
  // The char8_t string tells the path type that the bytes are UTF-8; a plain string would be read
  // in the host's own narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromHostPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool ResolveCardPath(const std::string& folder, const std::string& currentDirectory,
                     const std::string& path, ResolvedCardPath* resolved) {
  const std::string full = !path.empty() && path[0] == '/' ? path : currentDirectory + "/" + path;
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string component = full.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // "/A/../.." is refused here: the first ".." drops A and the second finds nothing left.
      if (kept.empty()) return false;
      kept.pop_back();
      continue;
    }
    if (component.find_first_of("\\:") != std::string::npos || IsReservedCardName(component)) {
      return false;
    }
    kept.push_back(component);
  }
  std::filesystem::path host = HostPathFromUtf8(folder);
  for (const std::string& component : kept) {
    const std::filesystem::path name = HostPathFromUtf8(component);
    // One plain name: no root, no drive, nothing the host would split further.
    if (name.has_root_path() || name.filename() != name) return false;
    host /= name;
  }
  // Written only on success, so a refused path leaves *resolved as it was.
  resolved->components = std::move(kept);
  resolved->host = std::move(host);
  return true;
}

std::string CardDirectoryText(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string text;
  for (const std::string& component : components) text += "/" + component;
  return text;
}

bool MatchCardPattern(std::string_view pattern, std::string_view name) {
  // Greedy with one backtrack point: the last '*' seen.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (star != std::string_view::npos) {
      // Let the star swallow one more byte and retry: with "*ab" on "aab" the second 'a' fails
      // against 'b', so n goes back to 1 and the rest matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ps2host::iop
