// The console on Win32: a block redrawn with the cursor functions of the console, the control handler and a
// background reader of standard input.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "console.h"
#include "system.h"
#include "win32_util.h"

namespace platform {

using win32::ErrorMessage;
using win32::Widen;

namespace {

std::atomic<int> stopRequest{static_cast<int>(StopRequest::None)};
std::atomic<bool> inputEnded{false};
// Set once the background reader owns standard input; it counts every Enter it sees.
std::atomic<bool> watching{false};
std::atomic<int> enters{0};
std::atomic<int> otherKeys{0};
std::atomic<bool> consoleInput{false};
// Set on every key, line end, end of input and stop request once WatchForStop watches, so that a waiting station wakes
// for the operator at once (an auto-reset event: one wait takes it).
HANDLE inputEvent = nullptr;

void wake() {
    if (inputEvent != nullptr) SetEvent(inputEvent);
}

void request(StopRequest what) {
    int none = static_cast<int>(StopRequest::None);
    stopRequest.compare_exchange_strong(none, static_cast<int>(what));
    wake();
}

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request(StopRequest::CtrlC);
            return TRUE;  // handled: the program goes on to let the runs under way finish
        case CTRL_CLOSE_EVENT:
            request(StopRequest::Close);
            return FALSE;  // the system ends the program after this in any case
        default:
            return FALSE;
    }
}

// A console delivers key presses as input records: reading them (not lines) notices Enter without echoing anything
// into the redrawn block.
void watchConsoleInput(HANDLE in) {
    for (;;) {
        INPUT_RECORD records[16];
        DWORD got = 0;
        if (!ReadConsoleInputW(in, records, 16, &got)) break;
        for (DWORD i = 0; i < got; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
            const WORD key = r.Event.KeyEvent.wVirtualKeyCode;
            if (key == VK_RETURN) {
                ++enters;
                wake();
            } else if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && key != VK_CAPITAL) {
                ++otherKeys;
                wake();
            }
        }
    }
    inputEnded = true;
    wake();
}

void watchStreamInput(HANDLE in) {
    for (;;) {
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                ++enters;
                request(StopRequest::Enter);
            }
        }
    }
    inputEnded = true;
    wake();
}

DWORD WINAPI watchInput(LPVOID) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
        inputEnded = true;
        wake();
    } else if (GetConsoleMode(in, &mode)) {
        consoleInput = true;
        watchConsoleInput(in);
    } else {
        watchStreamInput(in);
    }
    return 0;
}

// Where the block starts and how many rows the previous call wrote.
bool drawn = false;
SHORT originRow = 0;
SHORT previousRows = 0;

void writeWide(HANDLE out, const std::wstring& text) {
    const wchar_t* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(out, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void clearToRowEnd(HANDLE out, SHORT width) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    DWORD n = info.dwCursorPosition.X < width ? static_cast<DWORD>(width - info.dwCursorPosition.X) : 0;
    DWORD done = 0;
    FillConsoleOutputCharacterW(out, L' ', n, info.dwCursorPosition, &done);
}

}  // namespace

namespace {

// The console attributes of a style: black on green, white on red, red on yellow, black on cyan.
WORD styleAttributes(TextStyle style, WORD plain) {
    const WORD white = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
    switch (style) {
        case TextStyle::Plain:
            return plain;
        case TextStyle::Pass:
            return BACKGROUND_GREEN | BACKGROUND_INTENSITY;
        case TextStyle::Fail:
            return BACKGROUND_RED | BACKGROUND_INTENSITY | white;
        case TextStyle::Hold:
            return BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_INTENSITY | FOREGROUND_RED | FOREGROUND_INTENSITY;
        case TextStyle::NVBack:
            return BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY;
    }
    return plain;
}

}  // namespace

void WriteStyled(std::string_view text, TextStyle style) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (style == TextStyle::Plain || !StdoutIsConsole() || !GetConsoleScreenBufferInfo(out, &info)) {
        WriteStdout(text);
        return;
    }
    SetConsoleTextAttribute(out, styleAttributes(style, info.wAttributes));
    writeWide(out, Widen(std::string(text)));
    SetConsoleTextAttribute(out, info.wAttributes);
}

void ErrorSound() {
    if (StdoutIsConsole()) MessageBeep(MB_ICONHAND);
}

bool StdoutIsConsole() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode);
}

bool ConsoleWindowSize(std::size_t* columns, std::size_t* lines) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
    *columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    *lines = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return true;
}

bool StdinIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool AloneInConsole() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2) == 1;
}

void RedrawInPlace(const std::vector<std::string>& lines, const std::vector<TextStyle>& styles) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    const SHORT width = info.dwSize.X;
    if (!drawn) {
        originRow = info.dwCursorPosition.Y;
        if (info.dwCursorPosition.X != 0) ++originRow;  // below a line that was not ended
        drawn = true;
    }
    SetConsoleCursorPosition(out, COORD{0, originRow});
    const SHORT rows = static_cast<SHORT>(std::max(lines.size(), static_cast<std::size_t>(previousRows)));
    for (SHORT i = 0; i < rows; ++i) {
        std::wstring text = i < static_cast<SHORT>(lines.size()) ? Widen(lines[i]) : std::wstring();
        // One column is left free: writing the last column moves the cursor on by itself on some consoles.
        if (width > 1 && text.size() >= static_cast<std::size_t>(width)) text.resize(width - 1);
        const TextStyle style = i < static_cast<SHORT>(styles.size()) ? styles[i] : TextStyle::Plain;
        if (style != TextStyle::Plain) SetConsoleTextAttribute(out, styleAttributes(style, info.wAttributes));
        writeWide(out, text);
        if (style != TextStyle::Plain) SetConsoleTextAttribute(out, info.wAttributes);
        clearToRowEnd(out, width);
        writeWide(out, L"\n");
    }
    // At the bottom of the buffer the console scrolls: the block moved up by as many rows as the cursor fell short.
    if (GetConsoleScreenBufferInfo(out, &info)) {
        SHORT expected = static_cast<SHORT>(originRow + rows);
        if (info.dwCursorPosition.Y < expected) {
            // A block taller than the buffer keeps its last rows in view.
            originRow = static_cast<SHORT>(std::max(0, originRow - (expected - info.dwCursorPosition.Y)));
        }
        // Leave the cursor right below the new lines, so that cleared rows of a longer block are written over later.
        SetConsoleCursorPosition(out, COORD{0, static_cast<SHORT>(originRow + lines.size())});
    }
    previousRows = static_cast<SHORT>(lines.size());
}

Error WatchForStop() {
    // Before the handler and the reader, which set it.
    if (inputEvent == nullptr) inputEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!SetConsoleCtrlHandler(onControl, TRUE)) return "console control handler: " + ErrorMessage(GetLastError());
    HANDLE thread = CreateThread(nullptr, 0, watchInput, nullptr, 0, nullptr);
    if (thread == nullptr) return "standard input reader: " + ErrorMessage(GetLastError());
    CloseHandle(thread);  // it runs until the input ends or the program does
    watching = true;
    return std::nullopt;
}

namespace {

// Set by the control handler while a prompt waits: the operator pressed Ctrl+C (or Ctrl+Break).
std::atomic<bool> promptStopped{false};

BOOL WINAPI onPromptControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    promptStopped = true;
    return TRUE;  // handled: the prompt's wait notices it, and the run ends by itself and says what it did
}

// A console's answer, from its key presses: a blocking line read would hold on through Ctrl+C, and breaking it off
// leaves the console unable to read the next prompt's line. Records are taken one at a time up to the Enter, so that
// keys typed ahead for a later prompt stay unread.
PromptAnswer consoleAnswer(HANDLE in) {
    while (!promptStopped.load()) {
        const DWORD ready = WaitForSingleObject(in, 100);
        if (ready == WAIT_TIMEOUT) continue;
        if (ready != WAIT_OBJECT_0) return PromptAnswer::Ended;
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got)) return PromptAnswer::Ended;
        if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN) {
            return PromptAnswer::Enter;
        }
    }
    return PromptAnswer::CtrlC;
}

}  // namespace

PromptAnswer ReadPromptAnswer() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return PromptAnswer::Ended;
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) return ReadLine() ? PromptAnswer::Enter : PromptAnswer::Ended;
    promptStopped = false;
    const bool handler = SetConsoleCtrlHandler(onPromptControl, TRUE) != 0;
    PromptAnswer answer = consoleAnswer(in);
    if (handler) SetConsoleCtrlHandler(onPromptControl, FALSE);
    // Enter and Ctrl+C pressed together: the stop wins, as it would have ended the program before.
    if (promptStopped.load()) answer = PromptAnswer::CtrlC;
    return answer;
}

void WaitForEnter() {
    if (!watching) {
        ReadLine();
        return;
    }
    // The background reader takes every key; wait for it to see the next Enter.
    const int seen = enters.load();
    while (enters.load() == seen && !inputEnded.load()) Sleep(50);
}

StopRequest StopRequested() { return static_cast<StopRequest>(stopRequest.load()); }

KeysSeen KeysSeenSoFar() { return KeysSeen{consoleInput.load(), enters.load(), otherKeys.load()}; }

bool InputEnded() { return inputEnded.load(); }

namespace win32 {

HANDLE InputEvent() { return inputEvent; }

}  // namespace win32

}  // namespace platform
