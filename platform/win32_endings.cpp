// How the Windows process ends: the handlers of the frame server's endings (exit() and abort()
// of the runner's C runtime and of the Universal C runtime, the unhandled-exception filter), the
// end itself with TerminateProcess, and the waits of an ending.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/win32_shared.h"

namespace platform {

namespace {

AbnormalEndHandler abnormal_end = nullptr;
volatile LONG runner_exiting = 0;
bool watching_ucrt = false;

// What the process ends with when it cannot be saved: the exception code, or for any code
// that reads as one of the runner's statuses, 255.
constexpr DWORD kUnsavedStatus = 255;

void __cdecl on_abort(int) { abnormal("abort()", kUnsavedStatus); }

void __cdecl on_exit() {
    if (!runner_exiting) abnormal("exit()", kUnsavedStatus);
}

// A stack that overflowed, on any thread, ends the process at once with its code, from the
// first handler the system calls: the guard page leaves too little stack for the search through
// the frames to reach the unhandled-exception filter (under Wine the search itself overflows
// what is left, and Wine ends the process with status 1), and nothing recovers from one anyway.
LONG WINAPI on_stack_overflow(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_STACK_OVERFLOW) end_unsaved(code);
    return EXCEPTION_CONTINUE_SEARCH;
}
bool watching_stack = false;

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    // Too little stack is left to report anything.
    if (code == EXCEPTION_STACK_OVERFLOW) end_unsaved(code);
    char cause[48];
    std::snprintf(cause, sizeof cause, "unhandled exception 0x%08lX",
                  static_cast<unsigned long>(code));
    abnormal(cause, code);
    return EXCEPTION_EXECUTE_HANDLER;
}

using SignalFunction = void(__cdecl*)(int);
using SetSignal = SignalFunction(__cdecl*)(int, SignalFunction);
using AddExitHandler = int(__cdecl*)(void(__cdecl*)());

// The Universal C runtime that AviSynth+ and plugins built with Microsoft's compiler bring has
// its own abort() and exit(), with their own handler tables: once it is loaded, the same
// handlers go into them.
void watch_ucrt() {
    const HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll");
    if (!ucrt || watching_ucrt) return;
    const auto set_signal =
        reinterpret_cast<SetSignal>(reinterpret_cast<void*>(GetProcAddress(ucrt, "signal")));
    const auto add_exit_handler = reinterpret_cast<AddExitHandler>(
        reinterpret_cast<void*>(GetProcAddress(ucrt, "_crt_atexit")));
    if (set_signal) set_signal(SIGABRT, on_abort);
    if (add_exit_handler) add_exit_handler(on_exit);
    watching_ucrt = true;
}

}  // namespace

std::uint64_t thread_id() { return GetCurrentThreadId(); }

void park_thread() {
    for (;;) Sleep(INFINITE);
}

namespace {

// The wake-up of wait_while: one waiter at a time, so an event that resets itself when the
// wait takes it. Made before main, so that it exists before any thread waits or wakes.
const HANDLE word_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);

}  // namespace

void wait_while(const std::atomic<int>& word, int value, int milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    while (word.load(std::memory_order_seq_cst) == value) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !word_changed) return;
        // A wake-up that came before the wait was begun leaves the event set: the wait then
        // returns at once and the word is looked at again.
        (void)WaitForSingleObject(word_changed, static_cast<DWORD>(deadline - now));
    }
}

void wake_waiter(std::atomic<int>&) {
    if (word_changed) (void)SetEvent(word_changed);
}

void watch_abnormal_ends(AbnormalEndHandler handler) {
    abnormal_end = handler;
    (void)std::signal(SIGABRT, on_abort);
    std::atexit(on_exit);
    watch_ucrt();
    // A library may have put its own filter in place of the runner's.
    SetUnhandledExceptionFilter(on_exception);
    if (!watching_stack)
        watching_stack = AddVectoredExceptionHandler(1, on_stack_overflow) != nullptr;
}

void runner_exits() { InterlockedExchange(&runner_exiting, 1); }

// TerminateProcess, unlike ExitProcess, runs no DLL's DLL_PROCESS_DETACH: a plugin that waits
// there for its worker threads, which are gone by then, would never let the process end.
void exit_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);  // the call does not return for the calling process
}

[[noreturn]] void end_unsaved(DWORD code) {
    exit_now(static_cast<int>(code > 16 ? code : kUnsavedStatus));
}

// The handler decides what a second ending does; where it returns, the ending is not saved.
void abnormal(const char* cause, DWORD code) {
    if (abnormal_end) abnormal_end(cause);
    end_unsaved(code);
}

}  // namespace platform
