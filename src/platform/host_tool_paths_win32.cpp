// The ANSI code page check and short paths on Win32.
#include "win32_util.h"

#include "host_tool_paths.h"

namespace platform {

using win32::Narrow;
using win32::Widen;

bool ConvertsToAnsi(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) return true;
    const UINT codePage = GetACP();
    // UTF-8 as the ANSI code page holds every character; the flags and the default-character report are refused
    // for it (and for UTF-7), so there is nothing more to ask.
    if (codePage == CP_UTF8 || codePage == CP_UTF7) return true;
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    // Without best fit a character the code page lacks becomes the default character, which usedDefault reports; a
    // round trip also catches a mapping that is not one to one.
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &narrow[0], n,
                        nullptr, &usedDefault);
    if (usedDefault) return false;
    const int back = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), n, nullptr, 0);
    if (back <= 0) return false;
    std::wstring again(static_cast<std::size_t>(back), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), n, &again[0], back);
    return again == wide;
}

std::optional<std::string> ShortPathForm(const std::string& path) {
    wchar_t setting[8];
    const DWORD got = GetEnvironmentVariableW(L"ZQ_SHORT_PATHS", setting, 8);
    if (got > 0 && got < 8 && std::wstring(setting) == L"0") return std::nullopt;
    const std::wstring wide = Widen(path);
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring buffer(n, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), &buffer[0], n);
    if (length == 0 || length >= n) return std::nullopt;
    buffer.resize(length);
    if (buffer == wide) return std::nullopt;
    return Narrow(buffer);
}

}  // namespace platform
