// Error values: absent on success, else a message. Nothing in the product throws across modules.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

// An optional message that may not be dropped: a function that returns an Error can only be called for its result
// (or through IgnoreResult with a reason), so no failure is lost by a call that forgets to look.
class [[nodiscard]] Error : public std::optional<std::string> {
  public:
    using std::optional<std::string>::optional;
    Error(const std::optional<std::string>& other) : std::optional<std::string>(other) {}
    Error(std::optional<std::string>&& other) : std::optional<std::string>(std::move(other)) {}
};

// The text of an error as log lines show it: the message, or "<nil>" when there is none.
inline std::string ErrorText(const Error& err) { return err ? *err : std::string("<nil>"); }

// Drops a result on purpose. The reason is required so that every ignored error says at its call why it may be
// ignored; a dropped result without it is a compile error wherever the function is [[nodiscard]].
template <typename T>
inline void IgnoreResult(const T& /*result*/, const char* /*why*/) {}

}  // namespace platform
