// Error values: absent on success, else a message. Nothing in the product throws across modules.
#pragma once

#include <optional>
#include <string>

namespace platform {

using Error = std::optional<std::string>;

// The text of an error as log lines show it: the message, or "<nil>" when there is none.
inline std::string ErrorText(const Error& err) { return err ? *err : std::string("<nil>"); }

}  // namespace platform
