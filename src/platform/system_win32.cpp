// Environment, console, clocks and the command line on Win32.
#include "win32_util.h"  // windows.h first: shellapi.h builds on it

#include <bcrypt.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "system.h"
#include "text.h"

namespace platform {

using win32::ErrorMessage;
using win32::Narrow;
using win32::Widen;

// SetErrorMode replaces the whole mode and returns the previous one, so the first call serves only
// to read the current flags. The mode is zero until the second call puts those flags back together
// with the three new ones.
void TurnOffErrorBoxes() {
    // The flags already set (by whoever started this program) stay set.
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// The value is fetched in two calls, one for the size and one for the text. No value means the
// variable is not set; a variable set to nothing gives an empty string, and callers can tell the
// two apart.
std::optional<std::string> GetEnv(const std::string& name) {
    std::wstring wname = Widen(name);
    // A zero result is told apart by the last error alone. Without this reset, an
    // ERROR_ENVVAR_NOT_FOUND left by an earlier call could make an empty variable look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), &value[0], n);
    // The first call counts the terminating NUL and a successful second call does not: for "AB", n
    // is 3 and got is 2. A result of n or more therefore means that the value no longer fitted.
    if (got >= n) return std::nullopt;  // changed between the two calls; cannot happen on one thread
    value.resize(got);
    return Narrow(value);
}

Error SetEnv(const std::string& name, const std::string& value) {
    if (!SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str())) {
        return "setenv " + name + ": " + ErrorMessage(GetLastError());
    }
    return std::nullopt;
}

Error UnsetEnv(const std::string& name) {
    // Passing a null value deletes the variable. One that was not there counts as success, so the
    // call can be repeated.
    if (!SetEnvironmentVariableW(Widen(name).c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        return "unsetenv " + name + ": " + ErrorMessage(GetLastError());
    }
    return std::nullopt;
}

std::vector<std::string> CommandLineArgs() {
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // A failed split gives an empty list, without even the program path, so element 0 exists only
    // when the list is not empty.
    if (argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));
    // The pointer array and its strings are one allocation, so this single call frees both, and
    // only after each string has been copied by Narrow.
    LocalFree(argv);
    return args;
}

void WriteStdout(std::string_view text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A process may have no standard output at all; the text is then dropped silently.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, which makes it the test for redirection.
    if (GetConsoleMode(out, &mode)) {
        // A console window shows UTF-16; converting here keeps full-width and CJK text intact.
        std::wstring wide = Widen(text);
        const wchar_t* p = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            // The console takes the text in pieces of at most 16384 UTF-16 units: 40000 units go
            // out as 16384, 16384 and 7232 if each write is complete. The loop advances by what
            // was written, so a short write is continued.
            DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
            if (!WriteConsoleW(out, p, chunk, &written, nullptr) || written == 0) return;
            p += written;
            left -= written;
        }
        return;
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left);
        // A write that succeeds but moves nothing also ends the loop, which would otherwise spin
        // forever.
        if (!WriteFile(out, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

bool ReadLine() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    // One byte at a time, so that input typed ahead for a later prompt stays unread.
    for (;;) {
        char c = 0;
        DWORD got = 0;
        // At the end of input ReadFile can succeed with zero bytes, so both results are checked.
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return false;
        if (c == '\n') return true;
    }
}

DateTime LocalDateTime() { return win32::LocalNow(); }

std::chrono::nanoseconds MonotonicNow() {
    // The counter's frequency is fixed while the system runs, so it is asked once, on the first
    // call.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Whole seconds and the remainder are scaled separately, because multiplying the full count by
    // 1000000000 would overflow 64 bits after about 15 minutes at 10 MHz. At that rate a count of
    // 25000003 gives 2 whole seconds and a part of 5000003, together 2500000300 ns.
    long long whole = now.QuadPart / frequency.QuadPart;
    long long part = now.QuadPart % frequency.QuadPart;
    return std::chrono::nanoseconds(whole * 1000000000LL + part * 1000000000LL / frequency.QuadPart);
}

void SleepOneSecond() { Sleep(1000); }

std::string ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On input size is the buffer's capacity with the NUL; on success it becomes the length
    // without it, which the wstring below relies on.
    if (!GetComputerNameW(name, &size)) return std::string();
    return win32::Narrow(std::wstring(name, size));
}

Error NewUniqueId(std::string* id) {
    unsigned char bytes[16];
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return Format("the system gave no random number (BCryptGenRandom: 0x%08lx)", status);
    // Only the top four bits are replaced, so 0xb7 becomes 0x47; in the next line the top two are,
    // so 0xe5 becomes 0xa5.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the usual variant
    id->clear();
    for (int i = 0; i < 16; ++i) {
        // Each byte gives two digits, so hyphens before bytes 4, 6, 8 and 10 produce the
        // 8-4-4-4-12 groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) id->push_back('-');
        *id += Format("%02x", bytes[i]);
    }
    return std::nullopt;
}

Error CommonAppDataDir(std::string* dir) {
    PWSTR path = nullptr;
    // Not verified: the folder is made when the first record goes in.
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY, nullptr, &path);
    if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') {
        *dir = Narrow(path);
        CoTaskMemFree(path);
        return std::nullopt;
    }
    // The buffer has to be released after a failed call too; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    if (std::optional<std::string> fromEnv = GetEnv("ProgramData"); fromEnv && !fromEnv->empty()) {
        *dir = *fromEnv;
        return std::nullopt;
    }
    return Format(
        "the folder for all users' data is not known (SHGetKnownFolderPath: 0x%08lx, no ProgramData variable)",
        static_cast<unsigned long>(result));
}

}  // namespace platform
