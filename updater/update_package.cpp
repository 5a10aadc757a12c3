/*
 * Reads a release's ZIP package through libarchive, whose functions are looked up at run time.
 * CheckPackage walks the whole archive and writes nothing; UnpackPackage walks it again and writes
 * to disk; PackageRoot then finds the folder that holds the program. The two walks each open their
 * own reader through OpenPackage and take names from EntryName, so both judge the same text. They
 * must run in that order, since the limits and the search for duplicates belong to the first walk
 * alone.
 */
#include "updater/update_package.h"

#include <memory>
#include <set>
#include <system_error>

#include "diagnostics/archive_library.h"
#include "updater/text_functions.h"

namespace ks2::updater {
namespace {

using ReaderPtr = std::unique_ptr<archive, int (*)(archive*)>;

// Only once ArchiveLibrary has answered with the functions (OpenPackage asks first).
const ps2host::ArchiveCalls& Archive() { return *ps2host::ArchiveLibrary(nullptr); }

// A path's native name is narrow here and wide on Windows; libarchive takes either.
[[maybe_unused]] int OpenArchiveForReading(archive* reader, const char* name) {
  // The type of path::c_str() picks the overload, so one of each pair stays unused on a given
  // platform. The number is the read block size in bytes.
  return Archive().archive_read_open_filename(reader, name, 65536);
}
[[maybe_unused]] int OpenArchiveForReading(archive* reader, const wchar_t* name) {
  return Archive().archive_read_open_filename_w(reader, name, 65536);
}
// libarchive copies the text, so UnpackPackage may pass the name of a temporary path.
[[maybe_unused]] void SetEntryPath(archive_entry* entry, const char* name) {
  Archive().archive_entry_set_pathname(entry, name);
}
[[maybe_unused]] void SetEntryPath(archive_entry* entry, const wchar_t* name) {
  Archive().archive_entry_copy_pathname_w(entry, name);
}

// Returns an empty pointer with *reason set on failure; otherwise the caller owns the reader,
// which is freed with the pointer.
ReaderPtr OpenPackage(const std::filesystem::path& package, std::string* reason) {
  std::string missing;
  if (ps2host::ArchiveLibrary(&missing) == nullptr) {
    *reason = "the package cannot be read (" + missing + ")";
    // Without the library there is no free function to name; unique_ptr does not call its deleter
    // for a null pointer.
    return ReaderPtr(nullptr, nullptr);
  }
  ReaderPtr reader(Archive().archive_read_new(), Archive().archive_read_free);
  // ZIP is the only format enabled, so another kind of archive fails as unreadable or damaged.
  Archive().archive_read_support_format_zip(reader.get());
  if (OpenArchiveForReading(reader.get(), package.c_str()) != ARCHIVE_OK) {
    *reason = std::string("the package cannot be read (") +
              Archive().archive_error_string(reader.get()) + ")";
    return ReaderPtr(nullptr, Archive().archive_read_free);
  }
  return reader;
}

std::string ArchiveError(archive* a) {
  const char* text = Archive().archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

// The entry's name as it will be written, with a trailing '/' of a folder dropped.
std::string EntryName(archive_entry* entry) {
  // Prefers the UTF-8 form and falls back to the plain name. With neither the result is empty,
  // which CheckPackage refuses. Since "data/" and "data" both give "data", such a pair counts as a
  // duplicate.
  const char* utf8 = Archive().archive_entry_pathname_utf8(entry);
  const char* name = utf8 != nullptr ? utf8 : Archive().archive_entry_pathname(entry);
  std::string text = name != nullptr ? name : "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool CheckPackage(const std::filesystem::path& package, const PackageLimits& limits,
                  std::string* reason) {
  ReaderPtr reader = OpenPackage(package, reason);
  if (!reader) return false;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  std::set<std::string> names;
  archive_entry* entry = nullptr;
  for (;;) {
    const int result = Archive().archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    // A warning still yields a usable entry, so only worse results end the walk.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      *reason = "the package is damaged (" + ArchiveError(reader.get()) + ")";
      return false;
    }
    const std::string name = EntryName(entry);
    if (name.empty() || !IsSafeArchivePath(name)) {
      *reason = "the package holds an unsafe path: " + name;
      return false;
    }
    const mode_t type = Archive().archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      *reason = "the package holds something that is neither a file nor a folder: " + name;
      return false;
    }
    // Link targets are fields apart from the file type, so the type test alone would not show
    // them.
    if (Archive().archive_entry_hardlink(entry) != nullptr ||
        Archive().archive_entry_symlink(entry) != nullptr) {
      *reason = "the package holds a link: " + name;
      return false;
    }
    if (!names.insert(name).second) {
      *reason = "the package holds " + name + " twice";
      return false;
    }
    // Counted before comparing: with the default limit entry 65536 passes and entry 65537 is
    // refused.
    if (++entries > limits.mostEntries) {
      *reason = "the package holds more than " + std::to_string(limits.mostEntries) + " entries";
      return false;
    }
    const la_int64_t size =
        Archive().archive_entry_size_is_set(entry) ? Archive().archive_entry_size(entry) : 0;
    // An unknown or negative size adds nothing. The total is compared after each entry, so under
    // the default limit it is at most 4 GiB before the next addition and cannot overflow.
    bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
    if (bytes > limits.mostBytes) {
      *reason = "the package unpacks to more than " + std::to_string(limits.mostBytes) + " bytes";
      return false;
    }
    // Reading the data checks it (CRCs, a cut archive) without writing it anywhere.
    if (Archive().archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
      *reason = "the package is damaged (" + ArchiveError(reader.get()) + ")";
      return false;
    }
  }
  return true;
}

// Expects a package that CheckPackage has accepted: entry count, total size and duplicate names
// are not tested again here. A failure leaves the files written so far in folder for the caller to
// remove.
bool UnpackPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                   std::string* reason) {
  ReaderPtr reader = OpenPackage(package, reason);
  if (!reader) return false;
  std::unique_ptr<archive, int (*)(archive*)> writer(Archive().archive_write_disk_new(),
                                                     Archive().archive_write_free);
  // PERM carries over the mode bits, which keep the program executable on Linux. The two SECURE
  // flags make libarchive itself refuse ".." parts and writing through symbolic links. Absolute
  // paths are not barred, because the target folder may be one.
  Archive().archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                        ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  archive_entry* entry = nullptr;
  for (;;) {
    const int result = Archive().archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      *reason = "the package is damaged (" + ArchiveError(reader.get()) + ")";
      return false;
    }
    const std::string name = EntryName(entry);
    const mode_t type = Archive().archive_entry_filetype(entry);
    if (!IsSafeArchivePath(name) || (type != AE_IFREG && type != AE_IFDIR)) {
      *reason = "the package holds an unsafe entry: " + name;
      return false;
    }
    // The checked relative name under the unpack folder: the only absolute path written.
    SetEntryPath(entry, (folder / name).c_str());
    // Stricter than for reading: a mere warning from the writer already fails the unpacking.
    if (Archive().archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      *reason = "cannot unpack " + name + " (" + ArchiveError(writer.get()) + ")";
      return false;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Each block carries its offset in the file, so gaps between blocks keep their place. A folder
    // has no data and ends the loop at once.
    for (;;) {
      const int read = Archive().archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) {
        *reason = "the package is damaged (" + ArchiveError(reader.get()) + ")";
        return false;
      }
      if (Archive().archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        *reason = "cannot unpack " + name + " (" + ArchiveError(writer.get()) + ")";
        return false;
      }
    }
    // Completes this entry before the next header, so an error is reported under the right name.
    if (Archive().archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      *reason = "cannot unpack " + name + " (" + ArchiveError(writer.get()) + ")";
      return false;
    }
  }
  // libarchive puts off some folder permissions and times until the close. Closing here brings
  // such an error to light, where leaving it to the deleter would lose the result.
  if (Archive().archive_write_close(writer.get()) != ARCHIVE_OK) {
    *reason = "cannot unpack the package (" + ArchiveError(writer.get()) + ")";
    return false;
  }
  return true;
}

std::filesystem::path PackageRoot(const std::filesystem::path& unpacked) {
  std::error_code error;
  std::filesystem::path only;
  int count = 0;
  // A folder that cannot be read ends the loop through error; with nothing counted, the unpacked
  // folder itself is returned.
  for (std::filesystem::directory_iterator it(unpacked, error), end; !error && it != end;
       it.increment(error)) {
    ++count;
    only = it->path();
  }
  // A package holding only "Game-1.2/" gives count 1 and that folder; one holding a program and
  // "data/" gives 2 and the unpacked folder. A lone file or a link to a folder does not become the
  // root.
  if (count == 1 && std::filesystem::is_directory(std::filesystem::symlink_status(only, error))) {
    return only;
  }
  return unpacked;
}

}  // namespace ks2::updater
