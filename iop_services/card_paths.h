#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ps2host::iop {

// The ending of the temporary a card write goes to before it replaces the file. Names with it
// are the host's own: listings, free space and path resolution never show them.
inline constexpr std::string_view kCardTemporarySuffix = ".ks2-partial~";

bool IsReservedCardName(std::string_view name);

// A card path resolved inside the card's folder: its components from the card's root and the
// host path they name.
struct ResolvedCardPath {
  std::vector<std::string> components;
  std::filesystem::path host;
};

// Resolves path (from the root when it begins with '/', else from currentDirectory): empty and
// "." components are skipped, ".." drops the last kept one. False when a ".." would leave the
// root, or a component could mean more than one name or a reserved one on any host ('\\', ':',
// the temporary's ending), so the folder stays usable by every build.
bool ResolveCardPath(const std::string& folder, const std::string& currentDirectory,
                     const std::string& path, ResolvedCardPath* resolved);

// The card directory the components name, in its normal form ("/" or "/A/B").
std::string CardDirectoryText(const std::vector<std::string>& components);

// "*" matches any run of bytes, "?" one byte, anything else itself; the whole name must match.
bool MatchCardPattern(std::string_view pattern, std::string_view name);

// A host path from UTF-8 text, and back.
std::filesystem::path HostPathFromUtf8(const std::string& text);
std::string Utf8FromHostPath(const std::filesystem::path& path);

}  // namespace ps2host::iop
