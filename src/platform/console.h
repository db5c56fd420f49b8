// The console of a long-running screen: a block of lines redrawn in place, and the operator's stop (Enter, Ctrl+C,
// closing the window) noticed without blocking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace platform {

// Whether standard output is a console window (and not a file or pipe).
bool StdoutIsConsole();
// The visible size of the console window of standard output; false when it is no console.
bool ConsoleWindowSize(std::size_t* columns, std::size_t* lines);
// Whether standard input is a console, where an operator can answer a prompt (and not a file or pipe).
bool StdinIsConsole();
// Whether this program is the only process of its console (started by a double-click, its window closes when the
// program ends) and standard input is that console, so that someone there can answer.
bool AloneInConsole();

// How a line is shown on a console: the colours of the verdict and of the station's states. NVBack: kept NV data is
// back on its device, but the release is not.
enum class TextStyle { Plain, Pass, Fail, Hold, NVBack };

// Writes UTF-8 text to standard output in the style's colours when it is a console (the previous colours are put
// back after it); as plain text when it is redirected.
void WriteStyled(std::string_view text, TextStyle style);

// The system's error sound, once; nothing when standard output is no console (nobody is there to hear it).
void ErrorSound();

// Writes the lines over those the previous call wrote (the first call writes them from the start of the cursor's
// line), each cut to the console width and the rest of its row cleared; rows of the previous call beyond the new
// lines are cleared. Leaves the cursor below the lines. Only for a console (StdoutIsConsole).
// styles, when given, colours each line (a line without one is plain).
void RedrawInPlace(const std::vector<std::string>& lines, const std::vector<TextStyle>& styles = {});

enum class StopRequest { None, Enter, CtrlC, Close };

// Starts watching for the operator's stop: Enter on standard input (read in the background: a key press on a
// console, a line end on a pipe or file), and Ctrl+C, Ctrl+Break or closing the console window, which no longer end
// this program (except the close, after which the system ends it in any case).
[[nodiscard]] Error WatchForStop();

// The first stop the operator asked for, or None. On a console, Enter is not a stop by itself (a stop takes a second
// Enter, which the caller confirms through KeysSeen); a line end on a pipe or file is.
StopRequest StopRequested();

// The keys the background reader has seen on a console since WatchForStop: Enter and every other key.
struct KeysSeen {
    bool console = false;  // standard input is a console
    int enters = 0;
    int others = 0;
};
KeysSeen KeysSeenSoFar();

// Whether standard input has reached its end (or cannot be read), so that no Enter can come from it.
bool InputEnded();
// How an operator answered a prompt: Enter, the end of input (nobody can answer), or Ctrl+C (or Ctrl+Break).
enum class PromptAnswer { Enter, Ended, CtrlC };
// Reads the answer to a prompt from standard input, a line as ReadLine reads it; Ctrl+C while it waits ends the wait
// instead of the program, so that the run can still say what it did. Before WatchForStop only.
PromptAnswer ReadPromptAnswer();

// Waits for the next Enter (or the end of input): through the background reader once WatchForStop started it, since
// it takes every key from then on; else by reading a line of standard input.
void WaitForEnter();

}  // namespace platform
