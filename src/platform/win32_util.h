// Internal helpers of the Win32 platform files: UTF-8 <-> UTF-16 and error messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "datetime.h"

namespace platform {

class BackgroundRun;

namespace win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for an error code, without its trailing line break; "error N" when there is none.
std::string ErrorMessage(DWORD code);

// A file time as local calendar time with the zone offset in force.
DateTime LocalDateTimeOf(const FILETIME& utc);
// The current local calendar time.
DateTime LocalNow();

// Calls start (one CreateProcessW) until it succeeds, trying again only after a refusal that proves that no program
// ran: ERROR_INTERNAL_ERROR. Windows creates no process when CreateProcessW fails. Wine's process creation waits
// for the new process to finish its start and reports this code only when that process ended before its start was
// complete, before any of its own code ran; it does so now and then under load. Every other refusal is final. Each
// retry is told to the start-retry note with its error. Returns 0, or the final error code.
DWORD StartProcessRetrying(const std::string& programPath, const std::function<BOOL()>& start);

// What WaitForChildrenOrInput waits on besides the children: the thread of an active background run, which ends with
// its program (nullptr when there is none), and the event that the console's stop watching sets on every key, line end,
// end of input and stop request (nullptr before WatchForStop).
HANDLE BackgroundRunHandle(const BackgroundRun& run);
HANDLE InputEvent();

// Owns one HANDLE and closes it at the end of the scope.
struct ScopedHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : h(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void reset(HANDLE other = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(h);
        h = other;
    }
};

}  // namespace win32
}  // namespace platform
