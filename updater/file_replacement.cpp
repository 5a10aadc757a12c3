#include "updater/file_replacement.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/bounded_file.h"
#include "platform/durable_file.h"
#include "platform/opened_folder.h"
#include "updater/text_functions.h"

namespace ks2::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReplacing = "replacing";
constexpr const char* kDone = "done";
// The journal lists one line per file of an update: far below this.
constexpr uint64_t kMaxMarkerBytes = uint64_t{16} << 20;

using ps2host::platform::OpenedFolder;

int failAtStep = 0;
int stepCount = 0;
std::function<void(const std::string&, ReplacementPoint)> pointHook;

void AtPoint(const std::string& relative, ReplacementPoint point) {
  if (pointHook) pointHook(relative, point);
}

// A file operation of the replacement; the test seam can make the k-th one fail.
bool Step(bool ok) {
  ++stepCount;
  return failAtStep == stepCount ? false : ok;
}

struct PlannedFile {
  fs::path source;
  std::string relative;  // '/' between parts
  bool existed = false;
};

// What the player owns in the install folder, by its first part: settings, the memory cards,
// captures, crash reports, the texture pack and the pipeline cache files. An update never lays a
// file over them (nor over their temporaries, "<name>.tmp" and the like).
constexpr const char* kPlayerData[] = {
    "pc_settings.ini",   "memcard",
    "captures",          "crash reports",
    "texture pack",      "gpu_pipeline_cache.bin",
    "gpu_pipelines.txt", "gpu_pipelines_baked.txt",
};

std::string FirstPart(const std::string& relative) {
  return relative.substr(0, relative.find('/'));
}

bool NamedAs(const std::string& first, const char* name) {
  const std::string text(name);
  return first == text || first.rfind(text + ".", 0) == 0;
}

bool IsPlayerData(const std::string& relative) {
  const std::string first = FirstPart(relative);
  return std::any_of(std::begin(kPlayerData), std::end(kPlayerData),
                     [&first](const char* name) { return NamedAs(first, name); });
}

// The updater's own names: its journal (and the journal's temporary) and its stage folders.
bool IsUpdaterName(const std::string& relative) {
  const std::string first = FirstPart(relative);
  return relative == kReplacementMarker || relative == std::string(kReplacementMarker) + ".tmp" ||
         first == "update" || first == ".update-stage";
}

// A relative path that may be joined to the install folder: not empty, not absolute, no ".."
// or empty part, no control character (a line feed would split a journal line in two).
bool IsSafeRelative(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.back() == '/') return false;
  if (relative.find("//") != std::string::npos) return false;
  return IsSafeArchivePath(relative);
}

// The first folder between install and the file (exclusive of install) that is a link or not a
// folder at all; empty when every existing parent is a plain folder. Laying a file down through a
// link would write wherever the link leads.
fs::path BadParent(const fs::path& install, const std::string& relative) {
  fs::path at = install;
  const fs::path parts = fs::path(relative).parent_path();
  for (const fs::path& part : parts) {
    at /= part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    if (!fs::exists(status)) return {};
    if (fs::is_symlink(status) || !fs::is_directory(status)) return at;
  }
  return {};
}

fs::path Aside(const fs::path& target) { return fs::path(target.string() + ".old"); }
std::string AsideName(const std::string& name) { return name + ".old"; }
std::string IncomingName(const std::string& name) { return name + ".new"; }

std::vector<std::string> Parts(const std::string& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : fs::path(relative)) parts.push_back(part.string());
  return parts;
}

// Runs act on the folder holding relative's last part and that part's name. The folder is opened
// part by part from the opened install folder, never through a link, so a folder swapped for a
// link after any check still leads nowhere outside. False (with *reason) when a part cannot be
// opened as a folder; missing folders are made when create is set.
bool InFolderOf(const OpenedFolder& install, const std::string& relative, bool create,
                std::string* reason,
                const std::function<bool(const OpenedFolder&, const std::string&)>& act) {
  const std::vector<std::string> parts = Parts(relative);
  if (parts.empty()) return false;
  OpenedFolder current;
  const OpenedFolder* at = &install;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    OpenedFolder next;
    if (!at->OpenFolder(parts[i], create, &next, reason)) return false;
    current = std::move(next);
    at = &current;
  }
  return act(*at, parts.back());
}

std::string MarkerText(const char* state, const std::vector<PlannedFile>& plan) {
  std::string text = std::string(state) + "\n";
  for (const PlannedFile& file : plan)
    text += (file.existed ? "old " : "new ") + file.relative + "\n";
  return text;
}

bool WriteMarker(const fs::path& install, const char* state, const std::vector<PlannedFile>& plan,
                 std::string* reason) {
  return Step(ps2host::platform::ReplaceFileDurably((install / kReplacementMarker).string(),
                                                    MarkerText(state, plan), ".tmp", reason));
}

// Puts every planned file back as it was: the ".old" copy over the target, a file new to the
// folder removed, a half-written incoming file dropped. Safe to run again after any stop. Only
// checked relative paths reach here, and none is followed through a link.
void PutBack(const fs::path& install, const std::vector<std::pair<bool, std::string>>& entries) {
  OpenedFolder installFolder;
  if (!installFolder.Open(install, nullptr)) return;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!IsSafeRelative(it->second)) continue;
    const bool existed = it->first;
    InFolderOf(installFolder, it->second, false, nullptr,
               [existed](const OpenedFolder& folder, const std::string& name) {
                 folder.Remove(IncomingName(name), nullptr);
                 folder.Remove(IncomingName(name) + ".tmp", nullptr);
                 if (!existed) return folder.Remove(name, nullptr);
                 if (folder.KindOf(AsideName(name)) == OpenedFolder::Kind::kMissing) return true;
                 return folder.Rename(AsideName(name), name, true, nullptr);
               });
  }
}

// The journal's lines. One that names no path inside the folder (absolute, with a ".." part, or
// damaged) is reported and left out: the journal is a file in the folder, and whoever can write
// there must not be able to make the next start remove or rename anything else.
std::vector<std::pair<bool, std::string>> ReadMarker(const fs::path& install, std::string* state) {
  std::vector<std::pair<bool, std::string>> entries;
  // Read with a bound, never blocking: a FIFO or a device at the journal's name must neither hang
  // the start nor be read without end.
  std::vector<uint8_t> bytes;
  const fs::path marker = install / kReplacementMarker;
  const ps2host::platform::BoundedRead read =
      ps2host::platform::ReadBoundedFile(marker.string(), kMaxMarkerBytes, &bytes);
  if (read != ps2host::platform::BoundedRead::kRead) {
    if (read != ps2host::platform::BoundedRead::kCannotOpen) {
      std::fprintf(stderr, "[update] %s: not read (%s)\n", marker.string().c_str(),
                   ps2host::platform::BoundedReadWords(read, kMaxMarkerBytes).c_str());
    }
    return entries;
  }
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(in, *state)) return entries;
  while (std::getline(in, line)) {
    const bool old = line.compare(0, 4, "old ") == 0;
    if (line.size() < 5 || (!old && line.compare(0, 4, "new ") != 0) ||
        !IsSafeRelative(line.substr(4))) {
      std::fprintf(stderr,
                   "[update] %s: refused the line \"%s\", which names no file in the folder\n",
                   kReplacementMarker, line.c_str());
      continue;
    }
    entries.emplace_back(old, line.substr(4));
  }
  return entries;
}

std::string Message(MessageStyle style, const std::string& what) {
  if (style == MessageStyle::kFragment) return what;
  std::string sentence = what;
  sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + ".";
}

}  // namespace

void FailReplacementAtStep(int step) { failAtStep = step; }

void SetReplacementPointHook(
    std::function<void(const std::string& relative, ReplacementPoint point)> hook) {
  pointHook = std::move(hook);
}

bool ReplaceFiles(const fs::path& root, const fs::path& install, const std::string& executable,
                  MessageStyle style, std::string* error) {
  stepCount = 0;
  std::error_code code;
  FinishReplacement(install, {});
  std::vector<PlannedFile> plan;
  std::string refusal;
  for (fs::recursive_directory_iterator it(root, code), end; it != end; it.increment(code)) {
    if (code) break;
    if (!it->is_regular_file(code) || fs::is_symlink(it->symlink_status(code))) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (!IsSafeRelative(relative)) {
      refusal = "the update holds an unsafe name: " + relative;
      break;
    }
    if (IsUpdaterName(relative)) {
      refusal = "the update holds " + relative + ", a name the updater keeps for itself";
      break;
    }
    if (IsPlayerData(relative)) {
      std::fprintf(stderr, "[update] kept the player's %s: the update's copy is not laid down\n",
                   relative.c_str());
      continue;
    }
    const fs::path target = install / relative;
    if (const fs::path parent = BadParent(install, relative); !parent.empty()) {
      refusal = "could not write " + target.string() + " (" + parent.string() +
                " is a link or a file, not a folder)";
      break;
    }
    const fs::file_status status = fs::symlink_status(target, code);
    if (fs::is_directory(status)) {
      refusal = "could not write " + target.string() + " (a folder is in its place)";
      break;
    }
    plan.push_back({it->path(), relative, fs::exists(status)});
  }
  if (code) {
    *error = Message(style, "could not read the unpacked update (" + code.message() + ")");
    return false;
  }
  if (!refusal.empty()) {
    *error = Message(style, refusal);
    return false;
  }
  OpenedFolder installFolder;
  std::string reason;
  if (!installFolder.Open(install, &reason)) {
    *error = Message(style, "could not write into " + install.string() + " (" + reason + ")");
    return false;
  }
  // A stale aside copy must never be mistaken for this replacement's own.
  for (const PlannedFile& file : plan) {
    if (!file.existed) continue;
    InFolderOf(installFolder, file.relative, false, nullptr,
               [](const OpenedFolder& folder, const std::string& name) {
                 return folder.Remove(AsideName(name), nullptr);
               });
  }
  // The program goes in last, so a folder that has it new has everything new.
  std::stable_partition(plan.begin(), plan.end(),
                        [&executable](const PlannedFile& f) { return f.relative != executable; });
  if (!WriteMarker(install, kReplacing, plan, &reason)) {
    *error = Message(
        style, "could not write " + (install / kReplacementMarker).string() + " (" + reason + ")");
    return false;
  }
  std::vector<std::pair<bool, std::string>> done;
  auto fail = [&](const std::string& what) {
    PutBack(install, done);
    std::error_code ignored;
    fs::remove(install / kReplacementMarker, ignored);
    *error = Message(style, what);
    return false;
  };
  for (const PlannedFile& file : plan) {
    const fs::path target = install / file.relative;
    std::string failure;
    // Every step happens in the folder opened here, part by part without following a link: a
    // folder on the way swapped for a link after this point changes nothing outside the install.
    const bool ok = InFolderOf(
        installFolder, file.relative, true, &reason,
        [&](const OpenedFolder& folder, const std::string& name) {
          AtPoint(file.relative, ReplacementPoint::kFolderOpened);
          done.emplace_back(file.existed, file.relative);
          if (!Step(folder.CopyFileIn(file.source, IncomingName(name), ".tmp", &reason))) {
            failure = "could not write " + target.string() + " (" + reason + ")";
            return false;
          }
          AtPoint(file.relative, ReplacementPoint::kCopiedIn);
          // The aside name was cleared above and the target moved aside: neither rename may
          // replace anything, and one that would is a change made by someone else meanwhile.
          if (file.existed && !Step(folder.Rename(name, AsideName(name), false, &reason))) {
            failure = "could not move " + target.string() + " aside (" + reason + ")";
            return false;
          }
          if (!Step(folder.Rename(IncomingName(name), name, false, &reason))) {
            failure = "could not write " + target.string() + " (" + reason + ")";
            return false;
          }
          return true;
        });
    if (!ok) {
      if (!failure.empty()) return fail(failure);
      return fail("could not write " + target.string() + " (" + reason + ")");
    }
  }
  if (!WriteMarker(install, kDone, plan, &reason)) {
    return fail("could not write " + (install / kReplacementMarker).string() + " (" + reason + ")");
  }
  return true;
}

void FinishReplacement(const fs::path& install,
                       const std::function<void(const fs::path&)>& removed) {
  std::error_code error;
  std::string state;
  const auto entries = ReadMarker(install, &state);
  if (state == kReplacing) {
    PutBack(install, entries);
  } else if (state == kDone) {
    bool left = false;
    OpenedFolder installFolder;
    if (!installFolder.Open(install, nullptr)) return;
    for (const auto& [existed, relative] : entries) {
      if (!existed) continue;
      const fs::path aside = Aside(install / relative);
      InFolderOf(installFolder, relative, false, nullptr,
                 [&](const OpenedFolder& folder, const std::string& name) {
                   if (folder.KindOf(AsideName(name)) == OpenedFolder::Kind::kMissing) return true;
                   if (folder.Remove(AsideName(name), nullptr) && removed) removed(aside);
                   // A copy that cannot go yet (a program still running from it) is tried again
                   // next start.
                   left = left || folder.KindOf(AsideName(name)) != OpenedFolder::Kind::kMissing;
                   return true;
                 });
    }
    if (left) return;
  }
  fs::remove(install / kReplacementMarker, error);
  fs::remove(install / (std::string(kReplacementMarker) + ".tmp"), error);
  // Nothing else named "*.old" is touched: such a file may be the player's own.
}

}  // namespace ks2::updater
