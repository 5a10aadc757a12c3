#include "platform/durable_file.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {
namespace {

namespace fs = std::filesystem;

bool Fail(std::string* reason, const std::string& what) {
  if (reason != nullptr) *reason = what;
  return false;
}

std::string Describe(const std::string& what, const std::string& path, DWORD error) {
  return what + " " + path + ": error " + std::to_string(error);
}

// The file that a write to path really changes: a chain of links is followed to its end, which
// may not exist yet.
fs::path ResolveTarget(const fs::path& path) {
  std::error_code error;
  fs::path current(path);
  for (int depth = 0; depth < 40; ++depth) {
    if (!fs::is_symlink(fs::symlink_status(current, error))) break;
    const fs::path next = fs::read_symlink(current, error);
    if (error) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view bytes,
                        std::string_view temporarySuffix, std::string* reason) {
  const fs::path target = ResolveTarget(fs::u8path(path));
  const std::string targetText = win32::Narrow(target.wstring());
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Fail(reason, targetText + " is not a regular file");
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Fail(reason, targetText + " may not be written");
    }
  }
  const std::wstring temporary = target.wstring() + win32::Widen(std::string(temporarySuffix));
  const std::string temporaryText = win32::Narrow(temporary);
  // A temporary left by an interrupted save is removed rather than opened.
  if (!DeleteFileW(temporary.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return Fail(reason, Describe("cannot remove", temporaryText, error));
    }
  }
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(reason, Describe("cannot create", temporaryText, GetLastError()));
  }
  bool ok = true;
  DWORD error = 0;
  while (ok && !bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data(), chunk, &wrote, nullptr)) {
      ok = false, error = GetLastError();
      break;
    }
    bytes.remove_prefix(wrote);
  }
  if (ok && !FlushFileBuffers(file)) ok = false, error = GetLastError();
  CloseHandle(file);
  // The rename is written through to the disk before it returns.
  if (ok && !MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false, error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return Fail(reason, Describe("cannot write", targetText, error));
  }
  return true;
}

bool CopyFileDurably(const std::string& source, const std::string& destination,
                     std::string_view temporarySuffix, std::string* reason) {
  const std::wstring from = win32::Widen(source);
  // A reparse point (link or junction) at the source's name is opened as itself, then refused.
  HANDLE in = CreateFileW(
      from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    return Fail(reason, Describe("cannot open", source, GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(in, &facts)) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    return Fail(reason, Describe("cannot read", source, error));
  }
  if ((facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(in);
    return Fail(reason, source + " is not a regular file");
  }
  const std::wstring temporary =
      win32::Widen(destination) + win32::Widen(std::string(temporarySuffix));
  const std::string temporaryText = win32::Narrow(temporary);
  if (!DeleteFileW(temporary.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      CloseHandle(in);
      return Fail(reason, Describe("cannot remove", temporaryText, error));
    }
  }
  HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    return Fail(reason, Describe("cannot create", temporaryText, error));
  }
  std::vector<char> piece(1u << 20);
  bool ok = true;
  DWORD error = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) {
      ok = false, error = GetLastError();
      break;
    }
    if (got == 0) break;
    DWORD done = 0;
    while (done < got) {
      DWORD wrote = 0;
      if (!WriteFile(out, piece.data() + done, got - done, &wrote, nullptr)) {
        ok = false, error = GetLastError();
        break;
      }
      done += wrote;
    }
    if (!ok) break;
  }
  CloseHandle(in);
  if (ok && !FlushFileBuffers(out)) ok = false, error = GetLastError();
  CloseHandle(out);
  if (ok && (facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_READONLY)) {
    ok = false, error = GetLastError();
  }
  if (ok && !MoveFileExW(temporary.c_str(), win32::Widen(destination).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false, error = GetLastError();
  }
  if (!ok) {
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temporary.c_str());
    return Fail(reason, Describe("cannot write", destination, error));
  }
  return true;
}

}  // namespace ps2host::platform
