#pragma once

#include <string>
#include <string_view>

namespace ps2host::platform {

// Replaces the content of the file at path so that a crash, a power loss or a full disk leaves
// either the old content or the new one, never a mix: the bytes go to a temporary beside the file
// (path's name plus temporarySuffix), which is flushed to disk, renamed over the file, and the
// folder flushed after it. A symbolic link keeps being a link: its target is replaced. An existing
// file keeps its permission bits, and one that may not be written (no write permission, or none
// for its owner) is left alone. False with *reason (may be null) saying why when nothing changed.
bool ReplaceFileDurably(const std::string& path, std::string_view bytes,
                        std::string_view temporarySuffix, std::string* reason);

// Copies the regular file at source to destination in fixed-size pieces (never the whole file in
// memory), flushed to disk, with the source's permission bits. A link at either name is not
// followed: the source must be a file, and the destination's own name is replaced. The copy goes
// to a temporary beside destination first (its name plus temporarySuffix), as above. False with
// *reason (may be null) when nothing changed.
bool CopyFileDurably(const std::string& source, const std::string& destination,
                     std::string_view temporarySuffix, std::string* reason);

}  // namespace ps2host::platform
