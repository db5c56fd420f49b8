// What a program that reads its arguments in the system's ANSI code page (the Windows build of the host tool) can
// be handed: the exact ANSI form of a path, and its short (8.3) form.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Whether the path (UTF-8) converts into the system's ANSI code page exactly: no character replaced by a default
// character and none by a look-alike ("best fit"). A program with a narrow main receives exactly such a path intact.
bool ConvertsToAnsi(const std::string& path);

// The short (8.3) form of an existing path, as the volume provides it; nothing when the volume has none for it (the
// form returned equals the long one) or the path cannot be read. The environment variable ZQ_SHORT_PATHS=0 makes
// every volume count as one without short names (as on Windows with their generation switched off), for tests.
std::optional<std::string> ShortPathForm(const std::string& path);

}  // namespace platform
