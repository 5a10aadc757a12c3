#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ps2host::platform {

// A folder held open, so that what is done inside it by name stays inside that very folder even
// if its path is changed meanwhile (a folder on the way renamed, a link put in its place). Names
// are single parts (no separator, not "." or ".."); a link at a name is never followed.
class OpenedFolder {
 public:
  enum class Kind { kMissing, kFile, kFolder, kLink, kOther };

  OpenedFolder() = default;
  ~OpenedFolder() { Close(); }
  OpenedFolder(OpenedFolder&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  OpenedFolder& operator=(OpenedFolder&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;

  // The folder at path; a link as its last part is refused.
  bool Open(const std::filesystem::path& path, std::string* reason);
  bool IsOpen() const;

  // The subfolder called name, made first when create is set and nothing is there.
  bool OpenFolder(const std::string& name, bool create, OpenedFolder* child,
                  std::string* reason) const;
  // What is at name, the link itself for a link.
  Kind KindOf(const std::string& name) const;
  // Copies the regular file at source (not a link) to name, with the source's permission bits
  // and flushed to disk: written to name + temporarySuffix (anything there removed first), then
  // renamed over name.
  bool CopyFileIn(const std::filesystem::path& source, const std::string& name,
                  const std::string& temporarySuffix, std::string* reason) const;
  // Renames from to to within this folder. Without replace, fails when anything is at to
  // (atomically where the system can say so).
  bool Rename(const std::string& from, const std::string& to, bool replace,
              std::string* reason) const;
  // Removes the file or link at name (never a folder); a missing name counts as removed.
  bool Remove(const std::string& name, std::string* reason) const;

 private:
  void Close();
  intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

}  // namespace ps2host::platform
