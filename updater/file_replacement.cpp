#include "updater/file_replacement.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/durable_file.h"

namespace ks2::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReplacing = "replacing";
constexpr const char* kDone = "done";

int failAtStep = 0;
int stepCount = 0;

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

fs::path Aside(const fs::path& target) { return fs::path(target.string() + ".old"); }
fs::path Incoming(const fs::path& target) { return fs::path(target.string() + ".new"); }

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

// Copies source to target's incoming name, flushed to disk, keeping the source's permission bits.
bool CopyIn(const fs::path& source, const fs::path& target, std::string* reason) {
  std::ifstream in(source, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) return false;
  const fs::path incoming = Incoming(target);
  std::error_code error;
  fs::remove(incoming, error);
  if (!Step(
          ps2host::platform::ReplaceFileDurably(incoming.string(), bytes.str(), ".tmp", reason))) {
    return false;
  }
  fs::permissions(incoming, fs::status(source, error).permissions(), error);
  return true;
}

// Puts every planned file back as it was: the ".old" copy over the target, a file new to the
// folder removed, a half-written incoming file dropped. Safe to run again after any stop.
void PutBack(const fs::path& install, const std::vector<std::pair<bool, std::string>>& entries) {
  std::error_code error;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const fs::path target = install / it->second;
    fs::remove(Incoming(target), error);
    fs::remove(fs::path(Incoming(target).string() + ".tmp"), error);
    if (it->first) {
      if (fs::exists(fs::symlink_status(Aside(target), error)))
        fs::rename(Aside(target), target, error);
    } else {
      fs::remove(target, error);
    }
  }
}

std::vector<std::pair<bool, std::string>> ReadMarker(const fs::path& install, std::string* state) {
  std::ifstream in(install / kReplacementMarker);
  std::vector<std::pair<bool, std::string>> entries;
  std::string line;
  if (!std::getline(in, *state)) return entries;
  while (std::getline(in, line)) {
    if (line.size() < 5) continue;
    entries.emplace_back(line.compare(0, 4, "old ") == 0, line.substr(4));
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

bool ReplaceFiles(const fs::path& root, const fs::path& install, const std::string& executable,
                  MessageStyle style, std::string* error) {
  stepCount = 0;
  std::error_code code;
  FinishReplacement(install, {});
  std::vector<PlannedFile> plan;
  for (fs::recursive_directory_iterator it(root, code), end; it != end; it.increment(code)) {
    if (code) break;
    if (!it->is_regular_file(code) || fs::is_symlink(it->symlink_status(code))) continue;
    const std::string relative = fs::relative(it->path(), root, code).generic_string();
    plan.push_back(
        {it->path(), relative, fs::exists(fs::symlink_status(install / relative, code))});
  }
  if (code) {
    *error = Message(style, "could not read the unpacked update (" + code.message() + ")");
    return false;
  }
  // A stale aside copy must never be mistaken for this replacement's own.
  for (const PlannedFile& file : plan) {
    if (file.existed) fs::remove(Aside(install / file.relative), code);
  }
  // The program goes in last, so a folder that has it new has everything new.
  std::stable_partition(plan.begin(), plan.end(),
                        [&executable](const PlannedFile& f) { return f.relative != executable; });
  std::string reason;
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
    fs::create_directories(target.parent_path(), code);
    done.emplace_back(file.existed, file.relative);
    if (!CopyIn(file.source, target, &reason)) {
      return fail("could not write " + target.string() + " (" + reason + ")");
    }
    if (file.existed) {
      fs::rename(target, Aside(target), code);
      if (!Step(!code))
        return fail("could not move " + target.string() + " aside (" + code.message() + ")");
    }
    fs::rename(Incoming(target), target, code);
    if (!Step(!code))
      return fail("could not write " + target.string() + " (" + code.message() + ")");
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
    for (const auto& [existed, relative] : entries) {
      const fs::path aside = Aside(install / relative);
      if (existed && fs::remove(aside, error) && removed) removed(aside);
    }
  }
  fs::remove(install / kReplacementMarker, error);
  fs::remove(install / (std::string(kReplacementMarker) + ".tmp"), error);
  for (fs::directory_iterator it(install, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->path().extension() != ".old") continue;
    if (it->path().filename() == ".old") continue;
    if (fs::remove(it->path(), typeError) && removed) removed(it->path());
  }
}

}  // namespace ks2::updater
