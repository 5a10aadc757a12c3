#include "launcher/texture_pack_scan.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

namespace ks2 {
namespace {

// From the name's last ".": a file named ".png" is a PNG here, where path::extension sees none.
bool IsPackImageName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  char lower[4];
  for (int i = 0; i < 4; ++i) {
    const char c = name[dot + i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string ending(lower, 4);
  return ending == ".png" || ending == ".dds";
}

// The file name as UTF-8, or empty for a name that has none (on Windows a name with a lone
// surrogate cannot be converted): such a name is passed over, the walk goes on.
std::string NameText(const std::filesystem::path& path) {
  try {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

PackScan ScanTexturePackFolder(const std::string& folder, const std::atomic<bool>& stop) {
  namespace fs = std::filesystem;
  PackScan found;
  std::error_code error;
  // The walk holds every level's path: a folder nested thousands deep costs memory by the square
  // of its depth, and what it cannot get ends the walk with what was counted. A folder name that
  // is no UTF-8 cannot become a Windows path: no folder then.
  try {
    const fs::path root(std::u8string(folder.begin(), folder.end()));
    if (folder.empty() || !fs::is_directory(fs::status(root, error))) return found;
    found.folderExists = true;
    fs::recursive_directory_iterator entries(root, fs::directory_options::skip_permission_denied,
                                             error);
    if (error) return found;
    bool toldDepth = false;
    for (const fs::recursive_directory_iterator end; entries != end; entries.increment(error)) {
      if (error || stop.load(std::memory_order_relaxed)) break;
      std::error_code typeError;
      if (entries.depth() >= kPackFolderDepth && entries->is_directory(typeError) &&
          !entries->is_symlink(typeError)) {
        entries.disable_recursion_pending();
        if (!toldDepth) {
          std::fprintf(
              stderr,
              "[launcher] texture pack: folders more than %d levels deep are not searched\n",
              kPackFolderDepth);
          toldDepth = true;
        }
        continue;
      }
      if (!IsPackImageName(NameText(entries->path()))) continue;
      // Through links: a link to a file counts as that file; a dangling or looping one is no file.
      // The walk's own type is used where it has one, so a plain file costs no status call.
      std::error_code statusError;
      if (!entries->is_regular_file(statusError) || statusError) continue;
      ++found.imageCount;
      if (found.imageCount >= kMostPackImages) break;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "[launcher] texture pack: the search stopped (%s)\n", failure.what());
  }
  return found;
}

}  // namespace ks2
