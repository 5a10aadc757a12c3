#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace ps2host {

// The libarchive functions the crash reports and the updater use, bound from the library when
// first needed: a run that writes no report and installs no update never loads it (nor its
// compression, XML and ICU libraries). Members carry the functions' own names.
#define KS2_ARCHIVE_FUNCTIONS(X)                                                                  \
  X(archive_entry_filetype)                                                                       \
  X(archive_entry_free) X(archive_entry_hardlink) X(archive_entry_new) X(archive_entry_pathname)  \
      X(archive_entry_pathname_utf8) X(archive_entry_set_filetype) X(archive_entry_set_mtime)     \
          X(archive_entry_set_pathname) X(archive_entry_set_pathname_utf8)                        \
              X(archive_entry_set_perm) X(archive_entry_set_size) X(archive_entry_size)           \
                  X(archive_entry_size_is_set) X(archive_entry_symlink) X(archive_error_string)   \
                      X(archive_read_data_block) X(archive_read_data_skip) X(archive_read_free)   \
                          X(archive_read_new) X(archive_read_next_header)                         \
                              X(archive_read_open_filename) X(archive_read_support_format_zip)    \
                                  X(archive_write_close) X(archive_write_data)                    \
                                      X(archive_write_data_block) X(archive_write_disk_new)       \
                                          X(archive_write_disk_set_options)                       \
                                              X(archive_write_finish_entry) X(archive_write_free) \
                                                  X(archive_write_header) X(archive_write_new)    \
                                                      X(archive_write_open_FILE)                  \
                                                          X(archive_write_set_format_option)      \
                                                              X(archive_write_set_format_zip)

struct ArchiveCalls {
#define KS2_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
  KS2_ARCHIVE_FUNCTIONS(KS2_ARCHIVE_MEMBER)
#undef KS2_ARCHIVE_MEMBER
};

inline constexpr const char* kArchiveLibrary = "libarchive.so.13";

// The bound functions, or null with the reason (naming the library) in *error when not null.
// Once it has answered, it answers the same for the rest of the run.
const ArchiveCalls* ArchiveLibrary(std::string* error);

}  // namespace ps2host
