// Internal helpers of the Win32 platform files: UTF-8 <-> UTF-16 and error messages.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "datetime.h"

namespace platform {
namespace win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for an error code, without its trailing line break; "error N" when there is none.
std::string ErrorMessage(DWORD code);

// A file time as local calendar time with the zone offset in force.
DateTime LocalDateTimeOf(const FILETIME& utc);
// The current local calendar time.
DateTime LocalNow();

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
