#include "platform/opened_folder.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

#ifndef NT_SUCCESS
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
#endif

// Names are opened relative to the held folder handle with NtCreateFile (the Win32 calls take
// whole paths only), and renamed and removed through a handle to the file itself, so no step
// looks a path up again from the top.
namespace ps2host::platform {
namespace {

constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileOpenIf = 3;
constexpr ULONG kDirectoryFile = 0x1;
constexpr ULONG kSynchronousIo = 0x20;
constexpr ULONG kNonDirectoryFile = 0x40;
constexpr ULONG kOpenReparsePoint = 0x00200000;
constexpr ULONG kCaseInsensitive = 0x40;
constexpr ULONG kRenameInformation = 10;
constexpr ULONG kDispositionInformation = 13;
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);

using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using SetInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
  CreateFileCall createFile = nullptr;
  SetInformationCall setInformation = nullptr;
  StatusToErrorCall statusToError = nullptr;
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return c;
    const auto find = [ntdll](const char* name) {
      return reinterpret_cast<void*>(GetProcAddress(ntdll, name));
    };
    c.createFile = reinterpret_cast<CreateFileCall>(find("NtCreateFile"));
    c.setInformation = reinterpret_cast<SetInformationCall>(find("NtSetInformationFile"));
    c.statusToError = reinterpret_cast<StatusToErrorCall>(find("RtlNtStatusToDosError"));
    return c;
  }();
  return calls;
}

bool Fail(std::string* reason, const std::string& what) {
  if (reason != nullptr) *reason = what;
  return false;
}

std::string Describe(const std::string& what, const std::string& name, DWORD error) {
  return what + " " + name + ": error " + std::to_string(error);
}

DWORD ErrorOf(NTSTATUS status) {
  return Nt().statusToError != nullptr ? Nt().statusToError(status) : ERROR_GEN_FAILURE;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

// name opened inside folder, a reparse point (link or junction) as itself.
NTSTATUS OpenInside(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition,
                    ULONG options, HANDLE* opened) {
  if (Nt().createFile == nullptr) return static_cast<NTSTATUS>(0xC0000002);  // not implemented
  std::wstring wide = win32::Widen(name);
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &text;
  attributes.Attributes = kCaseInsensitive;
  IO_STATUS_BLOCK io{};
  return Nt().createFile(opened, access | SYNCHRONIZE, &attributes, &io, nullptr,
                         FILE_ATTRIBUTE_NORMAL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                         options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
}

bool IsReparsePoint(HANDLE handle, bool* folder) {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(handle, &facts)) return true;
  if (folder != nullptr) *folder = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The opened file given the name to inside folder, through the file's own handle.
NTSTATUS RenameHandle(HANDLE file, HANDLE folder, const std::string& to, bool replace) {
  if (Nt().setInformation == nullptr) return static_cast<NTSTATUS>(0xC0000002);
  const std::wstring wide = win32::Widen(to);
  struct RenameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
  };
  std::vector<unsigned char> bytes(sizeof(RenameInformation) + wide.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInformation*>(bytes.data());
  info->replaceIfExists = replace ? TRUE : FALSE;
  info->rootDirectory = folder;
  info->fileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), info->fileName);
  IO_STATUS_BLOCK io{};
  return Nt().setInformation(file, &io, bytes.data(), static_cast<ULONG>(bytes.size()),
                             kRenameInformation);
}

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* put() { return &handle_; }

 private:
  HANDLE handle_;
};

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

void OpenedFolder::Close() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

bool OpenedFolder::IsOpen() const { return handle_ != -1; }

bool OpenedFolder::Open(const std::filesystem::path& path, std::string* reason) {
  Close();
  // Shared for deleting: the folder may still be renamed by others while held.
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(reason, Describe("cannot open the folder", path.string(), GetLastError()));
  }
  bool folder = false;
  if (IsReparsePoint(handle, &folder) || !folder) {
    CloseHandle(handle);
    return Fail(reason, path.string() + " is a link or not a folder");
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool OpenedFolder::OpenFolder(const std::string& name, bool create, OpenedFolder* child,
                              std::string* reason) const {
  if (!IsOpen() || !IsPlainName(name)) return Fail(reason, "not a plain name: " + name);
  HANDLE opened = nullptr;
  const NTSTATUS status = OpenInside(AsHandle(handle_), name,
                                     FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                     create ? kFileOpenIf : kFileOpen, kDirectoryFile, &opened);
  if (!NT_SUCCESS(status)) {
    return Fail(reason, Describe("cannot open the folder", name, ErrorOf(status)));
  }
  bool folder = false;
  if (IsReparsePoint(opened, &folder) || !folder) {
    CloseHandle(opened);
    return Fail(reason, name + " is a link or not a folder");
  }
  child->Close();
  child->handle_ = reinterpret_cast<intptr_t>(opened);
  return true;
}

OpenedFolder::Kind OpenedFolder::KindOf(const std::string& name) const {
  if (!IsOpen() || !IsPlainName(name)) return Kind::kOther;
  ScopedHandle opened;
  const NTSTATUS status =
      OpenInside(AsHandle(handle_), name, FILE_READ_ATTRIBUTES, kFileOpen, 0, opened.put());
  if (status == kNameNotFound || status == kPathNotFound) return Kind::kMissing;
  if (!NT_SUCCESS(status)) return Kind::kOther;
  bool folder = false;
  if (IsReparsePoint(opened.get(), &folder)) return Kind::kLink;
  return folder ? Kind::kFolder : Kind::kFile;
}

bool OpenedFolder::CopyFileIn(const std::filesystem::path& source, const std::string& name,
                              const std::string& temporarySuffix, std::string* reason) const {
  const std::string temporary = name + temporarySuffix;
  if (!IsOpen() || !IsPlainName(name) || !IsPlainName(temporary)) {
    return Fail(reason, "not a plain name: " + name);
  }
  ScopedHandle in(CreateFileW(
      source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE) {
    return Fail(reason, Describe("cannot open", source.string(), GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(in.get(), &facts)) {
    return Fail(reason, Describe("cannot read", source.string(), GetLastError()));
  }
  if ((facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Fail(reason, source.string() + " is not a regular file");
  }
  if (!Remove(temporary, reason)) return false;
  ScopedHandle out;
  const NTSTATUS status =
      OpenInside(AsHandle(handle_), temporary, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                 kFileCreate, kNonDirectoryFile, out.put());
  if (!NT_SUCCESS(status)) {
    return Fail(reason, Describe("cannot create", temporary, ErrorOf(status)));
  }
  std::vector<char> piece(1u << 20);
  bool ok = true;
  DWORD error = 0;
  const char* failed = "cannot write";
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) {
      ok = false, error = GetLastError(), failed = "cannot read for";
      break;
    }
    if (got == 0) break;
    for (DWORD done = 0; ok && done < got;) {
      DWORD wrote = 0;
      if (!WriteFile(out.get(), piece.data() + done, got - done, &wrote, nullptr)) {
        ok = false, error = GetLastError();
      }
      done += wrote;
    }
    if (!ok) break;
  }
  if (ok && !FlushFileBuffers(out.get())) {
    ok = false, error = GetLastError(), failed = "cannot flush";
  }
  if (ok && (facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic)) {
      ok = false, error = GetLastError();
    }
  }
  if (ok) {
    const NTSTATUS renamed = RenameHandle(out.get(), AsHandle(handle_), name, true);
    if (!NT_SUCCESS(renamed)) ok = false, error = ErrorOf(renamed), failed = "cannot rename to";
  }
  if (!ok) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(out.get(), FileDispositionInfo, &dispose, sizeof dispose);
    return Fail(reason, Describe(failed, name, error));
  }
  return true;
}

bool OpenedFolder::Rename(const std::string& from, const std::string& to, bool replace,
                          std::string* reason) const {
  if (!IsOpen() || !IsPlainName(from) || !IsPlainName(to)) {
    return Fail(reason, "not a plain name: " + from + " or " + to);
  }
  ScopedHandle file;
  NTSTATUS status = OpenInside(AsHandle(handle_), from, DELETE, kFileOpen, 0, file.put());
  // Without replacing, the file system itself refuses a taken name, in the same operation.
  if (NT_SUCCESS(status)) status = RenameHandle(file.get(), AsHandle(handle_), to, replace);
  if (!NT_SUCCESS(status)) {
    return Fail(reason, Describe("cannot rename", from + " to " + to, ErrorOf(status)));
  }
  return true;
}

bool OpenedFolder::Remove(const std::string& name, std::string* reason) const {
  if (!IsOpen() || !IsPlainName(name)) return Fail(reason, "not a plain name: " + name);
  ScopedHandle file;
  const NTSTATUS status =
      OpenInside(AsHandle(handle_), name, DELETE, kFileOpen, kNonDirectoryFile, file.put());
  if (status == kNameNotFound || status == kPathNotFound) return true;
  if (!NT_SUCCESS(status)) return Fail(reason, Describe("cannot remove", name, ErrorOf(status)));
  if (Nt().setInformation == nullptr) return Fail(reason, "cannot remove " + name);
  IO_STATUS_BLOCK io{};
  BOOLEAN remove = TRUE;
  const NTSTATUS removed =
      Nt().setInformation(file.get(), &io, &remove, sizeof remove, kDispositionInformation);
  if (!NT_SUCCESS(removed)) {
    return Fail(reason, Describe("cannot remove", name, ErrorOf(removed)));
  }
  return true;
}

}  // namespace ps2host::platform
