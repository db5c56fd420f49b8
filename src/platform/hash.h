// Content digests of files, computed by the system's crypto provider.
#pragma once

#include <string>

#include "error.h"

namespace platform {

// The SHA-256 digest of a file's content as 64 lower-case hexadecimal digits. The file is streamed through one
// buffer, so its size does not matter; links are followed.
[[nodiscard]] Error Sha256File(const std::string& path, std::string* hexDigest);

}  // namespace platform
