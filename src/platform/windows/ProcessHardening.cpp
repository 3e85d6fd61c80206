// Windows Error Reporting writes a dump of a crashed process when it is
// configured to (LocalDumps, or a report that asks for one).  It is reached
// through the default handler of an unhandled exception: the handler of
// ours ends the process before that, with the exception code as its status,
// as the system would.  Crashes that bypass exception handlers (fail-fast
// checks) still reach it: for them the flags ask for reports without the
// heap, where the secrets live, and without any dialog.  WerSetFlags is
// looked up at run time: not every SDK declares it usably.
#include "platform/ProcessHardening.h"

#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

namespace {

constexpr DWORD kWerNoHeap = 0x1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
constexpr DWORD kWerNoUi = 0x20;   // WER_FAULT_REPORTING_NO_UI

using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                         ? exception->ExceptionRecord->ExceptionCode
                         : static_cast<DWORD>(EXCEPTION_NONCONTINUABLE_EXCEPTION);
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

void AskForReportsWithoutHeap() {
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  const auto setFlags =
      reinterpret_cast<WerSetFlagsFunction>(reinterpret_cast<void*>(::GetProcAddress(kernel, "WerSetFlags")));
  if (setFlags != nullptr) (void)setFlags(kWerNoHeap | kWerNoUi);
}

}  // namespace

void PlatformHardenProcess() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  AskForReportsWithoutHeap();
  ::SetUnhandledExceptionFilter(EndAtOnce);
}

}  // namespace kalshift::platform
