#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace ks2::updater {

// How the two front ends word the replacement's failures.
enum class MessageStyle { kSentence, kFragment };

// Lays the files under root over the install folder so that the folder is always either wholly
// old or wholly new, even if the process dies midway: the whole plan is written to a marker in the
// install folder first; each new file is written beside its target, every existing target is
// renamed to "<name>.old" and the new file renamed into place, the executable last; the marker
// then says "done". On a failure everything is put back. False with the reason in *error.
bool ReplaceFiles(const std::filesystem::path& root, const std::filesystem::path& install,
                  const std::string& executable, MessageStyle style, std::string* error);

// At each start: finishes what a replacement left (puts an unfinished one back, or deletes the
// ".old" files a finished one listed, in subfolders too). Only the aside copies its journal names
// are removed; any other "*.old" file is left alone. Each removed file is passed to removed (may
// be empty). Errors are ignored.
void FinishReplacement(const std::filesystem::path& install,
                       const std::function<void(const std::filesystem::path&)>& removed);

// The marker's name in the install folder.
inline constexpr const char* kReplacementMarker = "update-replacing.txt";

// Tests: the replacement fails at its step k (counting from 1), as a failed file operation would.
void FailReplacementAtStep(int step);

// Tests: hook (may be empty) runs at these points of each file's replacement, so that a test can
// change the folder between the replacement's own checks and its renames.
enum class ReplacementPoint { kFolderOpened, kCopiedIn };
void SetReplacementPointHook(
    std::function<void(const std::string& relative, ReplacementPoint point)> hook);

}  // namespace ks2::updater
