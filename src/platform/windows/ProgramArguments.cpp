// The arguments on Windows: CommandLineToArgvW splits the wide command line
// as the run-time library splits the narrow one, and each argument is
// converted to UTF-8 straight into one block, so that no other copy of a
// secret given on the command line is made.
#include "platform/ProgramArguments.h"
#include "platform/windows/WindowsApi.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/PlatformWipeMemory.h"

namespace kalshift::platform {

namespace {

// The UTF-8 size of `text` with its terminator; a surrogate that is not part
// of a pair becomes U+FFFD.
size_t Utf8Size(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  return bytes > 0 ? static_cast<size_t>(bytes) : 1;
}

void WipeNarrow(int argc, char** argv) {
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    if (argv[i] != nullptr) PlatformWipeMemory(argv[i], std::strlen(argv[i]));
  }
}

}  // namespace

ProgramArguments::ProgramArguments(int argc, char** argv) : count_(argc), values_(argv) {
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (wide == nullptr || wideCount <= 0) {
    if (wide != nullptr) LocalFree(wide);
    return;  // the narrow arguments, as the run-time library made them
  }
  size_t total = 0;
  for (int i = 0; i < wideCount; ++i) total += Utf8Size(wide[i]);
  pointers_.reset(new (std::nothrow) char*[static_cast<size_t>(wideCount) + 1]);
  text_.reset(new (std::nothrow) char[total]);
  if (pointers_ && text_) {
    textSize_ = total;
    char* next = text_.get();
    for (int i = 0; i < wideCount; ++i) {
      const size_t size = Utf8Size(wide[i]);
      *next = '\0';
      (void)WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, next, static_cast<int>(size), nullptr, nullptr);
      pointers_[i] = next;
      next += size;
    }
    pointers_[wideCount] = nullptr;
    count_ = wideCount;
    values_ = pointers_.get();
    WipeNarrow(argc, argv);
  } else {
    pointers_.reset();
    text_.reset();
  }
  for (int i = 0; i < wideCount; ++i) PlatformWipeMemory(wide[i], std::wcslen(wide[i]) * sizeof(wchar_t));
  LocalFree(wide);
}

}  // namespace kalshift::platform
