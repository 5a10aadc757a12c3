#include "platform/file_dialog.h"

// <windows.h> first: the other system headers build on it.
#include <windows.h>

#include <commdlg.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {
namespace {

std::atomic<FileDialogOverride> gOverride{nullptr};

}  // namespace

FileDialogOverride SetFileDialogOverride(FileDialogOverride hook) {
  return gOverride.exchange(hook);
}

bool OpenFileDialog(const std::string& title, const std::string& filterDescription,
                    const std::vector<std::string>& patterns, std::string* chosen,
                    std::string* unavailable) {
  if (const FileDialogOverride hook = gOverride.load()) {
    return hook(FileDialogRequest{title, filterDescription, patterns}, chosen, unavailable);
  }
  // The filter: pairs of zero-terminated description and pattern list, ended by an empty one.
  std::wstring filter = win32::Widen(filterDescription);
  filter.push_back(L'\0');
  std::string list;
  for (const std::string& pattern : patterns) list += (list.empty() ? "" : ";") + pattern;
  filter += win32::Widen(list);
  filter.push_back(L'\0');
  filter += L"All files";
  filter.push_back(L'\0');
  filter += L"*.*";
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  std::wstring path(32768, L'\0');
  const std::wstring wideTitle = win32::Widen(title);
  OPENFILENAMEW request{};
  request.lStructSize = sizeof(request);
  request.lpstrFilter = filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = path.data();
  request.nMaxFile = static_cast<DWORD>(path.size());
  request.lpstrTitle = wideTitle.c_str();
  request.Flags =
      OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetOpenFileNameW(&request)) {
    const DWORD error = CommDlgExtendedError();
    if (error != 0) std::fprintf(stderr, "[platform] the file dialog failed (%lu)\n", error);
    return false;
  }
  *chosen = win32::Narrow(path.c_str());
  return true;
}

}  // namespace ps2host::platform
