#include "platform/bounded_file.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {

BoundedRead ReadBoundedFile(const std::string& path, uint64_t maxBytes,
                            std::vector<uint8_t>* bytes) {
  bytes->clear();
  HANDLE file = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return BoundedRead::kCannotOpen;
  // Judged by what was opened: a folder, a pipe or a device is nothing to read to its end.
  BoundedRead result = BoundedRead::kRead;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    result = BoundedRead::kNotRegular;
  } else {
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(file, &facts) || !GetFileSizeEx(file, &size)) {
      result = BoundedRead::kFailed;
    } else if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      result = BoundedRead::kNotRegular;
    } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
      result = BoundedRead::kTooLarge;
    }
  }
  if (result == BoundedRead::kRead) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes->size()) {
      const size_t want = bytes->size() - done;
      const DWORD chunk = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
      DWORD got = 0;
      if (!ReadFile(file, bytes->data() + done, chunk, &got, nullptr) || got == 0) {
        result = BoundedRead::kFailed;
        break;
      }
      done += got;
    }
    // One byte more means the file grew while it was read: what was read is no whole file.
    uint8_t extra = 0;
    DWORD more = 0;
    if (result == BoundedRead::kRead && (!ReadFile(file, &extra, 1, &more, nullptr) || more != 0)) {
      result = BoundedRead::kFailed;
    }
    if (result != BoundedRead::kRead) bytes->clear();
  }
  CloseHandle(file);
  return result;
}

}  // namespace ps2host::platform
