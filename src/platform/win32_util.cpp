/*
 * Converts text between UTF-8 and UTF-16, words system errors, turns file times into local
 * calendar time and starts processes with a bounded number of retries. The parts build on each
 * other: error messages pass through Narrow, and each retry puts such a message into its note. The
 * note is one function object for the whole process, empty until SetStartRetryNote fills it.
 */
#include "win32_util.h"

#include <string>

namespace platform {
namespace win32 {

std::wstring Widen(std::string_view utf8) {
    // The conversion call treats a length of 0 as an error, so empty text must not reach it.
    if (utf8.empty()) return std::wstring();
    // Without an output buffer the call only returns the length needed. The input length is
    // explicit, so no terminator is counted: the two UTF-8 bytes of "é" give n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string ErrorMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    // n leaves out the terminator. Narrow copies the text, so the system's buffer can be freed
    // right after.
    if (n != 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, n));
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

namespace {

long long fileTimeValue(const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

DateTime LocalDateTimeOf(const FILETIME& utc) {
    DateTime result;
    SYSTEMTIME utcTime, localTime;
    FILETIME localFile;
    // The null zone means the system's current one. If a step fails, the caller gets a default
    // DateTime.
    if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime) ||
        !SystemTimeToFileTime(&localTime, &localFile)) {
        return result;
    }
    result.year = localTime.wYear;
    result.month = localTime.wMonth;
    result.day = localTime.wDay;
    result.hour = localTime.wHour;
    result.minute = localTime.wMinute;
    result.second = localTime.wSecond;
    // File times count 100 ns steps; the offset is what the zone added, rounded to whole minutes.
    const long long steps = fileTimeValue(localFile) - fileTimeValue(utc);
    const long long perMinute = 600000000LL;
    // SYSTEMTIME keeps only milliseconds, so the difference can fall just short of the true
    // offset. For one hour, 35999995000 steps would truncate to 59 minutes; adding half a minute
    // first gives 60.
    result.offsetMinutes = static_cast<int>((steps + (steps >= 0 ? perMinute / 2 : -perMinute / 2)) / perMinute);
    return result;
}

DateTime LocalNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return LocalDateTimeOf(now);
}

namespace {

constexpr int maxStartAttempts = 3;
constexpr DWORD startRetryPauseMs = 200;

std::function<void(const std::string&)>& startRetryNote() {
    static std::function<void(const std::string&)> note;
    return note;
}

}  // namespace

DWORD StartProcessRetrying(const std::string& programPath, const std::function<BOOL()>& start) {
    for (int attempt = 1;; ++attempt) {
        if (start()) return 0;
        // Read at once, before another system call can overwrite the code.
        const DWORD code = GetLastError();
        if (code != ERROR_INTERNAL_ERROR || attempt >= maxStartAttempts) return code;
        // Calling an empty std::function would throw, so an unset note is skipped.
        if (startRetryNote()) {
            startRetryNote()("start of " + programPath + " refused (" + ErrorMessage(code) +
                             "): nothing ran; tried again");
        }
        Sleep(startRetryPauseMs);
    }
}

}  // namespace win32
void SetStartRetryNote(std::function<void(const std::string&)> note) { win32::startRetryNote() = std::move(note); }

}  // namespace platform
