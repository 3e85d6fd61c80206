/*
 * Converts text between UTF-8 and UTF-16 and shapes paths for the wide Windows calls. The two text
 * converters first ask the system for the size and then fill a buffer of it. WidePathFromUtf8
 * starts with WideFromUtf8 and sends a long path on through FullPath, while
 * WindowsCurrentDirectory ends in Utf8FromWide. Errors come back as errno values, and no state is
 * kept between calls.
 */
#include "platform/windows/WindowsPaths.h"
#include "platform/windows/WindowsApi.h"

#include <cerrno>
#include <climits>

#include "platform/windows/WindowsErrors.h"

namespace kalshift::platform {

namespace {

// Paths shorter than this are handed to the system as they are.  The limit
// of CreateDirectoryW (MAX_PATH less room for an 8.3 name) is the lowest of
// the plain forms.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Already in a form the system does not parse further ("\\?\...") or a
// device path ("\\.\...").
bool IsLongOrDeviceForm(const std::wstring& path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
         IsSeparator(path[3]);
}

// On success GetFullPathNameW returns the length without the terminator, so a result that fits is
// below `size`. A buffer that is too small gives the needed size instead, and the loop tries again
// with it.
int FullPath(const std::wstring& path, std::wstring* out) {
  DWORD size = static_cast<DWORD>(path.size()) + MAX_PATH;
  for (;;) {
    out->assign(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, out->data(), nullptr);
    if (n == 0) return LastWindowsErrno();
    if (n < size) {
      out->resize(n);
      return 0;
    }
    size = n;  // the size needed, terminator included
  }
}

}  // namespace

int WideFromUtf8(const char* text, std::wstring* out) {
  if (text == nullptr || out == nullptr) return EINVAL;
  out->clear();
  if (*text == '\0') return 0;
  // The length -1 makes the count include the terminator: "abc" gives 4 units, cut to 3 at the
  // end.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) return EILSEQ;
  out->assign(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out->data(), units) != units) return EILSEQ;
  out->resize(static_cast<size_t>(units) - 1);  // the terminator
  return 0;
}

int Utf8FromWide(const wchar_t* text, size_t length, std::string* out, WideInvalid invalid) {
  if (text == nullptr || out == nullptr) return EINVAL;
  out->clear();
  if (length == 0) return 0;
  // WideCharToMultiByte takes its length as an int, so a longer text is refused before the cast
  // could change it.
  if (length > static_cast<size_t>(INT_MAX)) return EOVERFLOW;
  const int count = static_cast<int>(length);
  const DWORD flags = invalid == WideInvalid::kFail ? WC_ERR_INVALID_CHARS : 0;
  const int bytes = WideCharToMultiByte(CP_UTF8, flags, text, count, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return EILSEQ;
  out->assign(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, text, count, out->data(), bytes, nullptr, nullptr) != bytes) {
    out->clear();
    return EILSEQ;
  }
  return 0;
}

int WidePathFromUtf8(const char* path, std::wstring* out) {
  if (const int error = WideFromUtf8(path, out)) return error;
  // The limit is 260 - 12 = 248: a path of 247 units goes out unchanged, one of 248 is made
  // absolute.
  if (out->size() < kPlainPathLimit || IsLongOrDeviceForm(*out)) return 0;
  std::wstring full;
  if (const int error = FullPath(*out, &full)) return error;
  if (IsLongOrDeviceForm(full)) {
    *out = full;
  } else if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    *out = L"\\\\?\\" + full;  // C:\...
  }
  for (wchar_t& c : *out) {
    if (c == L'/') c = L'\\';
  }
  return 0;
}

int WindowsCurrentDirectory(std::string* out) {
  if (out == nullptr) return EINVAL;
  std::wstring current;
  DWORD size = MAX_PATH;
  for (;;) {
    current.assign(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, current.data());
    if (n == 0) return LastWindowsErrno();
    // For a directory of 300 units the first pass with 260 returns 301, and the second pass
    // returns 300 and fits.
    if (n < size) {
      current.resize(n);
      break;
    }
    size = n;  // the size needed, terminator included
  }
  return Utf8FromWide(current.c_str(), current.size(), out);
}

}  // namespace kalshift::platform
