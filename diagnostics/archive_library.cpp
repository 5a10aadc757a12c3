/*
 * Hands out one shared table of libarchive function pointers, filled from the linked functions on
 * Windows and bound by name from a shared library elsewhere. Either way the table is built on the
 * first call, inside the initialiser of a function-local static, and later calls return the same
 * pointer. Callers outside Windows must be ready for null, which means that no table could be
 * completed. A function added to ArchiveCalls has to be filled in both branches.
 */
#include "diagnostics/archive_library.h"

#if !defined(_WIN32)
#include "platform/shared_library.h"
#endif

namespace ps2host {

#if defined(_WIN32)

// The linker has already resolved the functions, so this version cannot fail: it never returns
// null and leaves the error argument unused.
const ArchiveCalls* ArchiveLibrary(std::string*) {
  // The initialiser runs once even if several threads make the first call together, and the table
  // is const from then on.
  static const ArchiveCalls calls = [] {
    ArchiveCalls linked;
    // The leading :: names the global C function, which has the same name as the member it is
    // assigned to.
    linked.archive_entry_copy_pathname_w = &::archive_entry_copy_pathname_w;
    linked.archive_entry_filetype = &::archive_entry_filetype;
    linked.archive_entry_free = &::archive_entry_free;
    linked.archive_entry_hardlink = &::archive_entry_hardlink;
    linked.archive_entry_new = &::archive_entry_new;
    linked.archive_entry_pathname = &::archive_entry_pathname;
    linked.archive_entry_pathname_utf8 = &::archive_entry_pathname_utf8;
    linked.archive_entry_set_filetype = &::archive_entry_set_filetype;
    linked.archive_entry_set_mtime = &::archive_entry_set_mtime;
    linked.archive_entry_set_pathname = &::archive_entry_set_pathname;
    linked.archive_entry_set_pathname_utf8 = &::archive_entry_set_pathname_utf8;
    linked.archive_entry_set_perm = &::archive_entry_set_perm;
    linked.archive_entry_set_size = &::archive_entry_set_size;
    linked.archive_entry_size = &::archive_entry_size;
    // Needed beside archive_entry_size because an entry whose size is unknown also reports 0
    // there.
    linked.archive_entry_size_is_set = &::archive_entry_size_is_set;
    linked.archive_entry_symlink = &::archive_entry_symlink;
    linked.archive_error_string = &::archive_error_string;
    linked.archive_read_data_block = &::archive_read_data_block;
    linked.archive_read_data_skip = &::archive_read_data_skip;
    linked.archive_read_free = &::archive_read_free;
    linked.archive_read_new = &::archive_read_new;
    linked.archive_read_next_header = &::archive_read_next_header;
    linked.archive_read_open_filename = &::archive_read_open_filename;
    linked.archive_read_open_filename_w = &::archive_read_open_filename_w;
    linked.archive_read_support_format_zip = &::archive_read_support_format_zip;
    linked.archive_write_close = &::archive_write_close;
    linked.archive_write_data = &::archive_write_data;
    linked.archive_write_data_block = &::archive_write_data_block;
    linked.archive_write_disk_new = &::archive_write_disk_new;
    linked.archive_write_disk_set_options = &::archive_write_disk_set_options;
    linked.archive_write_finish_entry = &::archive_write_finish_entry;
    linked.archive_write_free = &::archive_write_free;
    linked.archive_write_header = &::archive_write_header;
    linked.archive_write_new = &::archive_write_new;
    // A FILE* belongs to the C runtime that opened it, so the caller and libarchive have to share
    // one runtime for this call to work.
    linked.archive_write_open_FILE = &::archive_write_open_FILE;
    linked.archive_write_set_format_option = &::archive_write_set_format_option;
    linked.archive_write_set_format_zip = &::archive_write_set_format_zip;
    return linked;
  }();
  // The table has static storage, so callers keep the pointer as long as they like and must not
  // delete it.
  return &calls;
}

#else

const ArchiveCalls* ArchiveLibrary(std::string* error) {
  // Static because the binding below runs only once, while its message has to be there for each
  // later call that reports the failure. Static storage also lets the lambda use it without a
  // capture.
  static std::string failure;
  // The outcome is remembered whether good or bad: after a null result, later calls return null
  // again without another attempt to open or bind.
  static const ArchiveCalls* const calls = []() -> const ArchiveCalls* {
    const platform::SharedLibrary* library =
        platform::SharedLibrary::OpenOnce(kArchiveLibrary, &failure);
    if (library == nullptr) return nullptr;
    auto* bound = new ArchiveCalls();  // kept to the end of the run, as the library is
    // The && chain stops at the first function that cannot be bound, so no later Bind can
    // overwrite the message in failure.
    const bool complete =
        library->Bind(bound->archive_entry_copy_pathname_w, "archive_entry_copy_pathname_w",
                      &failure) &&
        library->Bind(bound->archive_entry_filetype, "archive_entry_filetype", &failure) &&
        library->Bind(bound->archive_entry_free, "archive_entry_free", &failure) &&
        library->Bind(bound->archive_entry_hardlink, "archive_entry_hardlink", &failure) &&
        library->Bind(bound->archive_entry_new, "archive_entry_new", &failure) &&
        library->Bind(bound->archive_entry_pathname, "archive_entry_pathname", &failure) &&
        library->Bind(bound->archive_entry_pathname_utf8, "archive_entry_pathname_utf8",
                      &failure) &&
        library->Bind(bound->archive_entry_set_filetype, "archive_entry_set_filetype", &failure) &&
        library->Bind(bound->archive_entry_set_mtime, "archive_entry_set_mtime", &failure) &&
        library->Bind(bound->archive_entry_set_pathname, "archive_entry_set_pathname", &failure) &&
        library->Bind(bound->archive_entry_set_pathname_utf8, "archive_entry_set_pathname_utf8",
                      &failure) &&
        library->Bind(bound->archive_entry_set_perm, "archive_entry_set_perm", &failure) &&
        library->Bind(bound->archive_entry_set_size, "archive_entry_set_size", &failure) &&
        library->Bind(bound->archive_entry_size, "archive_entry_size", &failure) &&
        library->Bind(bound->archive_entry_size_is_set, "archive_entry_size_is_set", &failure) &&
        library->Bind(bound->archive_entry_symlink, "archive_entry_symlink", &failure) &&
        library->Bind(bound->archive_error_string, "archive_error_string", &failure) &&
        library->Bind(bound->archive_read_data_block, "archive_read_data_block", &failure) &&
        library->Bind(bound->archive_read_data_skip, "archive_read_data_skip", &failure) &&
        library->Bind(bound->archive_read_free, "archive_read_free", &failure) &&
        library->Bind(bound->archive_read_new, "archive_read_new", &failure) &&
        library->Bind(bound->archive_read_next_header, "archive_read_next_header", &failure) &&
        library->Bind(bound->archive_read_open_filename, "archive_read_open_filename", &failure) &&
        library->Bind(bound->archive_read_open_filename_w, "archive_read_open_filename_w",
                      &failure) &&
        library->Bind(bound->archive_read_support_format_zip, "archive_read_support_format_zip",
                      &failure) &&
        library->Bind(bound->archive_write_close, "archive_write_close", &failure) &&
        library->Bind(bound->archive_write_data, "archive_write_data", &failure) &&
        library->Bind(bound->archive_write_data_block, "archive_write_data_block", &failure) &&
        library->Bind(bound->archive_write_disk_new, "archive_write_disk_new", &failure) &&
        library->Bind(bound->archive_write_disk_set_options, "archive_write_disk_set_options",
                      &failure) &&
        library->Bind(bound->archive_write_finish_entry, "archive_write_finish_entry", &failure) &&
        library->Bind(bound->archive_write_free, "archive_write_free", &failure) &&
        library->Bind(bound->archive_write_header, "archive_write_header", &failure) &&
        library->Bind(bound->archive_write_new, "archive_write_new", &failure) &&
        library->Bind(bound->archive_write_open_FILE, "archive_write_open_FILE", &failure) &&
        library->Bind(bound->archive_write_set_format_option, "archive_write_set_format_option",
                      &failure) &&
        library->Bind(bound->archive_write_set_format_zip, "archive_write_set_format_zip",
                      &failure);
    // A partly filled table is never handed out. Callers therefore need to test only the table
    // pointer, not the single functions in it.
    if (!complete) {
      delete bound;
      return nullptr;
    }
    // From here the static pointer holds the table, and nothing deletes it.
    return bound;
  }();
  // Runs on every call, so each caller that passes a string gets the message of the one failed
  // attempt. On success the string is left as it was, so the returned pointer, not the text, tells
  // whether the call worked.
  if (calls == nullptr && error != nullptr) *error = failure;
  return calls;
}

#endif

}  // namespace ps2host
