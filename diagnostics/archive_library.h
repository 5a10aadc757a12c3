#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace ps2host {

// The libarchive functions the crash reports and the updater use, bound from the library when
// first needed: a run that writes no report and installs no update never loads it (nor its
// compression, XML and ICU libraries). Members carry the functions' own names.
struct ArchiveCalls {
  decltype(&::archive_entry_copy_pathname_w) archive_entry_copy_pathname_w = nullptr;
  decltype(&::archive_entry_filetype) archive_entry_filetype = nullptr;
  decltype(&::archive_entry_free) archive_entry_free = nullptr;
  decltype(&::archive_entry_hardlink) archive_entry_hardlink = nullptr;
  decltype(&::archive_entry_new) archive_entry_new = nullptr;
  decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) archive_entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_set_filetype) archive_entry_set_filetype = nullptr;
  decltype(&::archive_entry_set_mtime) archive_entry_set_mtime = nullptr;
  decltype(&::archive_entry_set_pathname) archive_entry_set_pathname = nullptr;
  decltype(&::archive_entry_set_pathname_utf8) archive_entry_set_pathname_utf8 = nullptr;
  decltype(&::archive_entry_set_perm) archive_entry_set_perm = nullptr;
  decltype(&::archive_entry_set_size) archive_entry_set_size = nullptr;
  decltype(&::archive_entry_size) archive_entry_size = nullptr;
  decltype(&::archive_entry_size_is_set) archive_entry_size_is_set = nullptr;
  decltype(&::archive_entry_symlink) archive_entry_symlink = nullptr;
  decltype(&::archive_error_string) archive_error_string = nullptr;
  decltype(&::archive_read_data_block) archive_read_data_block = nullptr;
  decltype(&::archive_read_data_skip) archive_read_data_skip = nullptr;
  decltype(&::archive_read_free) archive_read_free = nullptr;
  decltype(&::archive_read_new) archive_read_new = nullptr;
  decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
  decltype(&::archive_read_open_filename) archive_read_open_filename = nullptr;
  decltype(&::archive_read_open_filename_w) archive_read_open_filename_w = nullptr;
  decltype(&::archive_read_support_format_zip) archive_read_support_format_zip = nullptr;
  decltype(&::archive_write_close) archive_write_close = nullptr;
  decltype(&::archive_write_data) archive_write_data = nullptr;
  decltype(&::archive_write_data_block) archive_write_data_block = nullptr;
  decltype(&::archive_write_disk_new) archive_write_disk_new = nullptr;
  decltype(&::archive_write_disk_set_options) archive_write_disk_set_options = nullptr;
  decltype(&::archive_write_finish_entry) archive_write_finish_entry = nullptr;
  decltype(&::archive_write_free) archive_write_free = nullptr;
  decltype(&::archive_write_header) archive_write_header = nullptr;
  decltype(&::archive_write_new) archive_write_new = nullptr;
  decltype(&::archive_write_open_FILE) archive_write_open_FILE = nullptr;
  decltype(&::archive_write_set_format_option) archive_write_set_format_option = nullptr;
  decltype(&::archive_write_set_format_zip) archive_write_set_format_zip = nullptr;
};

// Windows links libarchive statically, so there the table holds the linked functions and
// nothing is opened.
inline constexpr const char* kArchiveLibrary = "libarchive.so.13";

// The bound functions, or null with the reason (naming the library) in *error when not null.
// Once it has answered, it answers the same for the rest of the run.
const ArchiveCalls* ArchiveLibrary(std::string* error);

}  // namespace ps2host
