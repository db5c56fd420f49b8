// Error values: absent on success, else a message. Nothing in the product throws across modules.
#pragma once

#include <optional>
#include <string>

namespace platform {

using Error = std::optional<std::string>;

// The text of an error as log lines show it: the message, or "<nil>" when there is none.
inline std::string ErrorText(const Error& err) { return err ? *err : std::string("<nil>"); }

// Drops a result on purpose. The reason is required so that every ignored error says at its call why it may be
// ignored; a dropped result without it is a compile error wherever the function is [[nodiscard]].
template <typename T>
inline void IgnoreResult(const T& /*result*/, const char* /*why*/) {}

}  // namespace platform
